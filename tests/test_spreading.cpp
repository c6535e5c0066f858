#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "bits.h"
#include "gridding/detail/axis_footprint.h"
#include "gridding/kernel_table.h"
#include "kbgrid/gridder.h"
#include "plan_runner.h"
#include "oracle.h"
#include "random_cases.h"
#include "reference_data.h"
#include "vector_forms.h"

namespace kbgrid {
namespace {

using detail::grid_linear_index;
using detail::to_grid_units;
using testing::SameBits;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Problem {
  std::vector<double> re, im, coords;
  GridGeometry geometry;
  double width, beta;
  bool normalise;
  Boundary boundary = Boundary::cut;
};

oracle::GridResult run(const Problem& p) {
  const std::size_t cells = static_cast<std::size_t>(p.geometry.nx) * p.geometry.ny * p.geometry.nz;
  // Garbage that the plan must overwrite.
  oracle::GridResult out{std::vector<double>(cells, -0.0), std::vector<double>(cells, 7.5)};
  const std::vector<double> coords_before = p.coords, re_before = p.re, im_before = p.im;
  const std::uint64_t count = p.coords.size() / 3;
  Gridder plan;
  GridderOptions options;
  options.boundary = p.boundary;
  const Status made = Gridder::create(p.geometry, {p.width, p.beta}, p.coords.data(), count, options, plan);
  EXPECT_TRUE(made.ok()) << made.what;
  const Status spread = plan.spread(ConstComplexSpan::planes(p.re.data(), p.im.data(), count),
                                    ComplexSpan::planes(out.re.data(), out.im.data(), cells),
                                    p.normalise ? Normalisation::by_weight : Normalisation::none);
  EXPECT_TRUE(spread.ok()) << spread.what;
  EXPECT_TRUE(SameBits(p.coords, coords_before) && SameBits(p.re, re_before) && SameBits(p.im, im_before))
      << "an input was written";
  return out;
}

Problem cube(std::int32_t n, double s, double width, double beta, bool normalise) {
  return Problem{{}, {}, {}, {n, n, n, s, s, s}, width, beta, normalise};
}

void add_sample(Problem& p, double x, double y, double z, double re, double im) {
  p.coords.insert(p.coords.end(), {x, y, z});
  p.re.push_back(re);
  p.im.push_back(im);
}

TEST(GridUnits, AxisEndsAndCentre) {
  struct Case { double c; std::int32_t n; double s, expected; };
  const Case cases[] = {
      {-0.5, 8, 0.5, 0.5}, {0.0, 8, 0.5, 4.5}, {0.5, 8, 0.5, 8.5},
      {-0.5, 7, 0.5, 0.0}, {0.0, 7, 0.5, 3.5}, {0.5, 7, 0.5, 7.0},
      {1.0 / 16, 8, 0.5, 5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_grid_units(c.c, c.n, c.s), c.expected) << c.c << " " << c.n;
  EXPECT_TRUE(std::isinf(to_grid_units(1.0, 8, 0.0)));
  EXPECT_TRUE(std::isnan(to_grid_units(0.0, 8, 0.0)));
}

// The oracle's own transcriptions of the kernel table and of the grid
// positions give the library's bits: everything the comparisons with the
// oracle check then rests on the documented formulas, not on shared code.
TEST(OracleFormulas, KernelTableAndGridPositionsMatchTheLibrary) {
  testing::CaseGenerator gen(5150);
  for (int trial = 0; trial < 60; ++trial) {
    const double width = gen.width(), beta = gen.beta();
    std::vector<double> table(kKernelTableSize);
    build_kernel_table(table.data(), width, beta, kKernelTableSize);
    ASSERT_TRUE(SameBits(table, oracle::kernel_table(width, beta))) << "W=" << width << " beta=" << beta;
  }
  for (int trial = 0; trial < 20000; ++trial) {
    const std::int32_t n = gen.size();
    const double s = gen.extent(), c = gen.coordinate(s, n);
    ASSERT_TRUE(testing::same_bits(to_grid_units(c, n, s), oracle::grid_position(c, n, s)))
        << c << " " << n << " " << s;
  }
}

TEST(GridLinearIndex, ColumnMajorFromOneBased) {
  EXPECT_EQ(grid_linear_index(1, 1, 1, 8, 8), 0);
  EXPECT_EQ(grid_linear_index(5, 5, 5, 8, 8), 292);
  // Beyond 32 bits the index keeps counting.
  EXPECT_EQ(grid_linear_index(1, 1, 3, 46341, 46341), std::int64_t{2} * 46341 * 46341);
}

TEST(GridSamples, MatchesReferenceCases) {
  for (const auto& r : testing::reference_records("grid")) {
    const auto& h = r.header;  // nx ny nz sx sy sz W beta normalise M
    Problem p{r.arrays.at("samples_re"), r.arrays.at("samples_im"), r.arrays.at("coords"),
              {static_cast<std::int32_t>(h[0]), static_cast<std::int32_t>(h[1]),
               static_cast<std::int32_t>(h[2]), h[3], h[4], h[5]},
              h[6], h[7], h[8] != 0};
    ASSERT_EQ(p.coords.size(), 3 * static_cast<std::size_t>(h[9]));
    SCOPED_TRACE(::testing::Message() << h[0] << "x" << h[1] << "x" << h[2] << " W=" << h[6] << ", "
                                      << r.libm.differing << " calls differ");
    const auto out = run(p);
    // The scale of each cell for the bound: the same gridding of |Sr| and |Si|.
    std::vector<double> abs_re(p.re.size()), abs_im(p.im.size());
    for (std::size_t e = 0; e < p.re.size(); ++e) {
      abs_re[e] = std::fabs(p.re[e]);
      abs_im[e] = std::fabs(p.im[e]);
    }
    const auto scale = oracle::grid_samples(abs_re, abs_im, p.coords, p.geometry, p.width, p.beta, p.normalise);
    const std::size_t m = p.re.size();
    EXPECT_TRUE(testing::MatchesReference(r.libm, out.re, r.arrays.at("out_re"),
                                          testing::gridding_absolute_bounds(r.libm, p.beta, m, scale.re)));
    EXPECT_TRUE(testing::MatchesReference(r.libm, out.im, r.arrays.at("out_im"),
                                          testing::gridding_absolute_bounds(r.libm, p.beta, m, scale.im)));
  }
}

TEST(GridSamples, SingleCellExample) {
  for (bool normalise : {false, true}) {
    auto p = cube(8, 0.5, 2.0, 0.0, normalise);
    add_sample(p, 1.0 / 16, 1.0 / 16, 1.0 / 16, 3.0, 4.0);
    const auto out = run(p);
    for (std::size_t i = 0; i < out.re.size(); ++i) {
      if (i == 292) continue;
      ASSERT_EQ(out.re[i], 0.0) << i;
      ASSERT_EQ(out.im[i], 0.0) << i;
    }
    EXPECT_EQ(out.re[292], normalise ? 3.0 : 0.375);
    EXPECT_EQ(out.im[292], normalise ? 4.0 : 0.5);
  }
}

TEST(GridSamples, SixtyFourCellExample) {
  auto p = cube(8, 0.5, 4.0, 0.0, false);
  add_sample(p, 0.0, 0.0, 0.0, 64.0, -128.0);
  const auto out = run(p);
  int reached = 0;
  for (int iz = 1; iz <= 8; ++iz)
    for (int iy = 1; iy <= 8; ++iy)
      for (int ix = 1; ix <= 8; ++ix) {
        const bool inside = ix >= 3 && ix <= 6 && iy >= 3 && iy <= 6 && iz >= 3 && iz <= 6;
        const auto i = grid_linear_index(ix, iy, iz, 8, 8);
        EXPECT_EQ(out.re[i], inside ? 1.0 : 0.0);
        EXPECT_EQ(out.im[i], inside ? -2.0 : 0.0);
        reached += inside;
      }
  EXPECT_EQ(reached, 64);
}

TEST(GridSamples, KernelIsCutOffAtTheFaces) {
  // One 8-cell axis, hw = 1: position 8.9 reaches cell 8 only; nothing wraps to cell 1.
  Problem p{{}, {}, {}, {8, 1, 1, 0.5, 0.5, 0.5}, 2.0, 0.0, false};
  add_sample(p, (8.9 - 0.5 - 4.0) / 8.0, 0.0, 0.0, 1.0, 0.0);
  const auto out = run(p);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out.re[i], 0.0) << i;
  EXPECT_GT(out.re[7], 0.0);
}

TEST(GridSamples, DistanceOfExactlyHalfWidthIsExcluded) {
  // Position 5.5 on each axis in turn, hw = 0.5: cells 5 and 6 lie exactly at hw.
  for (int axis = 0; axis < 3; ++axis) {
    auto p = cube(8, 0.5, 1.0, 0.0, false);
    double c[3] = {1.0 / 16, 1.0 / 16, 1.0 / 16};  // position 5: distance 0
    c[axis] = 1.0 / 16 + 0.5 / 8;
    add_sample(p, c[0], c[1], c[2], 1.0, 1.0);
    const auto out = run(p);
    for (double v : out.re) ASSERT_EQ(v, 0.0) << "axis " << axis;
  }
}

TEST(GridSamples, NothingIsSpreadForDegenerateInputs) {
  struct Case { const char* what; double width, x, s; };
  const Case cases[] = {
      {"W = 0", 0.0, 0.0, 0.5},         {"W < 0", -4.0, 0.0, 0.5},
      {"W = +inf", kInf, 0.0, 0.5},     {"W = NaN", kNaN, 0.0, 0.5},
      {"x = NaN", 4.0, kNaN, 0.5},      {"x = +inf", 4.0, kInf, 0.5},
      {"x = -inf", 4.0, -kInf, 0.5},    {"x far out", 4.0, 1e12, 0.5},
      {"x = -1e308", 4.0, -1e308, 0.5}, {"s = 0", 4.0, 0.1, 0.0},
  };
  for (const auto& c : cases) {
    for (bool normalise : {false, true}) {
      Problem p{{}, {}, {}, {8, 8, 8, c.s, 0.5, 0.5}, c.width, 10.0, normalise};
      add_sample(p, c.x, 0.0, 0.0, 1.0, 1.0);
      const auto out = run(p);
      for (std::size_t i = 0; i < out.re.size(); ++i) {
        ASSERT_EQ(out.re[i], 0.0) << c.what;
        ASSERT_EQ(out.im[i], 0.0) << c.what;
      }
    }
  }
}

TEST(GridSamples, NonFiniteValuesStayInTheCellsTheyReach) {
  auto p = cube(8, 0.5, 2.0, 0.0, true);
  add_sample(p, 1.0 / 16, 1.0 / 16, 1.0 / 16, kNaN, kInf);
  add_sample(p, -0.4375, -0.4375, -0.4375, 2.0, 3.0);  // position 1 on every axis: cell 0
  const auto out = run(p);
  EXPECT_TRUE(std::isnan(out.re[292]));
  EXPECT_EQ(out.im[292], kInf);
  EXPECT_EQ(out.re[0], 2.0);
  EXPECT_EQ(out.im[0], 3.0);
}

TEST(GridSamples, EqualSamplesAddUp) {
  auto once = cube(6, 0.5, 4.0, 9.0, false);
  add_sample(once, 0.01, -0.1, 0.2, 0.5, 0.25);
  auto twice = once;
  add_sample(twice, 0.01, -0.1, 0.2, 0.5, 0.25);
  const auto a = run(once), b = run(twice);
  for (std::size_t i = 0; i < a.re.size(); ++i) ASSERT_EQ(b.re[i], a.re[i] + a.re[i]);
}

TEST(GridSamples, NoSamplesAndEmptyGrids) {
  for (bool normalise : {false, true}) {
    const auto out = run(cube(5, 0.5, 4.0, 8.0, normalise));
    for (double v : out.re) ASSERT_EQ(v, 0.0);
    Problem empty_axis{{}, {}, {}, {6, 0, 6, 0.5, 0.5, 0.5}, 4.0, 8.0, normalise};
    add_sample(empty_axis, 0.0, 0.0, 0.0, 1.0, 1.0);
    EXPECT_TRUE(run(empty_axis).re.empty());
  }
}

TEST(GridSamples, VanishingKernelWidthNeverReadsOutsideTheTable) {
  // hw / 9999 underflows to 0; a sample exactly on a cell has distance 0.
  for (double width : {1e-320, 2e-323, 1e-300}) {
    auto p = cube(8, 0.5, width, 3.0, false);
    add_sample(p, 1.0 / 16, 1.0 / 16, 1.0 / 16, 1.0, 1.0);
    const auto out = run(p);
    const auto expected = oracle::grid_samples(p.re, p.im, p.coords, p.geometry, p.width, p.beta, false);
    EXPECT_TRUE(SameBits(out.re, expected.re)) << width;
    EXPECT_NE(out.re[292], 0.0) << width;
  }
}

TEST(GridSamples, MatchesOracleOnRandomCases) {
  testing::CaseGenerator gen(20261218);
  for (int trial = 0; trial < 600; ++trial) {
    Problem p{{}, {}, {}, {gen.size(), gen.size(), gen.size(), gen.extent(), gen.extent(), gen.extent()},
              gen.width(), gen.beta(), gen.pick(2) == 1};
    const auto m = gen.pick(40);
    for (std::uint64_t s = 0; s < m; ++s)
      add_sample(p, gen.coordinate(p.geometry.sx, p.geometry.nx), gen.coordinate(p.geometry.sy, p.geometry.ny),
                 gen.coordinate(p.geometry.sz, p.geometry.nz), gen.value(-2, 2), gen.value(-2, 2));
    for (const Boundary boundary : {Boundary::cut, Boundary::periodic}) {
      p.boundary = boundary;
      if (!testing::periodic_takes({p.width, p.beta}) && boundary == Boundary::periodic) continue;
      const auto out = run(p);
      const auto expected =
          testing::oracle_spread(boundary, p.re, p.im, p.coords, p.geometry, {p.width, p.beta}, p.normalise);
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << p.geometry.nx << "x" << p.geometry.ny
                                        << "x" << p.geometry.nz << " W=" << p.width << " beta=" << p.beta
                                        << (boundary == Boundary::periodic ? " periodic" : ""));
      ASSERT_TRUE(SameBits(out.re, expected.re));
      ASSERT_TRUE(SameBits(out.im, expected.im));
    }
  }
}

// Small tiles, rows with and without lane groups, with and without AVX2, and
// several threads on blocks of a few samples force every path of the tiled spreading (samples straddling
// tiles, partial tiles at the far faces, padded lane groups) onto grids that
// tests can afford.
TEST(GridSamples, TiledPlansMatchOracle) {
  struct Plan { detail::SpreadTuning tuning; int threads; };
  const Plan plans[] = {
      {{1, 1, 1, true, false}, 1},             {{3, 2, 5, true, true, 7, 1}, 3},
      {{7, 7, 7, false, false, 3, 1}, 2},      {{16, 4, 8, true, true}, 1},
      {{5, 9, 2, false, true, 1, 1}, 4},       {{32, 16, 16, true, false}, 1},
      {{64, 1, 3, true, false, 16, 1}, 2},     {{2, 64, 64, false, true, 5, 1}, 3},
      {{32, 16, 16, true, true, 11, 1}, 7},    {{6, 5, 4, true, false, 2, 1}, 16},
      {{6, 5, 4, true, true}, 1},
  };
  testing::CaseGenerator gen(97531);
  for (int trial = 0; trial < 330; ++trial) {
    const Plan& plan = plans[trial % std::size(plans)];
    const auto size = [&] { return trial % 3 ? static_cast<std::int32_t>(40 + gen.pick(31)) : gen.size(); };
    Problem p{{}, {}, {}, {size(), size(), size(), gen.extent(), gen.extent(), gen.extent()},
              gen.width(), gen.beta(), gen.pick(2) == 1};
    const auto m = gen.pick(80);
    for (std::uint64_t s = 0; s < m; ++s)
      add_sample(p, gen.coordinate(p.geometry.sx, p.geometry.nx), gen.coordinate(p.geometry.sy, p.geometry.ny),
                 gen.coordinate(p.geometry.sz, p.geometry.nz), gen.value(-2, 2), gen.value(-2, 2));
    for (const Boundary boundary : {Boundary::cut, Boundary::periodic}) {
      if (!testing::periodic_takes({p.width, p.beta}) && boundary == Boundary::periodic) continue;
      const auto out = testing::spread_with(p.re, p.im, p.coords, p.geometry, {p.width, p.beta},
                                            p.normalise, testing::with_order(plan.tuning, trial / 3),
                                            plan.threads, boundary);
      const auto expected =
          testing::oracle_spread(boundary, p.re, p.im, p.coords, p.geometry, {p.width, p.beta}, p.normalise);
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << p.geometry.nx << "x" << p.geometry.ny
                                        << "x" << p.geometry.nz << " W=" << p.width << " beta=" << p.beta
                                        << " tiles " << plan.tuning.tile_x << "x" << plan.tuning.tile_y << "x"
                                        << plan.tuning.tile_z << (plan.tuning.allow_avx2 ? " avx2" : "")
                                        << " threads " << plan.threads
                                        << (boundary == Boundary::periodic ? " periodic" : ""));
      ASSERT_TRUE(SameBits(out.re, expected.re));
      ASSERT_TRUE(SameBits(out.im, expected.im));
    }
  }
}

// Many samples close together on a small grid, so that rows are added into
// again and again: short padded rows (one or two lane groups) and longer ones,
// kernels of non-integer and tiny widths, with and without AVX2 and weights.
TEST(GridSamples, DenseSamplesMatchOracle) {
  const double widths[] = {0.7, 1.0, 2.0, 3.3, 4.0, 5.5, 6.0, 7.0, 9.0, 12.0};
  testing::CaseGenerator gen(424242);
  for (std::size_t trial = 0; trial < 4 * std::size(widths); ++trial) {
    const double width = widths[trial / 4];
    const bool avx2 = trial % 2 == 1;
    const Boundary boundary = trial % 4 < 2 ? Boundary::cut : Boundary::periodic;
    Problem p{{}, {}, {}, {19, 23, 17, 0.5, 0.5, 0.5}, width, 8.0, gen.pick(2) == 1};
    for (int s = 0; s < 3000; ++s)
      add_sample(p, gen.value(-0.55, 0.55), gen.value(-0.55, 0.55), gen.value(-0.55, 0.55),
                 gen.value(-2, 2), gen.value(-2, 2));
    const auto out = testing::spread_with(p.re, p.im, p.coords, p.geometry, {p.width, p.beta}, p.normalise,
                                          testing::with_order({8, 8, 8, true, avx2}, trial / 4 + trial % 2),
                                          1 + static_cast<int>(trial % 3), boundary);
    const auto expected =
        testing::oracle_spread(boundary, p.re, p.im, p.coords, p.geometry, {p.width, p.beta}, p.normalise);
    SCOPED_TRACE(::testing::Message() << "W=" << width << (avx2 ? " avx2" : "") << " normalise " << p.normalise
                                      << (boundary == Boundary::periodic ? " periodic" : ""));
    ASSERT_TRUE(SameBits(out.re, expected.re));
    ASSERT_TRUE(SameBits(out.im, expected.im));
  }
}

// Rows of every length and lead, close together so that each row is added
// into again and again, with NaNs, infinities, huge and subnormal values and
// negative zeros among the samples' values (which take the unpadded rows),
// on tiles whose rows end short of a lane group and at the end of the tile
// copy: the AVX2 form and the portable one against the oracle.
TEST(GridSamples, DenseSpecialValuesMatchOracle) {
  struct Case { double width; std::int32_t tile; };
  const Case cases[] = {{1.5, 5}, {3.0, 7}, {4.0, 32}, {4.0, 6}, {5.0, 13}, {6.0, 32}, {6.0, 9}, {7.0, 11},
                        {8.0, 16}, {9.0, 10}, {11.0, 14}};
  testing::CaseGenerator gen(8642);
  for (std::size_t trial = 0; trial < 2 * std::size(cases); ++trial) {
    const Case& c = cases[trial / 2];
    const bool avx2 = trial % 2 == 1;
    Problem p{{}, {}, {}, {21, 18, 23, 0.5, 0.5, 0.5}, c.width, 9.0, trial % 4 >= 2};
    const std::size_t m = 2500;
    const auto re = testing::sparse_specials<double>(gen, m);
    const auto im = testing::sparse_specials<double>(gen, m);
    for (std::size_t s = 0; s < m; ++s)
      add_sample(p, gen.value(-0.5, 0.5), gen.value(-0.5, 0.5), gen.value(-0.5, 0.5), re[s], im[s]);
    const detail::SpreadTuning tuning{c.tile, c.tile, c.tile, true, avx2};
    const auto out = testing::spread_with(p.re, p.im, p.coords, p.geometry, {p.width, p.beta}, p.normalise,
                                          testing::with_order(tuning, trial / 2), 1 + static_cast<int>(trial % 3));
    const auto expected = testing::oracle_spread(Boundary::cut, p.re, p.im, p.coords, p.geometry,
                                                 {p.width, p.beta}, p.normalise);
    SCOPED_TRACE(::testing::Message() << "W=" << c.width << " tiles " << c.tile << (avx2 ? " avx2" : "")
                                      << " normalise " << p.normalise);
    ASSERT_TRUE(SameBits(out.re, expected.re));
    ASSERT_TRUE(SameBits(out.im, expected.im));
  }
}

// Kernels whose tables hold infinities (a beta past exp's range: the centre
// of the kernel overflows, its rim stays finite) or NaNs: the padded lanes'
// zeros would turn an infinite factor into a NaN in cells the sample does not
// reach, so these take the unpadded rows; dense samples of finite values on
// small tiles, with and without AVX2 and weights, against the oracle.
TEST(GridSamples, KernelTablesWithInfinitiesMatchOracle) {
  struct Case { double width, beta; std::int32_t tile; };
  const Case cases[] = {{4.0, 800.0, 32}, {4.0, 800.0, 5}, {6.0, 1500.0, 9}, {3.0, kNaN, 7}, {9.0, 2000.0, 11}};
  testing::CaseGenerator gen(5150);
  for (std::size_t trial = 0; trial < 4 * std::size(cases); ++trial) {
    const Case& c = cases[trial / 4];
    const bool avx2 = trial % 2 == 1;
    Problem p{{}, {}, {}, {19, 14, 16, 0.5, 0.5, 0.5}, c.width, c.beta, trial % 4 >= 2};
    for (int s = 0; s < 600; ++s)
      add_sample(p, gen.value(-0.5, 0.5), gen.value(-0.5, 0.5), gen.value(-0.5, 0.5), gen.value(-2, 2),
                 gen.value(-2, 2));
    const detail::SpreadTuning tuning{c.tile, c.tile, c.tile, true, avx2};
    const auto out = testing::spread_with(p.re, p.im, p.coords, p.geometry, {p.width, p.beta}, p.normalise,
                                          testing::with_order(tuning, trial / 4), 1 + static_cast<int>(trial % 3));
    const auto expected = testing::oracle_spread(Boundary::cut, p.re, p.im, p.coords, p.geometry,
                                                 {p.width, p.beta}, p.normalise);
    SCOPED_TRACE(::testing::Message() << "W=" << c.width << " beta=" << c.beta << " tiles " << c.tile
                                      << (avx2 ? " avx2" : "") << " normalise " << p.normalise);
    // The table does overflow, and some cell shows it.
    ASSERT_TRUE(std::any_of(expected.re.begin(), expected.re.end(), [](double v) { return !std::isfinite(v); }));
    ASSERT_TRUE(SameBits(out.re, expected.re));
    ASSERT_TRUE(SameBits(out.im, expected.im));
  }
}

// The grid written with streaming stores and without, at planes that start
// on and off a 16-byte boundary, by tiles whose rows are odd numbers of
// cells long, some of them reached by no sample.
TEST(GridSamples, StreamedGridWritesMatchOracle) {
  testing::CaseGenerator gen(1357);
  Problem p{{}, {}, {}, {23, 17, 19, 0.5, 0.5, 0.5}, 4.5, 9.0, false};
  for (int s = 0; s < 400; ++s)
    add_sample(p, gen.value(-0.5, 0.2), gen.value(-0.5, 0.2), gen.value(-0.5, 0.5), gen.value(-2, 2),
               gen.value(-2, 2));
  const std::size_t cells = static_cast<std::size_t>(23) * 17 * 19;
  for (const bool normalise : {false, true}) {
    const auto expected = testing::oracle_spread(Boundary::cut, p.re, p.im, p.coords, p.geometry,
                                                 {p.width, p.beta}, normalise);
    for (const std::uint64_t stream_bytes : {std::uint64_t{0}, ~std::uint64_t{0}})
      for (const std::size_t shift : {0, 1}) {
        detail::SpreadTuning tuning{7, 5, 6};
        tuning.stream_grid_bytes = stream_bytes;
        const Gridder plan = testing::make_plan(p.coords, p.geometry, {p.width, p.beta}, tuning, 2);
        // Garbage around and in the planes, which start `shift` values into their buffers.
        std::vector<double> re(cells + 2, 7.5), im(cells + 2, -0.0);
        const Status st = plan.spread(ConstComplexSpan::planes(p.re.data(), p.im.data(), p.re.size()),
                                      ComplexSpan::planes(re.data() + shift, im.data() + shift, cells),
                                      normalise ? Normalisation::by_weight : Normalisation::none);
        ASSERT_TRUE(st.ok()) << st.what;
        SCOPED_TRACE(::testing::Message() << "streaming from " << stream_bytes << " bytes, shift " << shift
                                          << " normalise " << normalise);
        EXPECT_TRUE(SameBits(std::vector<double>(re.begin() + shift, re.begin() + shift + cells), expected.re));
        EXPECT_TRUE(SameBits(std::vector<double>(im.begin() + shift, im.begin() + shift + cells), expected.im));
        EXPECT_EQ(re[shift ? 0 : cells], 7.5);
        EXPECT_EQ(re[cells + 1], 7.5);
      }
  }
}

// Away from the faces the boundaries agree bit for bit; a sample whose
// kernel crosses a face gives on a periodic grid the cells a cut grid gives
// it, plus the part beyond the face on the far side.
TEST(PeriodicGrid, AgreesWithTheCutGridAwayFromTheFaces) {
  testing::CaseGenerator gen(777);
  for (const double width : {2.5, 4.0, 6.0, 7.3}) {
    Problem p{{}, {}, {}, {20, 17, 24, 0.5, 0.5, 0.5}, width, 9.0, gen.pick(2) == 1};
    // Positions at least W/2 + 1 cells inside on every axis (the special
    // values that the generator mixes in are left out).
    const auto inner = [&](double s, std::int32_t n, double& c) {
      const double margin = (width / 2 + 1) * 2 * s / n;
      c = gen.value(-s + margin, s - margin);
      return std::fabs(c) <= s - margin;
    };
    for (int k = 0; k < 200; ++k) {
      double x, y, z;
      if (inner(0.5, 20, x) && inner(0.5, 17, y) && inner(0.5, 24, z))
        add_sample(p, x, y, z, gen.value(-2, 2), gen.value(-2, 2));
    }
    const auto cut = run(p);
    p.boundary = Boundary::periodic;
    const auto periodic = run(p);
    EXPECT_TRUE(SameBits(periodic.re, cut.re)) << "W=" << width;
    EXPECT_TRUE(SameBits(periodic.im, cut.im)) << "W=" << width;
  }
}

// A position moved by whole periods (n cells: the extent 2s) reaches the same
// cells with the same weights, however far out, on grids as small as one
// cell and up to kernels wider than the grid. The coordinates here are exact
// dyadic values, so the grid positions differ by exactly k * n.
TEST(PeriodicGrid, WholePeriodsApartGiveTheSameBits) {
  for (const std::int32_t n : {1, 2, 3, 8}) {
    for (const double width : {1.5, 4.0, 6.0, 9.0}) {
      const double base[][3] = {{0.4375, -0.5, 0.0}, {-0.125, 0.3125, 0.5}, {0.21875, 0.0625, -0.4375}};
      for (const double shift : {1.0, -1.0, 7.0, -1024.0, 4194304.0}) {
        Problem here = cube(n, 0.5, width, 10.0, false), there = here;
        here.boundary = there.boundary = Boundary::periodic;
        for (const auto& c : base) {
          add_sample(here, c[0], c[1], c[2], 1.25, -0.5);
          add_sample(there, c[0] + shift, c[1] - shift, c[2] + 2 * shift, 1.25, -0.5);
        }
        const auto a = run(here), b = run(there);
        SCOPED_TRACE(::testing::Message() << "n=" << n << " W=" << width << " shift " << shift);
        EXPECT_TRUE(SameBits(a.re, b.re));
        EXPECT_TRUE(SameBits(a.im, b.im));
        EXPECT_TRUE(SameBits(a.re, oracle::grid_samples_periodic(here.re, here.im, here.coords, here.geometry,
                                                                 width, 10.0, false).re));
      }
    }
  }
}

// A kernel wider than the grid adds every image: on a grid of one cell the
// sum over all positions j of the factors. Here beta = 0 and the table is
// 1 / W everywhere, so the cell holds exactly (count / W)^3 for a sample of
// value 1 that reaches `count` positions on each axis.
TEST(PeriodicGrid, KernelsWiderThanTheGridAddEveryImage) {
  for (const double width : {3.0, 4.0, 6.0}) {
    Problem p = cube(1, 0.5, width, 0.0, false);
    p.boundary = Boundary::periodic;
    // Grid position 0.5 on each axis: positions 0..1 (W = 3), -1..2 (W = 4)
    // and -2..3 (W = 6) lie within W/2.
    add_sample(p, 0.0, 0.0, 0.0, 1.0, 0.0);
    const auto out = run(p);
    const double count = width == 3.0 ? 2.0 : (width == 4.0 ? 4.0 : 6.0);
    const double per_axis = count * (1.0 / width);
    ASSERT_EQ(out.re.size(), 1u);
    EXPECT_NEAR(out.re[0], per_axis * per_axis * per_axis, 1e-13) << "W=" << width;
    EXPECT_EQ(out.im[0], 0.0);
  }
}

TEST(PeriodicGrid, RefusesKernelsWiderThanItsLimit) {
  const GridGeometry g{4, 4, 4, 0.5, 0.5, 0.5};
  const double coords[] = {0.0, 0.0, 0.0};
  GridderOptions periodic;
  periodic.boundary = Boundary::periodic;
  Gridder plan;
  EXPECT_EQ(Gridder::create(g, {4096.5, 1.0}, coords, 1, periodic, plan).code, StatusCode::invalid_argument);
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(Gridder::create(g, {1e300, 1.0}, coords, 1, periodic, plan).code, StatusCode::invalid_argument);
  EXPECT_TRUE(Gridder::create(g, {4096.5, 1.0}, coords, 1, {}, plan).ok());  // cut: bounded by the grid
  // The widest one it takes, and kernels that reach nothing.
  EXPECT_TRUE(Gridder::create(g, {Gridder::max_periodic_width, 1.0}, coords, 0, periodic, plan).ok());
  for (const double width : {kInf, kNaN, -3.0, 0.0}) {
    ASSERT_TRUE(Gridder::create(g, {width, 1.0}, coords, 1, periodic, plan).ok()) << width;
    EXPECT_EQ(plan.reach().on_grid, 0u) << width;
  }
  GridderOptions unknown;
  unknown.boundary = static_cast<Boundary>(7);
  EXPECT_EQ(Gridder::create(g, {4.0, 1.0}, coords, 1, unknown, plan).code, StatusCode::invalid_argument);
}

// Scattered samples of sparse NaNs, infinities and huge values, in sets one
// after another, their values read through a strided view of interleaved
// pairs or of real values only: either order of the plan, with and without
// AVX2 and weights, on 1, 2, 3 and 8 threads, gives each set the oracle's
// bits for that set alone.
TEST(GridSamples, ScatteredSetsThroughStridedViewsMatchOracle) {
  testing::CaseGenerator gen(97531);
  const GridGeometry geometry{24, 20, 22, 0.5, 0.5, 0.5};
  const Kernel kernel{4.0, 8.0};
  const std::size_t m = 3000, sets = 2, cells = cell_count(geometry.size());
  std::vector<double> coords(3 * m);
  for (double& c : coords) c = gen.value(-0.5, 0.5);
  const auto re = testing::sparse_specials<double>(gen, sets * m);
  const auto im = testing::sparse_specials<double>(gen, sets * m);
  std::vector<double> pairs(2 * sets * m);
  for (std::size_t i = 0; i < sets * m; ++i) {
    pairs[2 * i] = re[i];
    pairs[2 * i + 1] = im[i];
  }
  const std::vector<double> zeros(m, 0.0);
  for (const bool real_only : {false, true})
    for (const bool normalise : {false, true}) {
      std::vector<oracle::GridResult> want;
      for (std::size_t set = 0; set < sets; ++set) {
        const std::vector<double> set_re(re.begin() + set * m, re.begin() + (set + 1) * m);
        const std::vector<double> set_im =
            real_only ? zeros : std::vector<double>(im.begin() + set * m, im.begin() + (set + 1) * m);
        want.push_back(testing::oracle_spread(Boundary::cut, set_re, set_im, coords, geometry, kernel, normalise));
      }
      const ConstComplexSpan values =
          real_only ? ConstComplexSpan::strided(pairs.data(), nullptr, 2, sets * m)
                    : ConstComplexSpan::strided(pairs.data(), pairs.data() + 1, 2, sets * m);
      for (const detail::SampleOrder order : {detail::SampleOrder::trajectory, detail::SampleOrder::by_tile})
        for (const bool avx2 : {false, true})
          for (const int threads : {1, 2, 3, 8}) {
            detail::SpreadTuning tuning{8, 8, 8, true, avx2, 500, 1};
            tuning.order = order;
            SCOPED_TRACE(::testing::Message() << (real_only ? "real" : "pairs") << " normalise " << normalise
                                              << " order " << static_cast<int>(order) << (avx2 ? " avx2" : "")
                                              << " threads " << threads);
            const Gridder plan = testing::make_plan(coords, geometry, kernel, tuning, threads);
            oracle::GridResult out{std::vector<double>(sets * cells, kNaN), std::vector<double>(sets * cells, 7.5)};
            ASSERT_TRUE(plan.spread_batch(values, ComplexSpan::planes(out.re.data(), out.im.data(), sets * cells),
                                          sets, normalise ? Normalisation::by_weight : Normalisation::none)
                            .ok());
            for (std::size_t set = 0; set < sets; ++set) {
              const std::vector<double> got_re(out.re.begin() + set * cells, out.re.begin() + (set + 1) * cells);
              const std::vector<double> got_im(out.im.begin() + set * cells, out.im.begin() + (set + 1) * cells);
              EXPECT_TRUE(SameBits(got_re, want[set].re)) << "set " << set;
              EXPECT_TRUE(SameBits(got_im, want[set].im)) << "set " << set;
            }
          }
    }
}

// The sets' values taken in the plan's order, read by position in every way
// a visit can go: rows of one lane group, of two, of more than eight cells
// (W = 4, 6, 9), unpadded rows, the periodic visits; values at every third
// double (real and imaginary parts, then garbage) or a real part alone,
// three sets in one call with sparse NaNs, infinities and huge values;
// both orders and both placements of the tiles, with and without AVX2, on
// 1, 2, 3 and 8 threads, each set against the oracle for that set alone.
TEST(GridSamples, ValuesInThePlansOrderMatchOracleOnEveryVisit) {
  struct Case {
    Kernel kernel;
    Boundary boundary;
    bool lane_groups;
    bool normalise;
  };
  const Case cases[] = {{{4.0, 8.0}, Boundary::cut, true, false},
                        {{6.0, 13.9}, Boundary::cut, true, true},
                        {{9.0, 20.0}, Boundary::cut, true, false},
                        {{4.0, 8.0}, Boundary::cut, false, true},
                        {{6.0, 13.9}, Boundary::periodic, true, false}};
  testing::CaseGenerator gen(86420);
  const GridGeometry geometry{21, 18, 20, 0.5, 0.5, 0.5};
  const std::size_t m = 1500, sets = 3, cells = cell_count(geometry.size());
  std::vector<double> coords(3 * m);
  for (double& c : coords) c = gen.value(-0.55, 0.55);
  const auto re = testing::sparse_specials<double>(gen, sets * m);
  const auto im = testing::sparse_specials<double>(gen, sets * m);
  std::vector<double> spaced(3 * sets * m, kNaN);
  for (std::size_t i = 0; i < sets * m; ++i) {
    spaced[3 * i] = re[i];
    spaced[3 * i + 1] = im[i];
  }
  const std::vector<double> zeros(m, 0.0);
  for (const Case& c : cases)
    for (const bool real_only : {false, true}) {
      std::vector<oracle::GridResult> want;
      for (std::size_t set = 0; set < sets; ++set) {
        const std::vector<double> set_re(re.begin() + set * m, re.begin() + (set + 1) * m);
        const std::vector<double> set_im =
            real_only ? zeros : std::vector<double>(im.begin() + set * m, im.begin() + (set + 1) * m);
        want.push_back(testing::oracle_spread(c.boundary, set_re, set_im, coords, geometry, c.kernel, c.normalise));
      }
      const ConstComplexSpan values =
          ConstComplexSpan::strided(spaced.data(), real_only ? nullptr : spaced.data() + 1, 3, sets * m);
      for (std::uint64_t order = 0; order < 4; ++order)
        for (const bool avx2 : {false, true})
          for (const int threads : {1, 2, 3, 8}) {
            detail::SpreadTuning tuning{7, 6, 8, c.lane_groups, avx2, 400, 1};
            tuning = testing::with_order(tuning, order);
            SCOPED_TRACE(::testing::Message() << "W=" << c.kernel.width << " boundary "
                                              << static_cast<int>(c.boundary) << " lanes " << c.lane_groups
                                              << (real_only ? " real" : " complex") << " order " << order
                                              << (avx2 ? " avx2" : "") << " threads " << threads);
            const Gridder plan = testing::make_plan(coords, geometry, c.kernel, tuning, threads, c.boundary);
            oracle::GridResult out{std::vector<double>(sets * cells, kNaN), std::vector<double>(sets * cells, -0.0)};
            ASSERT_TRUE(plan.spread_batch(values, ComplexSpan::planes(out.re.data(), out.im.data(), sets * cells),
                                          sets, c.normalise ? Normalisation::by_weight : Normalisation::none)
                            .ok());
            for (std::size_t set = 0; set < sets; ++set) {
              EXPECT_TRUE(SameBits(out.re.data() + set * cells, want[set].re, cells)) << "set " << set;
              EXPECT_TRUE(SameBits(out.im.data() + set * cells, want[set].im, cells)) << "set " << set;
            }
          }
    }
}

// Without the room for the values in the plan's order (a limit on the
// process's address space for the call), the tiles gather them chunk by
// chunk from the caller's planes: the same bits as with the room, in the
// AVX2 form and the portable one, on one thread and three, either order.
// Linux only, and not beside a sanitizer, whose shadow memory such a limit
// would break.
TEST(GridSamples, ValuesGatheredByTheTilesWithoutRoomGiveTheSameBits) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs a limit on the address space";
#else
  // 2048 sets of 512 samples on 512 cells: 16 MB for the values in the
  // plan's order, of which the limit leaves 8 MB.
  testing::CaseGenerator gen(13579);
  const GridGeometry geometry{8, 8, 8, 0.5, 0.5, 0.5};
  const std::size_t m = 512, sets = 2048, cells = cell_count(geometry.size());
  std::vector<double> coords(3 * m);
  for (double& c : coords) c = gen.value(-0.5, 0.5);
  const auto re = testing::sparse_specials<double>(gen, sets * m);
  const auto im = testing::sparse_specials<double>(gen, sets * m);
  const ConstComplexSpan values = ConstComplexSpan::planes(re.data(), im.data(), sets * m);
  for (const detail::SampleOrder order : {detail::SampleOrder::trajectory, detail::SampleOrder::by_tile})
    for (const bool avx2 : {false, true})
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << "order " << static_cast<int>(order) << (avx2 ? " avx2" : "")
                                          << " threads " << threads);
        detail::SpreadTuning tuning{4, 4, 4, true, avx2, 128, 1};
        tuning.order = order;
        const Gridder plan = testing::make_plan(coords, geometry, {4.0, 8.0}, tuning, threads);
        std::vector<double> want_re(sets * cells, kNaN), want_im(sets * cells, kNaN);
        ASSERT_TRUE(plan.spread_batch(values, ComplexSpan::planes(want_re.data(), want_im.data(), sets * cells),
                                      sets, Normalisation::none)
                        .ok());
        std::vector<double> got_re(sets * cells, -0.0), got_im(sets * cells, 7.5);
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        ASSERT_GT(pages, 0);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20);
        if (saved.rlim_cur != RLIM_INFINITY && tight.rlim_cur > saved.rlim_cur)
          GTEST_SKIP() << "the limit is tighter already";
        ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
        const Status st = plan.spread_batch(values, ComplexSpan::planes(got_re.data(), got_im.data(), sets * cells),
                                            sets, Normalisation::none);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        ASSERT_TRUE(st.ok()) << st.what;
        EXPECT_TRUE(SameBits(got_re, want_re));
        EXPECT_TRUE(SameBits(got_im, want_im));
      }
#endif
}

// A batch whose values in the plan's order take more than one pass's room
// (64 MB: 8192 sets of 512 samples): each set, on either side of the passes'
// boundary too, gets the bits it gets alone, on one thread and three.
TEST(GridSamples, BatchesOfManySetsGiveEachSetItsOwnBits) {
  testing::CaseGenerator gen(24680);
  const GridGeometry geometry{2, 2, 2, 0.5, 0.5, 0.5};
  const std::size_t m = 512, sets = 8195, cells = cell_count(geometry.size());
  std::vector<double> coords(3 * m);
  for (double& c : coords) c = gen.value(-0.5, 0.5);
  const auto re = testing::sparse_specials<double>(gen, sets * m);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    detail::SpreadTuning tuning{2, 2, 2, true, true, 128, 1};
    const Gridder plan = testing::make_plan(coords, geometry, {2.0, 3.0}, tuning, threads);
    std::vector<double> got_re(sets * cells, kNaN), got_im(sets * cells, 7.5);
    ASSERT_TRUE(plan.spread_batch(ConstComplexSpan::real(re.data(), sets * m),
                                  ComplexSpan::planes(got_re.data(), got_im.data(), sets * cells), sets,
                                  Normalisation::none)
                    .ok());
    for (const std::size_t set : {std::size_t{0}, std::size_t{8191}, std::size_t{8192}, sets - 1}) {
      std::vector<double> want_re(cells, kNaN), want_im(cells, 7.5);
      ASSERT_TRUE(plan.spread(ConstComplexSpan::real(re.data() + set * m, m),
                              ComplexSpan::planes(want_re.data(), want_im.data(), cells), Normalisation::none)
                      .ok());
      EXPECT_TRUE(SameBits(got_re.data() + set * cells, want_re, cells)) << "set " << set;
      EXPECT_TRUE(SameBits(got_im.data() + set * cells, want_im, cells)) << "set " << set;
    }
  }
}

}  // namespace
}  // namespace kbgrid
