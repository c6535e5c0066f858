#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "gridding/detail/axis_footprint.h"
#include "gridding/detail/gridder_state.h"
#include "host/usage_checks.h"
#include "kbgrid/gridder.h"
#include "oracle.h"
#include "random_cases.h"

namespace kbgrid::host {
namespace {

using detail::grid_linear_index;
using detail::to_grid_units;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// On an 8-cell axis of extent 4, to_grid_units(c) = (c/8)*8 + 4 + 0.5, exact
// for the dyadic values used here, so a test can name grid positions.
constexpr std::int32_t kN = 8;
constexpr double kS = 4.0;
double at(double g) { return g - 4.5; }

// What a plan made for these samples counted, on `threads` workers and with
// blocks of `block` samples.
SampleReach reach_of(const std::vector<double>& coords, double width,
                     GridGeometry geometry = {kN, kN, kN, kS, kS, kS}, int threads = 1,
                     std::uint64_t block = 16384) {
  detail::SpreadTuning tuning;
  tuning.sample_block = block;
  GridderOptions options;
  options.threads = threads;
  Gridder plan;
  const Status st = detail::GridderAccess::create(geometry, Kernel{width, 0.0}, coords.data(),
                                                  coords.size() / 3, options, tuning, plan);
  EXPECT_TRUE(st.ok()) << st.what;
  EXPECT_EQ(plan.samples_reaching_grid(), plan.reach().on_grid);
  return plan.reach();
}

// Which cells the engine itself gives a lone sample of value 1 (beta = 0, so
// every reached cell receives a non-zero weight).
std::vector<bool> cells_reached(const std::vector<double>& coords, const GridGeometry& geometry,
                                double width) {
  const auto out = oracle::grid_samples({1.0}, {0.0}, coords, geometry, width, 0.0, false);
  std::vector<bool> reached(out.re.size());
  for (std::size_t i = 0; i < out.re.size(); ++i) reached[i] = out.re[i] != 0.0;
  return reached;
}

// The definition, literally: on each axis the integers within W/2 of the
// grid position (tested as the engine tests a cell), looked for in a window
// of W/2 + 2 either side of it (widths below 100).
SampleReach literal_reach(const std::vector<double>& coords, const GridGeometry& geo, double width) {
  const double hw = width * 0.5;
  const std::int32_t n[3] = {geo.nx, geo.ny, geo.nz};
  const double s[3] = {geo.sx, geo.sy, geo.sz};
  SampleReach r{0, 0, 0, 0};
  for (std::size_t p = 0; p < coords.size() / 3; ++p) {
    r.non_finite += !(std::isfinite(coords[3 * p]) && std::isfinite(coords[3 * p + 1]) &&
                      std::isfinite(coords[3 * p + 2]));
    bool inside = true, somewhere = true, beyond = false;
    for (int a = 0; a < 3; ++a) {
      const double g = to_grid_units(coords[3 * p + a], n[a], s[a]);
      bool in = false, out = false;
      if (std::isfinite(g)) {
        for (int d = -static_cast<int>(hw) - 2; d <= static_cast<int>(hw) + 2; ++d) {
          const double i = std::floor(g) + d;
          if (!(hw > std::fabs(i - g))) continue;
          (i >= 1 && i <= n[a] ? in : out) = true;
        }
      }
      inside = inside && in;
      somewhere = somewhere && (in || out);
      beyond = beyond || out;
    }
    r.on_grid += inside;
    r.cut_at_face += somewhere && beyond;
    r.cut_off_entirely += somewhere && beyond && !inside;
  }
  return r;
}

void expect_same_reach(const SampleReach& a, const SampleReach& b) {
  EXPECT_EQ(a.on_grid, b.on_grid);
  EXPECT_EQ(a.cut_at_face, b.cut_at_face);
  EXPECT_EQ(a.cut_off_entirely, b.cut_off_entirely);
  EXPECT_EQ(a.non_finite, b.non_finite);
}

TEST(UsageChecks, GridPositionsAreExactHere) {
  for (double g : {-1.0, 1.75, 2.0, 7.0, 7.25, 4.5, 0.25})
    EXPECT_EQ(to_grid_units(at(g), kN, kS), g);
}

TEST(UsageChecks, OneSampleAgainstTheFaces) {
  struct Case {
    const char* what;
    double gx, gy, gz;  // grid positions
    double width;
    bool on_grid, cut, entirely;
  };
  const Case cases[] = {
      {"centre", 4.5, 4.5, 4.5, 4, true, false, false},
      {"cell 0 exactly W/2 away", 2.0, 4.5, 4.5, 4, true, false, false},
      {"cell 0 closer than W/2", 1.75, 4.5, 4.5, 4, true, true, false},
      {"cell 9 exactly W/2 away", 4.5, 7.0, 4.5, 4, true, false, false},
      {"cell 9 closer than W/2", 4.5, 4.5, 7.25, 4, true, true, false},
      {"outside, cell 1 exactly W/2 away", -1.0, 4.5, 4.5, 4, false, true, true},
      {"outside, cell 1 within W/2", -0.75, 4.5, 4.5, 4, true, true, false},
      {"beyond the top face", 4.5, 11.0, 4.5, 4, false, true, true},
      {"far outside", 4.5, 4.5, -1000.0, 4, false, true, true},
      {"cut on one axis, outside on another", 1.75, -1.0, 4.5, 4, false, true, true},
      {"non-finite position", kNaN, 4.5, 4.5, 4, false, false, false},
      {"infinite position", 4.5, -kInf, 4.5, 4, false, false, false},
      // W = 1: only cells strictly within 1/2 count.
      {"W = 1, between two cells", 3.5, 4.5, 4.5, 1, false, false, false},
      {"W = 1, a quarter from cell 0", 0.25, 4.25, 4.25, 1, false, true, true},
      {"W = 1, a quarter from cell 1", 0.75, 4.25, 4.25, 1, true, false, false},
      {"W = 2.5, a quarter past cell 1", 0.75, 4.25, 4.25, 2.5, true, true, false},
      // The kernel reaches cell 0 on x, but nothing at all on y: no footprint
      // anywhere, so nothing is cut.
      {"W = 1, no cell anywhere on y", 0.25, 3.5, 4.25, 1, false, false, false},
      {"W = 1, inside, no face near", 1.25, 7.75, 4.25, 1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> coords{at(c.gx), at(c.gy), at(c.gz)};
    const SampleReach r = reach_of(coords, c.width);
    EXPECT_EQ(r.on_grid, c.on_grid ? 1u : 0u);
    EXPECT_EQ(r.cut_at_face, c.cut ? 1u : 0u);
    EXPECT_EQ(r.cut_off_entirely, c.entirely ? 1u : 0u);
    // "On the grid" is what the engine does.
    const std::vector<bool> cells = cells_reached(coords, {kN, kN, kN, kS, kS, kS}, c.width);
    bool any = false;
    for (bool b : cells) any = any || b;
    EXPECT_EQ(any, c.on_grid);
  }
}

// g - W/2 rounds down onto the cell below g, which then lies exactly W/2
// away and fails; the next cell, nearer, passes.
TEST(UsageChecks, CellAboveAnEdgeRoundedOntoAnInteger) {
  const double g = 135473.77781504599, hw = 0.77781504597805906;
  ASSERT_EQ(g - hw, 135473.0);
  const GridGeometry geo{262144, kN, kN, 131072.0, kS, kS};  // x: g = (c + 2^17) + 0.5
  const std::vector<double> coords{g - 131072.5, at(4.5), at(4.5)};
  ASSERT_EQ(to_grid_units(coords[0], geo.nx, geo.sx), g);
  EXPECT_EQ(reach_of(coords, 2 * hw, geo).on_grid, 1u);
}

// Random grids, kernels and positions (inside, on cells, far out, NaN, Inf):
// a sample counts as on the grid exactly when the engine gives it a cell.
TEST(UsageChecks, OnGridIsWhatTheEngineReaches) {
  testing::CaseGenerator gen(1313);
  const double widths[] = {0.3, 1.0, 2.0, 2.5, 3.0, 4.0, 5.5, 6.0, 8.0, 11.0};
  int reached = 0, missed = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::int32_t nx = 1 + static_cast<std::int32_t>(gen.pick(12));
    const std::int32_t ny = 1 + static_cast<std::int32_t>(gen.pick(12));
    const std::int32_t nz = 1 + static_cast<std::int32_t>(gen.pick(12));
    const GridGeometry geo{nx, ny, nz, gen.extent(), gen.extent(), gen.extent()};
    const double width = widths[gen.pick(std::size(widths))];
    for (int k = 0; k < 8; ++k) {
      const std::vector<double> coords{gen.coordinate(geo.sx, nx), gen.coordinate(geo.sy, ny),
                                       gen.coordinate(geo.sz, nz)};
      const std::vector<bool> cells = cells_reached(coords, geo, width);
      bool any = false;
      for (bool b : cells) any = any || b;
      const SampleReach r = reach_of(coords, width, geo);
      expect_same_reach(r, literal_reach(coords, geo, width));
      ASSERT_EQ(r.on_grid, any ? 1u : 0u)
          << nx << "x" << ny << "x" << nz << " s " << geo.sx << " " << geo.sy << " " << geo.sz
          << " W " << width << " at " << coords[0] << " " << coords[1] << " " << coords[2];
      ASSERT_LE(r.cut_off_entirely, r.cut_at_face);
      (any ? reached : missed)++;
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(reached, 500);
  EXPECT_GT(missed, 300);
}

// Cut at a face, against the engine: on a 16-cell grid of extent 8 every
// dyadic position lies 4 cells further in than on the 8-cell grid, so a
// sample is cut on the small grid exactly when the large one gives it a cell
// outside the small grid's block (cells 5..12 on every axis).
TEST(UsageChecks, CutAtFaceIsWhatALargerGridReachesBeyondIt) {
  std::mt19937_64 rng(13);
  std::uniform_int_distribution<int> sixty_fourths(-2 * 64, 11 * 64);
  const GridGeometry large{16, 16, 16, 8.0, 8.0, 8.0};
  int cut = 0, whole = 0;
  for (double width : {1.0, 2.0, 2.5, 3.0, 4.0}) {
    for (int trial = 0; trial < 600; ++trial) {
      std::vector<double> coords(3);
      for (double& c : coords) c = at(sixty_fourths(rng) / 64.0);
      const auto out = oracle::grid_samples({1.0}, {0.0}, coords, large, width, 0.0, false);
      bool beyond = false;
      for (std::int32_t z = 1; z <= 16; ++z)
        for (std::int32_t y = 1; y <= 16; ++y)
          for (std::int32_t x = 1; x <= 16; ++x) {
            const bool outside_block = x < 5 || x > 12 || y < 5 || y > 12 || z < 5 || z > 12;
            if (outside_block && out.re[grid_linear_index(x, y, z, 16, 16)] != 0.0) beyond = true;
          }
      const SampleReach r = reach_of(coords, width);
      ASSERT_EQ(r.cut_at_face, beyond ? 1u : 0u)
          << "W " << width << " at " << coords[0] + 4.5 << " " << coords[1] + 4.5 << " "
          << coords[2] + 4.5;
      (beyond ? cut : whole)++;
    }
  }
  EXPECT_GT(cut, 300);
  EXPECT_GT(whole, 300);
}

// Coordinates a few ulps either side of the ends of the range where samples
// keep their whole weight, on even and odd axes, negative extents, kernels
// from just over one cell to half the grid.
TEST(UsageChecks, AtTheEndsOfTheFaceMargin) {
  struct Axis {
    std::int32_t n;
    double s;
  };
  const Axis axes[] = {{8, 0.5}, {7, 0.5}, {128, 0.5}, {9, -3.0}, {64, 32.0}, {15, 0.1}};
  for (const Axis& ax : axes) {
    for (double width : {1.0 + 1e-12, 1.5, 2.0, 3.0, 4.0, 5.5, 6.0, 0.5 * ax.n}) {
      const double hw = width * 0.5, h = static_cast<double>(ax.n / 2);
      for (double g_end : {hw, ax.n + 1.0 - hw, 1.0 - hw, ax.n + hw}) {
        double c = (g_end - 0.5 - h) / ax.n * (ax.s * 2.0);
        for (int k = 0; k < 40; ++k) c = std::nextafter(c, -1e300);
        std::vector<double> coords;
        for (int k = 0; k < 80; ++k, c = std::nextafter(c, 1e300))
          coords.insert(coords.end(), {c, 0.0, 0.0});
        const GridGeometry geo{ax.n, 8, 8, ax.s, 4.0, 4.0};
        SCOPED_TRACE(::testing::Message() << "n " << ax.n << " s " << ax.s << " W " << width
                                          << " end " << g_end);
        for (std::size_t p = 0; p < coords.size(); p += 3) {
          const std::vector<double> one(coords.begin() + p, coords.begin() + p + 3);
          expect_same_reach(reach_of(one, width, geo), literal_reach(one, geo, width));
        }
      }
    }
  }
}

TEST(UsageChecks, EmptyKernels) {
  for (double w : {0.0, -0.0, -4.0, kNaN, kInf, -kInf}) EXPECT_TRUE(kernel_is_empty(w)) << w;
  for (double w : {1e-300, 0.5, 4.0, 1e300}) EXPECT_FALSE(kernel_is_empty(w)) << w;
}

// A call's use as the plug-ins describe it: 3 x M coordinates, M samples,
// the plan's counts, no NaN among the values.
GriddingUse use_of(const std::vector<double>& coords, double width,
                   GridGeometry geometry = {kN, kN, kN, kS, kS, kS}) {
  GriddingUse use{};
  use.sample_count = coords.size() / 3;
  use.coordinate_shape = {2, 3, use.sample_count};
  use.sample_elements = use.sample_count;
  use.values_read = use.sample_count;
  use.geometry = geometry;
  use.width = width;
  use.reach = reach_of(coords, width, geometry);
  return use;
}

TEST(UsageChecks, CoordinateLayout) {
  struct Case {
    ArrayShape shape;
    bool warned;
  };
  const Case cases[] = {
      {{2, 3, 100}, false}, {{2, 100, 3}, true}, {{2, 2, 3}, true},  {{2, 3, 3}, false},
      {{2, 1, 3}, false},   {{2, 0, 3}, false},  {{2, 300, 1}, false}, {{2, 1, 300}, false},
      {{3, 100, 3}, false},  // 100 x 3 x 1 x ... reads as more than two dimensions
  };
  const std::vector<double> coords(300, 0.0);
  for (const Case& c : cases) {
    GriddingUse use = use_of(coords, 4);
    use.coordinate_shape = c.shape;
    EXPECT_EQ(check_gridding_use(use).coordinate_layout, c.warned)
        << c.shape.dimensions << "-D " << c.shape.rows << " x " << c.shape.columns;
  }
}

TEST(UsageChecks, WhichWarningsACallGets) {
  // 200 samples at the centre, some of them moved next to a face.
  auto centred = [](int n_cut) {
    std::vector<double> coords(600, at(4.5));
    for (int p = 0; p < n_cut; ++p) coords[3 * p] = at(1.75);
    return coords;
  };
  const std::vector<double> two = centred(2), three = centred(3);
  const std::vector<double> far(600, 1000.0);

  GriddingUse use = use_of(two, 4);
  EXPECT_EQ(use.reach.cut_at_face, 2u);
  GriddingWarnings w = check_gridding_use(use);
  EXPECT_FALSE(w.cut_at_face) << "1 % is not more than 1 %";
  use = use_of(three, 4);
  EXPECT_EQ(use.reach.on_grid, 200u);
  w = check_gridding_use(use);
  EXPECT_TRUE(w.cut_at_face);
  EXPECT_FALSE(w.no_sample_on_grid || w.empty_kernel || w.extra_samples || w.non_finite_values ||
               w.non_finite_coordinates);

  // Nothing on the grid: that warning alone, not the face one.
  use = use_of(far, 4);
  EXPECT_EQ(use.reach.cut_off_entirely, 200u) << "outside the grid counts as cut off";
  w = check_gridding_use(use);
  EXPECT_TRUE(w.no_sample_on_grid);
  EXPECT_FALSE(w.cut_at_face);

  // An empty kernel is the cause: no other grid warning, and nothing can
  // reach a cell, NaN or not; it is reported with or without samples.
  for (double width : {0.0, -1.0, kNaN, kInf}) {
    use = use_of(far, width);
    EXPECT_EQ(use.reach.on_grid + use.reach.cut_at_face, 0u);
    use.non_finite_values = 3;
    use.reach.non_finite = 2;
    w = check_gridding_use(use);
    EXPECT_TRUE(w.empty_kernel);
    EXPECT_FALSE(w.no_sample_on_grid || w.cut_at_face || w.non_finite_values ||
                 w.non_finite_coordinates);
    EXPECT_TRUE(check_gridding_use(use_of({}, width)).empty_kernel);
  }

  // No samples, or no cells: nothing to reach, nothing said.
  w = check_gridding_use(use_of({}, 4));
  EXPECT_FALSE(w.no_sample_on_grid || w.cut_at_face || w.extra_samples || w.empty_kernel);
  GriddingUse flat = use_of(far, 4, {kN, 0, kN, kS, kS, kS});
  flat.non_finite_values = 1;
  w = check_gridding_use(flat);
  EXPECT_FALSE(w.no_sample_on_grid || w.non_finite_values);

  // More sample elements than triples, e.g. two coils or an M x M array.
  GriddingUse coils = use_of(two, 4);
  coils.sample_elements = 400;
  EXPECT_TRUE(check_gridding_use(coils).extra_samples);
  coils.sample_elements = 200;
  EXPECT_FALSE(check_gridding_use(coils).extra_samples);
  GriddingUse no_triples = use_of({}, 4);
  no_triples.sample_elements = 1;
  EXPECT_TRUE(check_gridding_use(no_triples).extra_samples);
}

// NaN or Inf values and coordinates: each warned about on its own, beside
// the grid's warnings, whenever the grid has cells and the kernel reaches.
TEST(UsageChecks, NonFiniteValuesAndCoordinates) {
  std::vector<double> coords(600, at(4.5));
  coords[0] = kNaN;
  coords[4] = -kInf;
  GriddingUse use = use_of(coords, 4);
  EXPECT_EQ(use.reach.non_finite, 2u);
  EXPECT_EQ(use.reach.on_grid, 198u);
  GriddingWarnings w = check_gridding_use(use);
  EXPECT_TRUE(w.non_finite_coordinates);
  EXPECT_FALSE(w.non_finite_values || w.no_sample_on_grid || w.cut_at_face);
  use.non_finite_values = 1;
  EXPECT_TRUE(check_gridding_use(use).non_finite_values);

  // Every coordinate NaN: no sample on the grid either.
  use = use_of(std::vector<double>(600, kNaN), 4);
  EXPECT_EQ(use.reach.non_finite, 200u);
  w = check_gridding_use(use);
  EXPECT_TRUE(w.non_finite_coordinates && w.no_sample_on_grid);
}

// A coordinate of NaN or +-Inf on any axis is counted; a finite coordinate
// whose grid position overflows is not (it reaches nothing all the same).
TEST(UsageChecks, PlanCountsNonFiniteCoordinates) {
  const std::vector<double> coords{kNaN, 0.0, 0.0,   0.0, kInf, 0.0,  0.0, 0.0, -kInf,
                                   1e308, 0.0, 0.0,  0.0, 0.0, 0.0,   kNaN, kNaN, kNaN};
  const SampleReach r = reach_of(coords, 4, {kN, kN, kN, 1e-300, kS, kS});
  EXPECT_EQ(r.non_finite, 4u);
  EXPECT_EQ(r.on_grid, 1u);
  expect_same_reach(r, literal_reach(coords, {kN, kN, kN, 1e-300, kS, kS}, 4));
  // A grid without cells: the plan reads no coordinates and counts nothing.
  const SampleReach none = reach_of(coords, 4, {kN, kN, 0, kS, kS, kS});
  EXPECT_EQ(none.on_grid + none.cut_at_face + none.non_finite, 0u);
}

// The counts of a large trajectory are the same on any number of workers
// and for any cut into blocks, and are the sums over its samples one by one.
TEST(UsageChecks, CountsAreTheSameOnAnyThreads) {
  testing::CaseGenerator gen(77);
  const GridGeometry geo{13, 9, 16, 0.5, 0.4, 0.5};
  std::vector<double> coords;
  for (int p = 0; p < 3000; ++p)
    coords.insert(coords.end(), {gen.coordinate(geo.sx, geo.nx), gen.coordinate(geo.sy, geo.ny),
                                 gen.coordinate(geo.sz, geo.nz)});
  const SampleReach literal = literal_reach(coords, geo, 4.5);
  EXPECT_GT(literal.cut_at_face, literal.cut_off_entirely);
  EXPECT_GT(literal.cut_off_entirely, 0u);
  EXPECT_GT(literal.non_finite, 0u);
  for (int threads : {1, 2, 3, 8})
    for (std::uint64_t block : {1u, 7u, 1000u, 16384u}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, blocks of " << block);
      expect_same_reach(reach_of(coords, 4.5, geo, threads, block), literal);
    }
}

// Values with a NaN or an infinity in either part, in every layout the
// plug-ins read; DBL_MAX, subnormals and -0 are finite.
TEST(UsageChecks, CountNonFiniteValues) {
  const double values[] = {1.0, -0.0, DBL_MAX, -DBL_MAX, 5e-324, kNaN, kInf, -kInf, 2.0};
  std::vector<double> re, im, interleaved;
  for (double a : values)
    for (double b : values) {
      re.push_back(a);
      im.push_back(b);
      interleaved.insert(interleaved.end(), {a, b});
    }
  const std::uint64_t n = re.size();  // 81 values, 9 * 9 - 6 * 6 = 45 of them not finite
  EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(re.data(), im.data(), 1, n), n, 1), 45u);
  EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(interleaved.data(), interleaved.data() + 1, 2, n), n, 1), 45u);
  EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(re.data(), nullptr, 1, n), n, 1), 27u) << "real: 3 of 9 per row";
  EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(interleaved.data(), nullptr, 2, n), n, 1), 27u);
  EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(re.data(), im.data(), 1, 5), 5, 1), 0u) << "only the first count";
  EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(nullptr, nullptr, 1, 0), 0, 4), 0u);

  // Many blocks: the same count on any number of workers.
  std::vector<double> big(2 * 1000003, 0.5);
  std::mt19937_64 rng(5);
  std::uint64_t planted = 0;
  for (int k = 0; k < 500; ++k) {
    double& v = big[rng() % big.size()];
    planted += std::isfinite(v);
    v = kNaN;
  }
  std::uint64_t expected = 0;
  for (std::size_t k = 0; k < big.size(); k += 2)
    expected += !(std::isfinite(big[k]) && std::isfinite(big[k + 1]));
  EXPECT_GT(expected, 400u);
  EXPECT_LE(expected, planted);
  for (int threads : {1, 2, 3, 16})
    EXPECT_EQ(count_non_finite(ConstComplexSpan::strided(big.data(), big.data() + 1, 2, big.size() / 2), big.size() / 2, threads), expected)
        << threads;
}

TEST(UsageChecks, ImageElementsBeyondTheVolume) {
  EXPECT_TRUE(image_has_extra_elements(96 * 96 * 96, 48 * 48 * 48));
  EXPECT_FALSE(image_has_extra_elements(512, 512));
  EXPECT_FALSE(image_has_extra_elements(0, 0));
}

}  // namespace
}  // namespace kbgrid::host
