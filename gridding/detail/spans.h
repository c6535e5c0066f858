#pragma once

// Moving a tile's cells between a grid of any layout and dense rows.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gridding/detail/axis_footprint.h"
#include "gridding/detail/gridder_state.h"
#include "kbgrid/complex.h"
#include "kbgrid/status.h"

namespace kbgrid::detail {

// Which of a call's two views it writes; the written one needs both planes.
enum class WrittenView { grid, samples };

// The views of a spread or interpolate call with `sets` sets against the
// plan: invalid_argument, naming the view, when one that the call uses holds
// fewer values than the call reads or writes (M * sets samples, cells * sets
// grid values), has no real plane or a stride below 1, or when the written
// one has no imaginary plane. Larger views are fine: the first values are
// used.
template <typename Real>
Status check_views(const GridderState& s, BasicComplexSpan<const Real> samples,
                   BasicComplexSpan<const Real> grids, std::uint64_t sets, WrittenView written);

inline std::ptrdiff_t cell_offset(std::int32_t ix, std::int32_t iy, std::int32_t iz,
                                  const GridGeometry& g) {
  return static_cast<std::ptrdiff_t>(grid_linear_index(ix, iy, iz, g.nx, g.ny));
}

// Writes +0.0 to every cell of `box`.
template <typename Real>
inline void write_box_zero(BasicComplexSpan<Real> grid, const TileBox& box, const GridGeometry& g) {
  const std::int32_t n = box.extent(0);
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y) {
      const std::ptrdiff_t at = cell_offset(box.lo[0], y, z, g) * grid.stride();
      if (grid.stride() == 1) {
        std::memset(grid.re() + at, 0, static_cast<std::size_t>(n) * sizeof(Real));
        std::memset(grid.im() + at, 0, static_cast<std::size_t>(n) * sizeof(Real));
      } else if (grid.stride() == 2 && grid.im() == grid.re() + 1) {
        std::memset(grid.re() + at, 0, static_cast<std::size_t>(2 * n) * sizeof(Real));
      } else {
        for (std::int32_t x = 0; x < n; ++x) {
          grid.re()[at + x * grid.stride()] = Real(0);
          grid.im()[at + x * grid.stride()] = Real(0);
        }
      }
    }
}

// Writes the box's cells from rows of `row_stride` values (y, then z).
template <typename Real>
inline void write_box_from_rows(BasicComplexSpan<Real> grid, const TileBox& box, const GridGeometry& g,
                                const Real* re, const Real* im, std::int32_t row_stride) {
  const std::int32_t n = box.extent(0);
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y, re += row_stride, im += row_stride) {
      const std::ptrdiff_t at = cell_offset(box.lo[0], y, z, g) * grid.stride();
      if (grid.stride() == 1) {
        std::memcpy(grid.re() + at, re, static_cast<std::size_t>(n) * sizeof(Real));
        std::memcpy(grid.im() + at, im, static_cast<std::size_t>(n) * sizeof(Real));
      } else {
        Real* gr = grid.re() + at;
        Real* gi = grid.im() + at;
        const std::ptrdiff_t st = grid.stride();
        for (std::int32_t x = 0; x < n; ++x) {
          gr[x * st] = re[x];
          gi[x * st] = im[x];
        }
      }
    }
}

// Writes the box's cells from rows of `row_stride` cells (y, then z) that
// hold each cell's real and imaginary parts side by side.
inline void write_box_from_interleaved(ComplexSpanF grid, const TileBox& box, const GridGeometry& g,
                                       const float* cells, std::int32_t row_stride) {
  const std::int32_t n = box.extent(0);
  const std::ptrdiff_t st = grid.stride();
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y, cells += 2 * std::ptrdiff_t{row_stride}) {
      const std::ptrdiff_t at = cell_offset(box.lo[0], y, z, g) * st;
      float* gr = grid.re() + at;
      float* gi = grid.im() + at;
      if (st == 2 && gi == gr + 1) {
        std::memcpy(gr, cells, static_cast<std::size_t>(2 * n) * sizeof(float));
      } else {
        for (std::int32_t x = 0; x < n; ++x) {
          gr[x * st] = cells[2 * x];
          gi[x * st] = cells[2 * x + 1];
        }
      }
    }
}

}  // namespace kbgrid::detail
