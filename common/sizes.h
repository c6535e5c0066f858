#pragma once

// The size checks every entry point of the core makes before it touches
// memory: no product of sizes, sets or strides may wrap, and every offset
// into a view, in elements and in bytes, must be a ptrdiff_t.

#include <cstddef>
#include <cstdint>

#include "kbgrid/geometry.h"
#include "kbgrid/status.h"

namespace kbgrid::detail {

// The largest offset, in doubles, into one plane of a view: its byte offset
// is then at most PTRDIFF_MAX.
inline constexpr std::uint64_t kMaxSpanDoubles = static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(double);

// a * b into `product`; false (product untouched) when it does not fit in 64 bits.
[[nodiscard]] inline bool checked_product(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  product = a * b;
  return true;
}

// The cells of a grid the core takes: sizes not negative, at most
// kMaxGridCells cells. `cells` is written only on success.
[[nodiscard]] inline Status checked_cell_count(GridSize size, std::uint64_t& cells) {
  if (size.nx < 0 || size.ny < 0 || size.nz < 0) return Status::invalid_argument("a grid size is negative");
  const std::uint64_t n = cell_count(size);
  if (n > kMaxGridCells) return Status::invalid_argument("the grid has more than 2^59 cells");
  cells = n;
  return Status::success();
}

// Whether `elements` values `stride` doubles apart can lie in memory: the
// last one at most kMaxSpanDoubles past the first. A stride below 1 is left
// to the caller's own check.
[[nodiscard]] inline bool span_fits(std::uint64_t elements, std::ptrdiff_t stride) {
  if (elements == 0 || stride < 1) return true;
  return elements - 1 <= kMaxSpanDoubles / static_cast<std::uint64_t>(stride);
}

// `sets` runs of `per_set` values at `stride`, one after another: refused
// with `what` when their count wraps or they cannot lie in memory.
[[nodiscard]] inline Status check_batch_span(std::uint64_t per_set, std::uint64_t sets, std::ptrdiff_t stride,
                                             const char* what) {
  std::uint64_t elements = 0;
  if (!checked_product(per_set, sets, elements) || !span_fits(elements, stride))
    return Status::invalid_argument(what);
  return Status::success();
}

}  // namespace kbgrid::detail
