#pragma once

// The one-call form of gridding, kept beside the plan for callers that grid
// once: the same bits as Gridder::spread.

#include <cstdint>

#include "gridding/detail/axis_footprint.h"
#include "kbgrid/complex.h"
#include "kbgrid/geometry.h"

namespace kbgrid {

using detail::grid_linear_index;
using detail::to_grid_units;

// Spreads sample_count samples onto the nx*ny*nz grid:
//
//   G[c] = sum_p  T(dx) T(dy) T(dz) * S[p]     over cells c with every |c - g_p| < W/2
//
// where g_p is the sample's grid position (to_grid_units of coords[3p..3p+2]),
// T the tabulated kernel read at the far edge of each distance's bin, and the
// sum runs in increasing sample order. The kernel is cut off at the grid's
// faces. When `normalise` is set, each cell whose weight sum A[c] is non-zero
// is then divided by it. Every cell of the grid is written (so a zero-filled
// grid gives the same result as any other); a grid with a size <= 0 has no
// cells and is left alone. Inputs are only read.
//
// Returns false, with the grid left untouched, when scratch memory cannot be
// obtained (or for more samples than one plan takes); true otherwise.
[[nodiscard]] bool grid_samples(ConstSplitComplex samples, const double* coords,
                                std::uint64_t sample_count, const GridGeometry& geometry,
                                double width, double beta, bool normalise, SplitComplex grid);

}  // namespace kbgrid
