#pragma once

#include <cstdint>

#include "nufft/plan.h"

namespace kbgrid::nufft {

// One tile's worth of work for the inner loops: its points, the kernel, and
// the block of cells the points reach: sub points at the block's first cell
// in an array of dims[0] x dims[1] x .. cells (complex interleaved), either a
// subgrid of the tile's own (zeroed first when `zero`) or the grid itself.
template <typename Real>
struct TileJob {
  const Point<Real>* points;
  std::uint64_t first, last;
  const Real* coef;  // PlanState::coef
  int degree, width, lanes;
  Real* sub;
  std::int64_t dims[3];
  bool zero;
  const Real* samples;  // spreading: the caller's samples, interleaved
  Real* out;            // interpolation: the caller's samples, interleaved
};

// Cells a point's row is worked in: its width rounded up to whole 256-bit
// vectors of complex values (2 cells of double, 4 of float). The cells past
// the width get weight +0.0.
template <typename Real>
constexpr int row_cells(int width) {
  return sizeof(Real) == sizeof(double) ? (width + 1) / 2 * 2 : (width + 3) / 4 * 4;
}

// The inner loops, for the instruction set this processor has.
void spread_tile(const TileJob<double>& job);
void interpolate_tile(const TileJob<double>& job);
void spread_tile(const TileJob<float>& job);
void interpolate_tile(const TileJob<float>& job);

}  // namespace kbgrid::nufft
