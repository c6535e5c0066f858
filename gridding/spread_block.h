#pragma once

#include <cstdint>

namespace kbgrid {

// The cells one sample reaches inside one block of the grid (or of a copy of
// it): a box of nx * ny * nz cells whose corner cell is re[0] / im[0] /
// weight[0], rows of x contiguous, y and z steps in cells. weight is null
// when the weights are not kept.
struct CellBlock {
  double* re;
  double* im;
  double* weight;
  std::int64_t step_y, step_z;
};

// Adds w * (sr + i si) to every cell of the box, w = (fy[y] * fx[x]) * fz[z]
// (y times x first, then z, as in the literal loop), and w to its weight when
// weights are kept. xy is scratch for nx * ny products.
void spread_block(const double* fx, std::int32_t nx, const double* fy, std::int32_t ny,
                  const double* fz, std::int32_t nz, double sr, double si, double* xy,
                  const CellBlock& block);

}  // namespace kbgrid
