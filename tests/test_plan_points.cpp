// New positions on an existing plan (set_points): the plan it leaves is the
// one create makes from those positions, whatever the plan held before; a
// refusal leaves it as it was, a failure after the work began leaves it
// empty.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "bits.h"
#include "gridding/detail/gridder_state.h"
#include "kbgrid/kbgrid.h"
#include "plan_runner.h"
#include "precisions.h"
#include "random_cases.h"
#include "same_plan.h"

namespace kbgrid {
namespace {


// Spreading and interpolating on both plans gives the same bits.
template <typename Real>
::testing::AssertionResult SameResults(const BasicGridder<Real>& got, const BasicGridder<Real>& want,
                                       testing::CaseGenerator& gen) {
  using In = BasicComplexSpan<const Real>;
  using Out = BasicComplexSpan<Real>;
  const std::uint64_t m = want.sample_count();
  const std::size_t cells = cell_count(want.geometry().size());
  std::vector<Real> re(m), im(m), g_re(cells), g_im(cells);
  for (std::uint64_t p = 0; p < m; ++p) re[p] = Real(gen.value(-2, 2)), im[p] = Real(gen.value(-2, 2));
  for (std::size_t c = 0; c < cells; ++c) g_re[c] = Real(gen.value(-1, 1)), g_im[c] = Real(gen.value(-1, 1));
  std::vector<Real> grids[2][2], samples[2][2];
  const BasicGridder<Real>* plans[2] = {&got, &want};
  for (int k = 0; k < 2; ++k) {
    grids[k][0].assign(cells, Real(7)), grids[k][1].assign(cells, Real(7));
    samples[k][0].assign(m, Real(7)), samples[k][1].assign(m, Real(7));
    if (!plans[k]->spread(In::planes(re.data(), im.data(), m),
                          Out::planes(grids[k][0].data(), grids[k][1].data(), cells), Normalisation::by_weight)
             .ok() ||
        !plans[k]->interpolate(In::planes(g_re.data(), g_im.data(), cells),
                               Out::planes(samples[k][0].data(), samples[k][1].data(), m)).ok())
      return ::testing::AssertionFailure() << "a call failed";
  }
  for (int part = 0; part < 2; ++part) {
    auto grid = testing::SameBits(grids[0][part], grids[1][part]);
    if (!grid) return grid << " (grid)";
    auto interpolated = testing::SameBits(samples[0][part], samples[1][part]);
    if (!interpolated) return interpolated << " (samples)";
  }
  return ::testing::AssertionSuccess();
}

// m positions: spokes through the centre, consecutive samples near one
// another (kept in their order), or scattered anywhere with cell centres,
// far-off values and non-finite ones mixed in (grouped by tile).
template <typename Real>
std::vector<Real> positions(testing::CaseGenerator& gen, bool radial, std::uint64_t m, const GridGeometry& g) {
  std::vector<Real> coords;
  coords.reserve(3 * m);
  double d[3] = {1, 0, 0};
  for (std::uint64_t p = 0; p < m; ++p) {
    if (!radial) {
      coords.insert(coords.end(), {Real(gen.coordinate(g.sx, g.nx)), Real(gen.coordinate(g.sy, g.ny)),
                                   Real(gen.coordinate(g.sz, g.nz))});
      continue;
    }
    constexpr std::uint64_t kSpoke = 48;
    if (p % kSpoke == 0) {
      const double a = gen.value(0, 6.283), b = gen.value(-1, 1);
      const double r = std::isfinite(a) && std::isfinite(b) && std::fabs(b) <= 1 ? std::sqrt(1 - b * b) : 0.0;
      d[0] = r * std::cos(a), d[1] = r * std::sin(a), d[2] = std::fabs(b) <= 1 ? b : 0.0;
    }
    const double t = 0.55 * (static_cast<double>(p % kSpoke) / (kSpoke / 2.0) - 1.0);
    coords.insert(coords.end(), {Real(t * d[0] * 2 * g.sx), Real(t * d[1] * 2 * g.sy), Real(t * d[2] * 2 * g.sz)});
  }
  return coords;
}

template <typename Real>
class PlanPoints : public ::testing::Test {};
TYPED_TEST_SUITE(PlanPoints, testing::Precisions);

// One plan given one set of positions after another, fewer and more than it
// held, alternating between trajectories kept in order and scattered ones,
// none at all in between: after each, the plan matches a fresh one field by
// field and call by call, for both boundaries, every order and 1, 3 and 8
// workers (the last writes a grouped plan's footprints in a pass of their
// own).
TYPED_TEST(PlanPoints, EachSetOfPositionsGivesTheFreshPlan) {
  using Real = TypeParam;
  using Plan = BasicGridder<Real>;
  testing::CaseGenerator gen(31);
  const GridGeometry g{24, 20, 17, 0.5, 0.5, 0.5};
  struct Step {
    std::uint64_t count;
    bool radial;
  };
  const Step steps[] = {{300, false}, {90, true}, {1500, false}, {0, false}, {700, true}, {200, false}, {1600, true}};
  struct Setting {
    Boundary boundary;
    detail::SampleOrder order;
    Kernel kernel;
  };
  const Setting settings[] = {
      {Boundary::cut, detail::SampleOrder::automatic, {4.0, 8.0}},
      {Boundary::cut, detail::SampleOrder::trajectory, {5.5, 10.0}},
      {Boundary::cut, detail::SampleOrder::by_tile, {3.0, 6.0}},
      {Boundary::periodic, detail::SampleOrder::automatic, {4.0, 8.0}},
      {Boundary::periodic, detail::SampleOrder::by_tile, {6.0, 13.9}},
  };
  for (const Setting& setting : settings)
    for (const int threads : {1, 3, 8}) {
      detail::SpreadTuning tuning{8, 8, 8, true, true, 64, 1};
      tuning.order = setting.order;
      const std::vector<Real> first = positions<Real>(gen, false, 40, g);
      Plan plan = testing::make_plan(first, g, setting.kernel, tuning, threads, setting.boundary);
      for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << (setting.boundary == Boundary::periodic ? "periodic" : "cut")
                                          << " order " << static_cast<int>(setting.order) << " W "
                                          << setting.kernel.width << " threads " << threads << " M " << step.count
                                          << (step.radial ? " radial" : " scattered"));
        const std::vector<Real> coords = positions<Real>(gen, step.radial, step.count, g);
        ASSERT_TRUE(plan.set_points(coords.data(), step.count).ok());
        const Plan fresh = testing::make_plan(coords, g, setting.kernel, tuning, threads, setting.boundary);
        EXPECT_EQ(plan.sample_count(), step.count);
        EXPECT_TRUE(testing::SamePlan(plan, fresh));
        EXPECT_TRUE(SameResults(plan, fresh, gen));
      }
    }
}

// A grid without cells reads no coordinates, before and after.
TYPED_TEST(PlanPoints, PlansWithoutCellsTakeAnyCount) {
  using Real = TypeParam;
  using Plan = BasicGridder<Real>;
  const std::vector<Real> coords(30, Real(0));
  Plan plan;
  ASSERT_TRUE(Plan::create({0, 4, 4, 0.5, 0.5, 0.5}, {4.0, 8.0}, coords.data(), 10, {}, plan).ok());
  ASSERT_TRUE(plan.set_points(coords.data(), 3).ok());
  EXPECT_EQ(plan.sample_count(), 3u);
  EXPECT_EQ(plan.reach().on_grid, 0u);
}

// Refused arguments leave the plan as it was; an empty plan takes no
// positions.
TYPED_TEST(PlanPoints, RefusalsLeaveThePlanAsItWas) {
  using Real = TypeParam;
  using Plan = BasicGridder<Real>;
  testing::CaseGenerator gen(8);
  const GridGeometry g{16, 16, 16, 0.5, 0.5, 0.5};
  const std::vector<Real> coords = positions<Real>(gen, false, 500, g);
  {
    Plan empty;
    const Status st = empty.set_points(coords.data(), 500);
    EXPECT_EQ(st.code, StatusCode::invalid_argument);
    EXPECT_NE(std::string(st.what).find("empty"), std::string::npos) << st.what;
    EXPECT_TRUE(empty.empty());
  }
  Plan plan, twin;
  ASSERT_TRUE(Plan::create(g, {4.0, 8.0}, coords.data(), 500, {}, plan).ok());
  ASSERT_TRUE(Plan::create(g, {4.0, 8.0}, coords.data(), 500, {}, twin).ok());
  const struct {
    const char* what;
    const Real* coords;
    std::uint64_t count;
  } bad[] = {
      {"null coordinates", nullptr, 1},
      {"too many samples", coords.data(), Plan::max_samples + 1},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(plan.set_points(b.coords, b.count).code, StatusCode::invalid_argument) << b.what;
    EXPECT_TRUE(testing::SamePlan(plan, twin)) << b.what;
  }
  EXPECT_TRUE(SameResults(plan, twin, gen));
  // None at all, even without coordinates, is a plan of no samples.
  ASSERT_TRUE(plan.set_points(nullptr, 0).ok());
  EXPECT_EQ(plan.sample_count(), 0u);
  EXPECT_FALSE(plan.empty());
}

// Room that cannot be had once the work has begun: the plan is left empty,
// refuses every call, and create makes it anew. The room is denied by a
// limit on the process's address space for the one call (Linux; not beside
// a sanitizer, whose shadow memory such a limit would break).
TEST(PlanPoints, MemoryThatCannotBeHadLeavesThePlanEmpty) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs a limit on the address space";
#else
  // W = 40 on 64 cells: 264 B of footprint a sample, 138 MB for 2^19.
  const GridGeometry g{64, 64, 64, 0.5, 0.5, 0.5};
  const std::uint64_t many = std::uint64_t{1} << 19;
  const std::vector<double> coords(3 * many, 0.01);
  Gridder plan;
  ASSERT_TRUE(Gridder::create(g, {40.0, 30.0}, coords.data(), 1, {}, plan).ok());
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  ASSERT_GT(pages, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{48} << 20);
  if (saved.rlim_cur != RLIM_INFINITY && tight.rlim_cur > saved.rlim_cur)
    GTEST_SKIP() << "the limit is tighter already";
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  const Status st = plan.set_points(coords.data(), many);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(st.code, StatusCode::out_of_memory);
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(plan.set_points(coords.data(), 1).code, StatusCode::invalid_argument);
  std::vector<double> re(cell_count(g.size())), im(re.size());
  const double one = 1.0;
  EXPECT_EQ(plan.spread(ConstComplexSpan::real(&one, 1), ComplexSpan::planes(re.data(), im.data(), re.size()),
                        Normalisation::none).code,
            StatusCode::invalid_argument);
  ASSERT_TRUE(Gridder::create(g, {40.0, 30.0}, coords.data(), 2, {}, plan).ok());
  EXPECT_EQ(plan.sample_count(), 2u);
#endif
}

}  // namespace
}  // namespace kbgrid
