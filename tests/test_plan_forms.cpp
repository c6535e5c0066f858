// A plan's footprints are the same whichever vector forms make them: the
// 512-bit and 256-bit batched runs (a float plan's without table entries,
// its compact offsets rounded in vectors) against the plain per-sample
// ones, field for field, for either precision, 1, 2, 3 and 8 threads, both
// orders, kernels narrow enough for the batches and too wide for them, and
// again on new positions.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gridding/detail/gridder_state.h"
#include "kbgrid/kbgrid.h"
#include "plan_runner.h"
#include "precisions.h"
#include "random_cases.h"
#include "same_plan.h"

namespace kbgrid {
namespace {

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
          EXPECT_TRUE(testing::SamePlan(plan, testing::make_plan(coords, g, kernel, plain, threads)));
          const std::vector<Real> next = points(1300);
          ASSERT_TRUE(plan.set_points(next.data(), 1300).ok());
          EXPECT_TRUE(testing::SamePlan(plan, testing::make_plan(next, g, kernel, plain, threads)));
        }
}

}  // namespace
}  // namespace kbgrid
