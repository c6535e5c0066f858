#pragma once

#include <cstdint>

namespace kbgrid {

// The largest |(px[i] * py[j]) * pz[k]| over all i, j, k whose product is not
// NaN, or +0.0 when none exceeds 0, found from the three profiles alone.
double largest_rolloff_product(const double* px, std::int32_t nx, const double* py,
                               std::int32_t ny, const double* pz, std::int32_t nz);

}  // namespace kbgrid
