#pragma once

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KBGRID_HAVE_AVX2_DISPATCH 1
#else
#define KBGRID_HAVE_AVX2_DISPATCH 0
#endif

namespace kbgrid::detail {

// The cells one sample reaches inside one block of the grid (or of a copy of
// it): a box whose corner cell is re[0] / im[0] / weight[0], rows of x
// contiguous, y and z steps in cells. weight is null when the weights are not
// kept.
struct CellBlock {
  double* re;
  double* im;
  double* weight;
  std::int64_t step_y, step_z;
};

// Cells per group that the padded form works on; rows of a tile copy start
// at and extend to whole groups.
inline constexpr std::int32_t kLaneGroup = 4;

// Adds w * (sr + i si) to every cell of the nx * ny * nz box at `block`,
// w = (fy[y] * fx[x]) * fz[z] (y times x first, then z, as in the literal
// loop), and w to its weight when weights are kept. xy is scratch for
// nx * ny products.
void spread_block(const double* fx, std::int32_t nx, const double* fy, std::int32_t ny,
                  const double* fz, std::int32_t nz, double sr, double si, double* xy,
                  const CellBlock& block);

// The same sums on whole lane groups: the block starts `lead` cells before
// the box, rows run over `width` cells (a multiple of kLaneGroup) and the
// cells outside the box receive w = +-0. That leaves them unchanged, because
// a cell reached only by sums from +0.0 never holds -0.0, provided sr, si and
// every fy and fz are finite: the caller checks that. xy is scratch for
// width * (ny + 1). With avx2 set (only where cpu_has_avx2()) the loop runs
// in 256-bit registers; lane-wise the operations are the same.
void spread_block_padded(const double* fx, std::int32_t nx, std::int32_t lead, std::int32_t width,
                         const double* fy, std::int32_t ny, const double* fz, std::int32_t nz,
                         double sr, double si, double* xy, const CellBlock& block, bool avx2);

// Whether this processor runs the AVX2 form (x86-64 builds with GCC or Clang
// carry it; elsewhere the portable form is all there is).
bool cpu_has_avx2();

}  // namespace kbgrid::detail
