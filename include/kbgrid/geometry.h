#pragma once

#include <cstdint>

namespace kbgrid {

// Cells per axis of a grid stored column-major, x fastest.
struct GridSize {
  std::int32_t nx = 0, ny = 0, nz = 0;
};

// Sizes and k-space extents of the grid, per axis. Coordinates from -s to +s
// span the n cells of an axis, so one cell is 2s/n wide in k-space units, and
// k = 0 lies at the centre of the grid (between the two middle cells of an
// even axis).
struct GridGeometry {
  std::int32_t nx, ny, nz;
  double sx, sy, sz;

  GridSize size() const { return {nx, ny, nz}; }
};

// The largest grid any call takes: 2^59 cells, so that every offset into a
// plane of it, even at stride 2 (interleaved complex), stays below 2^60
// doubles, 2^63 bytes. Calls refuse larger grids with invalid_argument.
inline constexpr std::uint64_t kMaxGridCells = std::uint64_t{1} << 59;

// What cell_count gives for a grid of more than kMaxGridCells cells.
inline constexpr std::uint64_t kTooManyCells = UINT64_MAX;

// nx * ny * nz, or 0 when any size is not positive. The product never wraps:
// one above kMaxGridCells (a grid no call takes; the sizes allow up to 2^93)
// comes back as kTooManyCells, so that comparing with kMaxGridCells, or
// asking for that much memory, refuses it.
inline std::uint64_t cell_count(GridSize s) {
  if (s.nx <= 0 || s.ny <= 0 || s.nz <= 0) return 0;
  // Each factor is below 2^31, so the first product cannot wrap.
  const std::uint64_t xy = static_cast<std::uint64_t>(s.nx) * static_cast<std::uint64_t>(s.ny);
  const auto z = static_cast<std::uint64_t>(s.nz);
  return xy > kMaxGridCells / z ? kTooManyCells : xy * z;
}

}  // namespace kbgrid
