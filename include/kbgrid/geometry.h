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

// nx * ny * nz, or 0 when any size is not positive.
inline std::uint64_t cell_count(GridSize s) {
  if (s.nx <= 0 || s.ny <= 0 || s.nz <= 0) return 0;
  return static_cast<std::uint64_t>(s.nx) * static_cast<std::uint64_t>(s.ny) *
         static_cast<std::uint64_t>(s.nz);
}

}  // namespace kbgrid
