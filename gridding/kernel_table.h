#pragma once

#include <cstdint>

#include "kbgrid/kernel.h"

namespace kbgrid::detail {

// One tabulated kernel with what reading it takes: the half-width hw = W/2
// (in cells) and the bin width step = hw / (kKernelTableSize - 1). A distance
// d < hw reads values[index(d)], the kernel at the far edge of d's bin.
struct KernelTable {
  double values[kKernelTableSize];
  double half_width;
  double step;

  // floor(d / step) for 0 <= d < hw. The quotient lies in 0..9999.x, where
  // truncation is the floor (and spares a library call per contribution),
  // except for 0/0 when the step underflows to zero for a vanishingly small
  // kernel: distance 0 belongs to the first bin.
  std::int32_t index(double distance) const {
    const double q = distance / step;
    return q >= 0.0 ? static_cast<std::int32_t>(q) : 0;
  }
  double at(double distance) const { return values[index(distance)]; }
};

// Fills `table` for the kernel: build_kernel_table over every entry, hw and
// step as above.
void fill_kernel_table(KernelTable& table, const Kernel& kernel);

}  // namespace kbgrid::detail
