/*
 * Decides which misuse warnings a gridding call deserves, and counts complex values that hold NaN
 * or Inf. The count splits the data into blocks shared among workers. The decision reads no array:
 * it works from the shape, counts and reach already stored in the GriddingUse, so those must be
 * filled in first.
 */
#include "host/usage_checks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/parallel.h"

namespace kbgrid::host {
namespace {

// Finite: |x| <= DBL_MAX, false for NaN and +-Inf.
inline bool finite(double x) { return std::fabs(x) <= DBL_MAX; }

// An element counts once even if both its parts are non-finite. Real data take the second loop
// because their im() is null and must not be read.
std::uint64_t count_range(ConstComplexSpan v, std::uint64_t first, std::uint64_t last) {
  std::uint64_t n = 0;
  if (v.im()) {
    for (std::uint64_t k = first; k < last; ++k) {
      const auto at = static_cast<std::ptrdiff_t>(k) * v.stride();
      n += !(finite(v.re()[at]) && finite(v.im()[at]));
    }
  } else {
    for (std::uint64_t k = first; k < last; ++k)
      n += !finite(v.re()[static_cast<std::ptrdiff_t>(k) * v.stride()]);
  }
  return n;
}

}  // namespace

// The negated comparison also catches NaN, for which width > 0.0 is false; only +Inf needs the
// second test.
bool kernel_is_empty(double width) { return !(width > 0.0) || std::isinf(width); }

std::uint64_t count_non_finite(ConstComplexSpan values, std::uint64_t count, int threads) {
  if (count == 0) return 0;
  // Blocks counted apart and added up: whole numbers, so the sum does not
  // depend on how the blocks were shared out.
  constexpr std::uint64_t kBlock = 1 << 18;
  constexpr std::int64_t kMaxBlocks = 1024;
  const auto blocks =
      static_cast<std::int64_t>(std::min<std::uint64_t>((count + kBlock - 1) / kBlock, kMaxBlocks));
  // Rounded up so that the blocks cover the tail: 1,000,000 values give 4 blocks of 250,000.
  // Beyond 1024 * 2^18 values the blocks grow longer instead of more numerous, so partial keeps
  // its fixed size.
  const std::uint64_t per_block = (count + blocks - 1) / blocks;
  std::uint64_t partial[kMaxBlocks];
  detail::parallel_for(std::max(threads, 1), blocks, [&](std::int64_t b, int) {
    const std::uint64_t first = static_cast<std::uint64_t>(b) * per_block;
    partial[b] = count_range(values, first, std::min(count, first + per_block));
  });
  std::uint64_t n = 0;
  for (std::int64_t b = 0; b < blocks; ++b) n += partial[b];
  return n;
}

GriddingWarnings check_gridding_use(const GriddingUse& use) {
  GriddingWarnings w{};
  const ArrayShape& shape = use.coordinate_shape;
  w.coordinate_layout = shape.dimensions == 2 && shape.columns == 3 && shape.rows != 3 &&
                        shape.rows > 1;
  w.extra_samples = use.sample_elements > use.sample_count;
  // Tested after the layout and surplus flags, which do not depend on the kernel and are still
  // reported when it is empty.
  if (kernel_is_empty(use.width)) {
    w.empty_kernel = true;
    return w;
  }
  const GridGeometry& g = use.geometry;
  if (use.sample_count == 0 || g.nx == 0 || g.ny == 0 || g.nz == 0) return w;
  w.non_finite_values = use.non_finite_values > 0;
  w.non_finite_coordinates = use.reach.non_finite > 0;
  w.no_sample_on_grid = use.reach.on_grid == 0;
  // More than 1 %: cut * 100 > M, without the product.
  w.cut_at_face = !w.no_sample_on_grid && use.reach.cut_at_face > use.sample_count / 100;
  return w;
}

}  // namespace kbgrid::host
