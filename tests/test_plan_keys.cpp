// A cut plan grouped by tile lists its samples from keys counted in one pass
// and makes its footprints after, from coordinates staged at their places:
// the plan it makes is the one listed from the samples' cells again, field
// by field, for either precision, any number of threads, tiles cut into
// slabs or not, and the same again on new positions. A float plan's
// footprint offsets round as llround is specified to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "gridding/detail/gridder_state.h"
#include "gridding/detail/sample_bins.h"
#include "kbgrid/kbgrid.h"
#include "oracle_float.h"
#include "plan_runner.h"
#include "precisions.h"
#include "random_cases.h"
#include "same_plan.h"

namespace kbgrid {
namespace {

using detail::GridderAccess;
using detail::GridderState;

// m positions scattered over the grid (with far-off and non-finite ones),
// or, crowded, most of them within a few cells of the centre.
template <typename Real>
std::vector<Real> scattered(testing::CaseGenerator& gen, std::uint64_t m, const GridGeometry& g, bool crowded) {
  std::vector<Real> coords;
  for (std::uint64_t p = 0; p < m; ++p) {
    const double shrink = crowded && p % 4 ? 0.15 : 1.0;
    coords.insert(coords.end(), {Real(shrink * gen.coordinate(g.sx, g.nx)), Real(shrink * gen.coordinate(g.sy, g.ny)),
                                 Real(shrink * gen.coordinate(g.sz, g.nz))});
  }
  return coords;
}

template <typename Real>
class PlanKeys : public ::testing::Test {};
TYPED_TEST_SUITE(PlanKeys, testing::Precisions);

TYPED_TEST(PlanKeys, KeyedListingMakesThePlanOfTheCells) {
  using Real = TypeParam;
  testing::CaseGenerator gen(57);
  const GridGeometry g{40, 33, 29, 0.5, 0.5, 0.5};
  struct Case {
    Kernel kernel;
    std::int32_t tile;
    bool crowded;
  };
  // Kernels from narrow to as wide as the tiles allow keys (2 hw + 1 cells
  // within a tile), tiles that hold the grid on an axis; crowded samples cut
  // the centre's tiles into slabs on several threads.
  const Case cases[] = {{{3.0, 6.0}, 8, false}, {{6.0, 13.9}, 7, false}, {{4.0, 8.0}, 33, false},
                        {{4.0, 8.0}, 8, true},  {{2.5, 5.0}, 5, true}};
  for (const Case& c : cases)
    for (const int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << "W " << c.kernel.width << " tile " << c.tile << " threads " << threads
                                        << (c.crowded ? " crowded" : ""));
      detail::SpreadTuning keyed{c.tile, c.tile, c.tile, true, true, 256, 1};
      keyed.order = detail::SampleOrder::by_tile;
      detail::SpreadTuning by_cells = keyed;
      by_cells.key_by_tile = false;
      const std::vector<Real> coords = scattered<Real>(gen, 3000, g, c.crowded);
      BasicGridder<Real> plan = testing::make_plan(coords, g, c.kernel, keyed, threads);
      const BasicGridder<Real> want = testing::make_plan(coords, g, c.kernel, by_cells, threads);
      ASSERT_FALSE(plan.empty());
      ASSERT_FALSE(want.empty());
      const GridderState& s = *GridderAccess::state(plan);
      ASSERT_TRUE(detail::keyed_tiles(s));
      ASSERT_FALSE(detail::keyed_tiles(*GridderAccess::state(want)));
      EXPECT_TRUE(testing::SamePlan(plan, want));
      // New positions, fewer of them, on the keyed plan.
      const std::vector<Real> next = scattered<Real>(gen, 1700, g, !c.crowded);
      ASSERT_TRUE(plan.set_points(next.data(), 1700).ok());
      EXPECT_TRUE(testing::SamePlan(plan, testing::make_plan(next, g, c.kernel, by_cells, threads)));
    }
}

// A plan in the trajectory's order keys its samples by their runs as it
// makes the footprints, and lists them from the keys: the same plan again,
// on spokes through the centre and on scattered samples kept in order.
TYPED_TEST(PlanKeys, KeyedTrajectoryMakesThePlanOfTheRuns) {
  using Real = TypeParam;
  testing::CaseGenerator gen(59);
  const GridGeometry g{36, 30, 26, 0.5, 0.5, 0.5};
  for (const bool spokes : {true, false})
    for (const int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << (spokes ? "spokes" : "scattered") << " threads " << threads);
      detail::SpreadTuning keyed{8, 8, 8, true, true, 128, 1};
      keyed.order = detail::SampleOrder::trajectory;
      detail::SpreadTuning by_runs = keyed;
      by_runs.key_by_tile = false;
      std::vector<Real> coords;
      if (spokes) {
        for (int k = 0; k < 40; ++k) {
          const double d[3] = {gen.value(-1, 1), gen.value(-1, 1), gen.value(-1, 1)};
          for (int i = 0; i < 60; ++i) {
            const double t = (i - 29.5) / 30.0;
            coords.insert(coords.end(), {Real(t * d[0] * 0.5), Real(t * d[1] * 0.5), Real(t * d[2] * 0.5)});
          }
        }
      } else {
        coords = scattered<Real>(gen, 2400, g, false);
      }
      const Kernel kernel{5.0, 11.0};
      BasicGridder<Real> plan = testing::make_plan(coords, g, kernel, keyed, threads);
      ASSERT_FALSE(plan.empty());
      EXPECT_TRUE(testing::SamePlan(plan, testing::make_plan(coords, g, kernel, by_runs, threads)));
      const std::vector<Real> next(coords.begin(), coords.begin() + 3 * 1000);
      ASSERT_TRUE(plan.set_points(next.data(), 1000).ok());
      EXPECT_TRUE(testing::SamePlan(plan, testing::make_plan(next, g, kernel, by_runs, threads)));
    }
}

// Tiles too small beside the kernel for keys leave the listing by cells.
TEST(PlanKeys, NarrowTilesAreNotKeyed) {
  testing::CaseGenerator gen(58);
  const GridGeometry g{24, 24, 24, 0.5, 0.5, 0.5};
  detail::SpreadTuning tuning{6, 6, 6, true, true, 256, 1};
  tuning.order = detail::SampleOrder::by_tile;
  const std::vector<double> coords = scattered<double>(gen, 500, g, false);
  const Gridder six = testing::make_plan(coords, g, {6.0, 13.9}, tuning, 1);
  const Gridder five = testing::make_plan(coords, g, {5.0, 11.0}, tuning, 1);
  EXPECT_FALSE(detail::keyed_tiles(*GridderAccess::state(six)));
  EXPECT_TRUE(detail::keyed_tiles(*GridderAccess::state(five)));
}

// The stored offset of a compact footprint: the clamped offset rounded as
// llround is specified (halves away from zero), in 2^-17 bins, the NaN at 0, at halves, just beside them, at the clamps
// and past them, and on random offsets of every size.
TEST(PlanKeys, CompactOffsetsRoundAsLlround) {
  const auto want = [](double o, double scale) {
    double p = o * scale;
    if (std::isnan(p)) p = 0.0;
    p = std::min(std::max(p, -10000.0), 10000.0);
    return static_cast<std::int32_t>(oracle::round_half_away(p * 131072.0));
  };
  const double bin = std::ldexp(1.0, -17);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> offsets = {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(), 10000.0, -10000.0, 10000.5, 1e300};
  for (const double k : {0.0, 1.0, 2.0, 7.0, 1e4 * 131072.0 - 1.0, 123456789.0})
    for (const double sign : {1.0, -1.0})
      for (const double h : {0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0)})
        offsets.push_back(sign * (k + h) * bin);
  std::mt19937_64 rng(60);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) offsets.push_back(unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 40) - 22));
  for (const double scale : {1.0, 3.7, 1e-3})
    for (const double o : offsets)
      ASSERT_EQ(detail::compact_offset(o, scale), want(o, scale)) << "offset " << o << " scale " << scale;
  // Past the 64-bit range (a scale from a step of -0, say), and -2^63
  // itself, both give the least integer, as the processor's conversion does.
  for (const double x : {-inf, inf, std::numeric_limits<double>::quiet_NaN(), -1e300, 1e300, 0x1p63, -0x1p63}) {
    const std::int64_t least = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(detail::round_half_away(x), least) << x;
    EXPECT_EQ(oracle::round_half_away(x), detail::round_half_away(x)) << x;
  }
}

}  // namespace
}  // namespace kbgrid
