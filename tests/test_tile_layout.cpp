// Tiles placed around the grid's centre: each axis cut into whole tiles and
// clipped ones at its ends, the cell -> tile tables and the tile walks (the
// periodic ones too) agreeing with the boxes, and plans of either placement
// giving the oracle's bits in both precisions at any thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "bits.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/sample_bins.h"
#include "kbgrid/kbgrid.h"
#include "oracle.h"
#include "oracle_float.h"
#include "plan_runner.h"
#include "random_cases.h"

namespace kbgrid {
namespace {

using detail::TilePlacement;
using testing::SameBits;

constexpr TilePlacement kPlacements[] = {TilePlacement::from_first_cell, TilePlacement::around_centre};

// Along each axis the tiles hold cells 1..n one after another, none empty
// and none larger than the tile; the table of each cell's tile agrees with
// the boxes; centred, cell n/2 + 1 lies at place t/2 of a whole tile (t the
// tile clamped to the grid), and otherwise the first tile starts at cell 1.
TEST(TileLayout, AxesAreCutIntoTilesInOrder) {
  struct Case { std::int32_t n, tile; };
  const Case cases[] = {{1, 1}, {1, 32}, {2, 32}, {5, 8}, {7, 3}, {8, 8}, {9, 8}, {31, 32}, {33, 32},
                        {40, 32}, {64, 32}, {127, 32}, {128, 32}, {129, 40}, {256, 32}, {100, 24}, {17, 1}};
  for (const Case& c : cases) {
    for (const TilePlacement placement : kPlacements) {
      detail::SpreadTuning tuning;
      tuning.tile_x = c.tile;
      tuning.tile_y = c.tile + 1;
      tuning.tile_z = 2 * c.tile;
      const GridGeometry g{c.n, c.n, c.n, 0.5, 0.5, 0.5};
      const detail::TileLayout l = detail::make_tile_layout(g, tuning, placement);
      detail::TileOfCell table;
      ASSERT_TRUE(table.make(g, l));
      const std::int64_t counts[3] = {l.count_x, l.count_y, l.count_z};
      const std::int32_t asked[3] = {tuning.tile_x, tuning.tile_y, tuning.tile_z};
      for (int a = 0; a < 3; ++a) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " tile " << l.size(a) << " axis " << a
                                          << (placement == TilePlacement::around_centre ? " centred" : ""));
        const std::int32_t t = l.size(a);
        ASSERT_EQ(t, std::min(asked[a], c.n));
        ASSERT_GE(l.shift[a], 0);
        ASSERT_LT(l.shift[a], t);
        std::int32_t next = 1;
        for (std::int64_t i = 0; i < counts[a]; ++i) {
          const std::int32_t lo = l.first_cell(a, i), hi = l.last_cell(a, i, c.n);
          ASSERT_EQ(lo, next);
          ASSERT_LE(lo, hi);
          ASSERT_LE(hi - lo + 1, t);
          for (std::int32_t cell = lo; cell <= hi; ++cell) {
            ASSERT_EQ(l.tile_of(a, cell), i);
            ASSERT_EQ(table.axis[a][cell], i);
          }
          next = hi + 1;
        }
        ASSERT_EQ(next, c.n + 1);
        const std::int32_t centre = c.n / 2 + 1;
        const std::int64_t home = l.tile_of(a, centre);
        if (placement == TilePlacement::around_centre) {
          EXPECT_EQ(centre - l.first_cell(a, home), t / 2);
          EXPECT_EQ(l.last_cell(a, home, c.n) - l.first_cell(a, home) + 1, t);
        } else {
          EXPECT_EQ(l.shift[a], 0);
        }
      }
      // The boxes, numbered x fastest, are the axes' tiles.
      for (std::int64_t k = 0; k < l.tiles(); ++k) {
        const detail::TileBox box = detail::tile_box(k, l, g);
        const std::int64_t index[3] = {k % l.count_x, (k / l.count_x) % l.count_y, k / (l.count_x * l.count_y)};
        for (int a = 0; a < 3; ++a) {
          ASSERT_EQ(box.lo[a], l.first_cell(a, index[a]));
          ASSERT_EQ(box.hi[a], l.last_cell(a, index[a], c.n));
        }
      }
    }
  }
}

// A periodic run that wraps reaches the tiles from its first cell's to the
// last on the axis and from the first to its last cell's, each once; with
// the tiles moved, the clipped first and last tiles are two of them.
TEST(TileLayout, WrappedRunsReachTheTilesOfBothEnds) {
  detail::SpreadTuning tuning;
  tuning.tile_x = tuning.tile_y = tuning.tile_z = 8;
  for (const TilePlacement placement : kPlacements) {
    const GridGeometry g{20, 21, 3, 0.5, 0.5, 0.5};
    const detail::TileLayout l = detail::make_tile_layout(g, tuning, placement);
    detail::TileOfCell table;
    ASSERT_TRUE(table.make(g, l));
    const std::int32_t n[3] = {g.nx, g.ny, g.nz};
    const std::int64_t counts[3] = {l.count_x, l.count_y, l.count_z};
    struct Run { std::int32_t first, count; };
    // Runs on x: inside, up to the last cell, wrapping by one and by many
    // cells, the whole axis and more.
    const Run runs[] = {{5, 4}, {17, 4}, {19, 3}, {14, 12}, {1, 20}, {9, 40}};
    for (const Run r : runs) {
      const detail::AxisRun cells[3] = {{r.first, r.count}, {1, 1}, {2, 1}};
      detail::TileSpan span;
      ASSERT_TRUE(detail::tile_span_periodic(cells, table, n, counts, span));
      std::vector<int> seen(static_cast<std::size_t>(l.count_x), 0);
      for (int p = 0; p < span.parts[0]; ++p)
        for (std::int64_t a = span.lo[0][p]; a <= span.hi[0][p]; ++a) ++seen[static_cast<std::size_t>(a)];
      std::vector<int> want(static_cast<std::size_t>(l.count_x), 0);
      for (std::int32_t k = 0; k < std::min(r.count, n[0]); ++k)
        want[static_cast<std::size_t>(l.tile_of(0, (r.first - 1 + k) % n[0] + 1))] = 1;
      SCOPED_TRACE(::testing::Message() << "run " << r.first << "+" << r.count << " shift " << l.shift[0]);
      EXPECT_EQ(seen, want);
    }
  }
}

// Samples crowded about k = 0 and spread over the grid, some near the faces
// (wrapped on periodic plans), some far off or not finite, on tiny grids,
// grids narrower than a tile and of odd sizes, tiles of either placement:
// every thread count and order spreads and interpolates to the oracle's
// bits, in double and in float.
template <typename Real>
void check_against_oracle(std::uint64_t seed) {
  struct Case { GridGeometry g; std::int32_t tile[3]; Kernel kernel; };
  const Case cases[] = {
      {{1, 1, 1, 0.5, 0.5, 0.5}, {32, 32, 32}, {4.0, 8.0}},
      {{5, 7, 3, 0.5, 0.5, 0.5}, {8, 8, 8}, {6.0, 13.9}},
      {{33, 31, 17, 0.5, 0.5, 0.5}, {8, 6, 5}, {4.0, 8.0}},
      {{24, 24, 24, 0.5, 0.5, 0.5}, {32, 10, 7}, {6.0, 13.9}},
      {{40, 36, 20, 0.5, 0.5, 0.5}, {16, 16, 8}, {4.0, 8.0}},
      {{16, 9, 12, 0.5, 0.5, 0.5}, {3, 4, 5}, {2.5, 6.0}},
      {{12, 12, 12, 0.5, 0.5, 0.5}, {6, 6, 6}, {9.0, 20.0}},
  };
  testing::CaseGenerator gen(seed);
  int trial = 0;
  for (const Case& c : cases) {
    const GridGeometry& g = c.g;
    std::vector<Real> coords;
    for (int k = 0; k < 400; ++k) {
      const bool crowded = k % 2 == 0;
      const double s[3] = {g.sx, g.sy, g.sz};
      const std::int32_t n[3] = {g.nx, g.ny, g.nz};
      for (int a = 0; a < 3; ++a)
        coords.push_back(static_cast<Real>(crowded ? gen.value(-3.0, 3.0) * 2.0 * s[a] / n[a]
                                                   : gen.coordinate(s[a], n[a])));
    }
    const std::size_t m = coords.size() / 3, cells = cell_count(g.size());
    std::vector<Real> re(m), im(m), grid_re(cells), grid_im(cells);
    for (std::size_t i = 0; i < m; ++i)
      re[i] = static_cast<Real>(gen.value(-2, 2)), im[i] = static_cast<Real>(gen.value(-2, 2));
    for (std::size_t i = 0; i < cells; ++i)
      grid_re[i] = static_cast<Real>(gen.value(-2, 2)), grid_im[i] = static_cast<Real>(gen.value(-2, 2));
    for (const Boundary boundary : {Boundary::cut, Boundary::periodic}) {
      std::vector<Real> want_re, want_im, back_re, back_im;
      if constexpr (std::is_same_v<Real, float>) {
        const auto w = oracle::grid_samples_float(re, im, coords, g, c.kernel.width, c.kernel.beta, true, boundary);
        const auto b = oracle::interpolate_samples_float(grid_re, grid_im, coords, g, c.kernel.width, c.kernel.beta,
                                                         boundary);
        want_re = w.re, want_im = w.im, back_re = b.re, back_im = b.im;
      } else {
        const auto w = testing::oracle_spread(boundary, re, im, coords, g, c.kernel, true);
        const auto b = testing::oracle_interpolate(boundary, grid_re, grid_im, coords, g, c.kernel);
        want_re = w.re, want_im = w.im, back_re = b.re, back_im = b.im;
      }
      for (const TilePlacement placement : kPlacements)
        for (const int threads : {1, 2, 3, 8}) {
          // The order from with_order, the placement the case's.
          auto tuning = testing::with_order({c.tile[0], c.tile[1], c.tile[2], true, true, 16, 1},
                                            static_cast<std::uint64_t>(trial++));
          tuning.placement = placement;
          SCOPED_TRACE(::testing::Message() << g.nx << "x" << g.ny << "x" << g.nz << " tiles " << c.tile[0] << "x"
                                            << c.tile[1] << "x" << c.tile[2] << " W=" << c.kernel.width << " threads "
                                            << threads << (placement == TilePlacement::around_centre ? " centred" : "")
                                            << (boundary == Boundary::periodic ? " periodic" : "")
                                            << " order " << static_cast<int>(tuning.order));
          const BasicGridder<Real> plan = testing::make_plan(coords, g, c.kernel, tuning, threads, boundary);
          std::vector<Real> out_re(cells, Real(-0.0)), out_im(cells, std::numeric_limits<Real>::quiet_NaN());
          ASSERT_TRUE(plan.spread(BasicComplexSpan<const Real>::planes(re.data(), im.data(), m),
                                  BasicComplexSpan<Real>::planes(out_re.data(), out_im.data(), cells),
                                  Normalisation::by_weight)
                          .ok());
          ASSERT_TRUE(SameBits(out_re, want_re));
          ASSERT_TRUE(SameBits(out_im, want_im));
          std::vector<Real> s_re(m, Real(7)), s_im(m, Real(-0.0));
          ASSERT_TRUE(plan.interpolate(BasicComplexSpan<const Real>::planes(grid_re.data(), grid_im.data(), cells),
                                       BasicComplexSpan<Real>::planes(s_re.data(), s_im.data(), m))
                          .ok());
          ASSERT_TRUE(SameBits(s_re, back_re));
          ASSERT_TRUE(SameBits(s_im, back_im));
        }
    }
  }
}

// A plan left to choose places its tiles around the centre for samples
// crowded there and from the first cell for samples spread evenly (one
// boundary fewer on each axis), and chooses anew for new positions; the
// bits stay the oracle's either way.
TEST(TileLayout, PlansChooseThePlacementThatTheSamplesReachLess) {
  const GridGeometry g{64, 64, 48, 0.5, 0.5, 0.5};
  const Kernel kernel{4.0, 8.0};
  detail::SpreadTuning tuning;
  tuning.tile_x = tuning.tile_y = tuning.tile_z = 16;
  testing::CaseGenerator gen(31);
  std::vector<double> crowded, even;
  for (int k = 0; k < 3000; ++k) {
    for (int a = 0; a < 3; ++a) crowded.push_back(gen.value(-4.0, 4.0) / 64.0);
    for (int a = 0; a < 3; ++a) even.push_back(gen.value(-0.5, 0.5));
  }
  const std::size_t m = crowded.size() / 3, cells = cell_count(g.size());
  std::vector<double> re(m), im(m);
  for (std::size_t i = 0; i < m; ++i) re[i] = gen.value(-2, 2), im[i] = gen.value(-2, 2);
  struct Case { const std::vector<double>* first; const std::vector<double>* then; bool centred; };
  const Case cases[] = {{&crowded, &crowded, true}, {&even, &even, false}, {&even, &crowded, true},
                        {&crowded, &even, false}};
  for (const Boundary boundary : {Boundary::cut, Boundary::periodic})
    for (const Case& c : cases)
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << (c.centred ? "crowded" : "even")
                                          << (c.first != c.then ? " after the other" : "") << " threads " << threads
                                          << (boundary == Boundary::periodic ? " periodic" : ""));
        Gridder plan = testing::make_plan(*c.first, g, kernel, tuning, threads, boundary);
        if (c.first != c.then) {
          ASSERT_TRUE(plan.set_points(c.then->data(), m).ok());
        }
        // On z, 48 cells, cell 25 lies mid-tile from the first cell on.
        const detail::TileLayout& l = detail::GridderAccess::state(plan)->layout;
        for (int a = 0; a < 3; ++a) EXPECT_EQ(l.shift[a], c.centred && a < 2 ? 8 : 0);
        const auto want = testing::oracle_spread(boundary, re, im, *c.then, g, kernel, false);
        std::vector<double> out_re(cells, -0.0), out_im(cells, 1e300);
        ASSERT_TRUE(plan.spread(ConstComplexSpan::planes(re.data(), im.data(), m),
                                ComplexSpan::planes(out_re.data(), out_im.data(), cells), Normalisation::none)
                        .ok());
        EXPECT_TRUE(SameBits(out_re, want.re));
        EXPECT_TRUE(SameBits(out_im, want.im));
      }
}

TEST(TileLayout, EitherPlacementGivesTheOracleBits) { check_against_oracle<double>(4711); }
TEST(TileLayout, EitherPlacementGivesTheFloatOracleBits) { check_against_oracle<float>(4712); }

}  // namespace
}  // namespace kbgrid
