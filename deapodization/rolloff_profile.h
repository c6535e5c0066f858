#pragma once

#include <cstdint>

namespace kbgrid {

// The kernel's roll-off along one axis of n cells: at the cell centres
// x = (i + 0.5) / n - 0.5 it writes sin(sqrt(h)) / sqrt(h) with
// h = pi^2 W^2 x^2 - beta^2, written with sinh where h <= 0. Writes all n
// values, reads none; nothing for n <= 0.
void rolloff_profile(double* profile, std::int32_t n, double width, double beta);

}  // namespace kbgrid
