#pragma once

#include <cstdint>

#include "common/split_complex.h"

namespace kbgrid {

// Sizes and k-space extents of the grid, per axis. Coordinates from -s to +s
// span the n cells of an axis, so one cell is 2s/n wide in k-space units.
struct GridGeometry {
  std::int32_t nx, ny, nz;
  double sx, sy, sz;
};

// 1-based grid position of k-space coordinate c on an axis of n cells and
// extent s: ((c / (2s)) * n + n div 2) + 0.5. For even n, c = 0 lies halfway
// between cells n/2 and n/2 + 1.
double to_grid_units(double c, std::int32_t n, double s);

// Column-major offset of the 1-based cell (ix, iy, iz), x fastest.
inline std::int64_t grid_linear_index(std::int32_t ix, std::int32_t iy, std::int32_t iz,
                                      std::int32_t nx, std::int32_t ny) {
  return (std::int64_t{ix} - 1) + std::int64_t{nx} * (iy - 1) + std::int64_t{nx} * ny * (iz - 1);
}

// Spreads sample_count samples onto the zero-filled nx*ny*nz grid:
//
//   G[c] = sum_p  T(dx) T(dy) T(dz) * S[p]     over cells c with every |c - g_p| < W/2
//
// where g_p is the sample's grid position (to_grid_units of coords[3p..3p+2]),
// T the tabulated kernel read at the far edge of each distance's bin, and the
// sum runs in increasing sample order. The kernel is cut off at the grid's
// faces. When `normalise` is set, each cell whose weight sum A[c] is non-zero
// is then divided by it. Inputs are only read.
//
// Returns false, with the grid left untouched, when scratch memory cannot be
// obtained; true otherwise.
[[nodiscard]] bool grid_samples(ConstSplitComplex samples, const double* coords,
                                std::uint64_t sample_count, const GridGeometry& geometry,
                                double width, double beta, bool normalise, SplitComplex grid);

}  // namespace kbgrid
