/*
 * Checks two gridder plans for equality and reports the first difference as a gtest failure
 * message. Scalar totals are compared first, then the per-sample order and footprints, then the
 * work items with their sample lists. Each stage relies on the earlier ones, because counts
 * already found equal let one plan's bounds index both.
 */
#pragma once

// Two plans compared field by field, for the tests that make one plan in two
// ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "gridding/detail/gridder_state.h"
#include "kbgrid/gridder.h"

namespace kbgrid::testing {

// Everything a plan holds for its positions, compared field by field: the
// order of its samples, the footprints (table entries within the runs), the
// work items and their lists, the reach counts.
template <typename Real>
::testing::AssertionResult SamePlan(const BasicGridder<Real>& got, const BasicGridder<Real>& want) {
  // Must come before the states are dereferenced below; two empty plans count as the same.
  if (got.empty() || want.empty())
    return got.empty() == want.empty() ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << "only one plan is empty";
  const detail::GridderState& a = *detail::GridderAccess::state(got);
  const detail::GridderState& b = *detail::GridderAccess::state(want);
  if (a.count != b.count) return ::testing::AssertionFailure() << "count " << a.count << " vs " << b.count;
  const SampleReach ra = a.reach, rb = b.reach;
  if (ra.on_grid != rb.on_grid || ra.cut_at_face != rb.cut_at_face || ra.cut_off_entirely != rb.cut_off_entirely ||
      ra.non_finite != rb.non_finite)
    return ::testing::AssertionFailure() << "reach counts differ";
  if (a.work_items != b.work_items)
    return ::testing::AssertionFailure() << "work items " << a.work_items << " vs " << b.work_items;
  // With zero cells, matching totals are enough: order, footprints and work lists are not looked
  // at.
  if (a.cells == 0) return ::testing::AssertionSuccess();
  // Only the presence of an order is compared here; its contents are compared through sample_at
  // below.
  if (static_cast<bool>(a.order) != static_cast<bool>(b.order))
    return ::testing::AssertionFailure() << "only one plan groups its samples";
  for (std::uint64_t q = 0; q < a.count; ++q) {
    // Checked before the footprints, so a footprint mismatch reported at q concerns the same
    // sample in both plans.
    if (a.sample_at(q) != b.sample_at(q)) return ::testing::AssertionFailure() << "order differs at " << q;
    if constexpr (std::is_same_v<Real, float>) {
      const detail::CompactFootprint &x = a.footprints.compact[q], &y = b.footprints.compact[q];
      for (int k = 0; k < 3; ++k)
        if (x.first[k] != y.first[k] || x.offset[k] != y.offset[k] || x.count[k] != y.count[k])
          return ::testing::AssertionFailure() << "footprint differs at " << q;
    } else {
      for (int k = 0; k < 3; ++k) {
        const detail::AxisRun x = a.footprints.runs_of(q)[k], y = b.footprints.runs_of(q)[k];
        if (x.first != y.first || x.count != y.count)
          return ::testing::AssertionFailure() << "run differs at " << q << " axis " << k;
        // Only entries inside the run count: with x.count 4, entries 0 to 3 are compared and
        // anything stored after them is ignored.
        for (std::int32_t i = 0; i < x.count; ++i)
          if (a.footprints.entries_of(q, k)[i] != b.footprints.entries_of(q, k)[i])
            return ::testing::AssertionFailure() << "entry differs at " << q << " axis " << k;
      }
    }
  }
  for (std::int64_t i = 0; i < a.work_items; ++i) {
    const detail::WorkItem &x = a.work[i], &y = b.work[i];
    if (x.tile != y.tile || x.z_lo != y.z_lo || x.z_hi != y.z_hi || x.begin != y.begin || x.end != y.end ||
        x.load != y.load)
      return ::testing::AssertionFailure() << "work item " << i << " differs";
    // The range is half-open and already equal in both items: begin 10 and end 13 compare 10, 11
    // and 12, and begin equal to end compares nothing.
    for (std::uint64_t k = x.begin; k < x.end; ++k)
      if (a.work_samples[k] != b.work_samples[k])
        return ::testing::AssertionFailure() << "list of work item " << i << " differs at " << k;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kbgrid::testing
