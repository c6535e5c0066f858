/*
 * Adds one sample's separable kernel, scaled by its complex value, to a box of cells: the
 * y-times-x products are formed once in the caller's scratch, then reused for each z plane with
 * that plane's factor.
 */
#include "gridding/spread_block.h"

namespace kbgrid {
namespace {

// One row along x. Each lane is an independent cell, so the compiler may
// vectorise freely: the operations per cell are unchanged.
template <bool kWeights>
inline void spread_row(const double* __restrict xy, double fz, double sr, double si, std::int32_t n,
                       double* __restrict re, double* __restrict im, double* __restrict weight) {
  for (std::int32_t x = 0; x < n; ++x) {
    const double w = xy[x] * fz;
    re[x] = re[x] + w * sr;
    // Resolved at compile time, so the null weight pointer of the false form is never indexed.
    if constexpr (kWeights) weight[x] = weight[x] + w;
    im[x] = im[x] + w * si;
  }
}

template <bool kWeights>
void spread_box(const double* xy, std::int32_t nx, std::int32_t ny, const double* fz,
                std::int32_t nz, double sr, double si, const CellBlock& b) {
  for (std::int32_t z = 0; z < nz; ++z) {
    for (std::int32_t y = 0; y < ny; ++y) {
      // With step_y 8 and step_z 40, the row at y = 2, z = 1 starts at cell 56.
      const std::int64_t cell = y * b.step_y + z * b.step_z;
      spread_row<kWeights>(xy + std::int64_t{y} * nx, fz[z], sr, si, nx, b.re + cell, b.im + cell,
                           kWeights ? b.weight + cell : nullptr);
    }
  }
}

}  // namespace

void spread_block(const double* fx, std::int32_t nx, const double* fy, std::int32_t ny,
                  const double* fz, std::int32_t nz, double sr, double si, double* xy,
                  const CellBlock& block) {
  // Rows of xy are packed nx apart, whatever steps the block uses.
  for (std::int32_t y = 0; y < ny; ++y)
    for (std::int32_t x = 0; x < nx; ++x) xy[std::int64_t{y} * nx + x] = fy[y] * fx[x];
  if (block.weight)
    spread_box<true>(xy, nx, ny, fz, nz, sr, si, block);
  else
    spread_box<false>(xy, nx, ny, fz, nz, sr, si, block);
}

}  // namespace kbgrid
