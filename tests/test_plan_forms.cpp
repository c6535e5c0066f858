// A plan's footprints are the same whichever vector forms make them: the
// 512-bit and 256-bit batched runs (a float plan's without table entries,
// its compact offsets rounded in vectors) against the plain per-sample
// ones, field for field, for either precision, 1, 2, 3 and 8 threads, both
// orders, kernels narrow enough for the batches and too wide for them, and
// again on new positions.

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "gridding/detail/gridder_state.h"
#include "kbgrid/kbgrid.h"
#include "plan_runner.h"
#include "precisions.h"
#include "random_cases.h"

namespace kbgrid {
namespace {

using detail::GridderAccess;
using detail::GridderState;

// The plans' order, footprints and reach counts are the same.
template <typename Real>
::testing::AssertionResult SameFootprints(const BasicGridder<Real>& got, const BasicGridder<Real>& want) {
  const GridderState& a = *GridderAccess::state(got);
  const GridderState& b = *GridderAccess::state(want);
  if (a.count != b.count || a.reach.on_grid != b.reach.on_grid || a.reach.cut_at_face != b.reach.cut_at_face ||
      a.reach.cut_off_entirely != b.reach.cut_off_entirely || a.reach.non_finite != b.reach.non_finite)
    return ::testing::AssertionFailure() << "counts differ";
  for (std::uint64_t q = 0; q < a.count; ++q) {
    if (a.sample_at(q) != b.sample_at(q)) return ::testing::AssertionFailure() << "order differs at " << q;
    if constexpr (std::is_same_v<Real, float>) {
      const detail::CompactFootprint &x = a.footprints.compact[q], &y = b.footprints.compact[q];
      for (int k = 0; k < 3; ++k)
        if (x.first[k] != y.first[k] || x.offset[k] != y.offset[k] || x.count[k] != y.count[k])
          return ::testing::AssertionFailure() << "footprint differs at " << q << " axis " << k;
    } else {
      for (int k = 0; k < 3; ++k) {
        const detail::AxisRun x = a.footprints.runs_of(q)[k], y = b.footprints.runs_of(q)[k];
        if (x.first != y.first || x.count != y.count) return ::testing::AssertionFailure() << "run differs at " << q;
        for (std::int32_t i = 0; i < x.count; ++i)
          if (a.footprints.entries_of(q, k)[i] != b.footprints.entries_of(q, k)[i])
            return ::testing::AssertionFailure() << "entry differs at " << q;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

template <typename Real>
class PlanForms : public ::testing::Test {};
TYPED_TEST_SUITE(PlanForms, testing::Precisions);

TYPED_TEST(PlanForms, VectorFormsMakeThePlainFootprints) {
  using Real = TypeParam;
  testing::CaseGenerator gen(63);
  const GridGeometry g{37, 30, 26, 0.5, 0.5, 0.5};
  struct Form {
    const char* name;
    bool avx2, avx512;
  };
  const Form forms[] = {{"AVX-512", true, true}, {"AVX2", true, false}};
  const auto points = [&](std::uint64_t m) {
    std::vector<Real> coords;
    for (std::uint64_t p = 0; p < m; ++p)
      coords.insert(coords.end(), {Real(gen.coordinate(g.sx, g.nx)), Real(gen.coordinate(g.sy, g.ny)),
                                   Real(gen.coordinate(g.sz, g.nz))});
    return coords;
  };
  // W = 7.5 holds 8 cells, more than the batched runs take.
  for (const Kernel kernel : {Kernel{3.0, 6.0}, Kernel{4.5, 10.0}, Kernel{7.5, 17.0}})
    for (const detail::SampleOrder order : {detail::SampleOrder::by_tile, detail::SampleOrder::trajectory})
      for (const int threads : {1, 2, 3, 8})
        for (const Form& form : forms) {
          SCOPED_TRACE(::testing::Message() << form.name << " W " << kernel.width << " threads " << threads
                                            << (order == detail::SampleOrder::by_tile ? " by tile" : " in order"));
          detail::SpreadTuning tuning{8, 8, 8, true, form.avx2, 256, 1};
          tuning.allow_avx512 = form.avx512;
          tuning.order = order;
          detail::SpreadTuning plain = tuning;
          plain.allow_avx2 = plain.allow_avx512 = false;
          const std::vector<Real> coords = points(2500);
          BasicGridder<Real> plan = testing::make_plan(coords, g, kernel, tuning, threads);
          ASSERT_FALSE(plan.empty());
          EXPECT_TRUE(SameFootprints(plan, testing::make_plan(coords, g, kernel, plain, threads)));
          const std::vector<Real> next = points(1300);
          ASSERT_TRUE(plan.set_points(next.data(), 1300).ok());
          EXPECT_TRUE(SameFootprints(plan, testing::make_plan(next, g, kernel, plain, threads)));
        }
}

}  // namespace
}  // namespace kbgrid
