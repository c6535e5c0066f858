#pragma once

#include <cstdint>

namespace kbgrid {

// Number of tabulated kernel values. Entry k holds the kernel at the far edge
// of its distance bin, u = (k + 1) / (kKernelTableSize - 1) half-widths.
inline constexpr std::int32_t kKernelTableSize = 10000;

// Storage for one tabulated kernel.
using KernelTable = double[kKernelTableSize];

// Tabulates the 1-D Kaiser-Bessel kernel I0(beta * sqrt(1 - u^2)) / width
// (1 / width outside the support) into table[0 .. count-1]. With count <= 0
// nothing is written. Non-finite width or beta flow through unclamped.
void build_kernel_table(double* table, double width, double beta, std::int32_t count);

}  // namespace kbgrid
