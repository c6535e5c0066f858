#pragma once

#include <cstdint>

namespace kbgrid {

// The separable Kaiser-Bessel kernel: along each axis, at distance d (in
// cells) from a sample, K(d) = I0(beta * sqrt(1 - (2d / width)^2)) / width for
// d < width / 2 and 0 beyond.
struct Kernel {
  double width;  // W, the support in grid cells
  double beta;   // shape; kb_beta(W, oversampling) gives the usual choice
};

// Number of tabulated kernel values. Entry k holds the kernel at the far edge
// of its distance bin, u = (k + 1) / (kKernelTableSize - 1) half-widths.
inline constexpr std::int32_t kKernelTableSize = 10000;

// Tabulates I0(beta * sqrt(1 - u^2)) / width (1 / width outside the support)
// into table[0 .. count-1]. With count <= 0 nothing is written. Non-finite
// width or beta flow through unclamped.
void build_kernel_table(double* table, double width, double beta, std::int32_t count);

}  // namespace kbgrid
