#pragma once

// The plane-pair forms of deapodization, kept for the callers that hold
// separate planes: the same bits as kbgrid::deapodize.

#include <cstdint>

#include "common/strided_complex.h"
#include "kbgrid/deapodize.h"

namespace kbgrid {

// Divides each cell of the nx*ny*nz column-major image by its roll-off
// v = (px[i] * py[j]) * pz[k] and multiplies the result by m, the largest
// non-NaN |v| (+0.0 if none is positive):  out = (in / v) * m.
// The image is only read; out receives every cell and must not overlap it.
//
// Returns false, with out untouched, when the profiles cannot be obtained.
[[nodiscard]] bool deapodize_volume(ConstSplitComplex image, SplitComplex out, std::int32_t nx,
                                    std::int32_t ny, std::int32_t nz, double width, double beta);

// The same on strided views (interleaved complex data).
[[nodiscard]] bool deapodize_volume_strided(ConstStridedComplex image, StridedComplex out,
                                            std::int32_t nx, std::int32_t ny, std::int32_t nz,
                                            double width, double beta);

}  // namespace kbgrid
