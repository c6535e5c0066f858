#pragma once

#include <cstdint>

#include "nufft/plan.h"

namespace kbgrid::nufft {

// One tile's worth of work for the inner loops: its points, the kernel, and
// the block of cells the points reach: sub points at the block's first cell
// in an array of dims[0] x dims[1] x .. cells (complex interleaved), either a
// subgrid of the tile's own (zeroed first when `zero`) or the grid itself.
struct TileJob {
  const Point* points;
  std::uint64_t first, last;
  const double* coef;
  int degree, width, lanes;
  double* sub;
  std::int64_t dims[3];
  bool zero;
  const double* samples;  // spreading: the caller's samples, interleaved
  double* out;            // interpolation: the caller's samples, interleaved
};

// The inner loops, for the instruction set this processor has.
void spread_tile(const TileJob& job);
void interpolate_tile(const TileJob& job);

}  // namespace kbgrid::nufft
