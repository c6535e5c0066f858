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
//
// Every operation is rounded on its own, in this order: step = width / m
// with m = 2 * count - 2 (as a 32-bit integer); per entry k,
// u = (((k + 1) * 2.0) * step) / width, t = 1.0 - pow(u, 2.0) (the C
// library's pow); unless t > 0.0 the entry is 1.0 / width. Otherwise
// x = sqrt(t) * beta and a = |x|. Where 3.75 > a, y = x / 3.75, y = y * y and
// the entry is P1(y) / width; else q = 3.75 / a, e = exp(a) / sqrt(a) and the
// entry is (e * P2(q)) / width. P1 and P2 are the polynomials of Abramowitz &
// Stegun 9.8.1 and 9.8.2 (their printed coefficients, each the nearest
// double), in Horner form from the highest power down, the negative
// coefficients of 9.8.2 subtracted.
void build_kernel_table(double* table, double width, double beta, std::int32_t count);

}  // namespace kbgrid
