#pragma once

#include <cstdint>

#include "kbgrid/complex.h"
#include "kbgrid/geometry.h"
#include "kbgrid/kernel.h"
#include "kbgrid/status.h"

namespace kbgrid {

// The kernel's roll-off along one axis of n cells: at the cell centres
// x = (i + 0.5) / n - 0.5 it writes sin(sqrt(h)) / sqrt(h) with
// h = pi^2 W^2 x^2 - beta^2, written with sinh where h <= 0. Writes all n
// values, reads none; nothing for n <= 0.
//
// Each operation is rounded on its own, in this order: a = (W * pi^2) * W
// (pi^2 the double 9.869604401089358), b2 = beta * beta, r = 1.0 / n; per
// cell x = ((i + 0.5) * r) - 0.5 (the reciprocal, never a division by n),
// h = ((a * x) * x) - b2; where h > 0, s = sqrt(h) and the value is
// sin(s) / s; elsewhere l = sqrt(-h) and the value is
// ((exp(l) - exp(-l)) * 0.5) / l.
void rolloff_profile(double* profile, std::int32_t n, double width, double beta);

struct DeapodizeOptions {
  // Worker threads: 1 runs on the calling thread, 0 uses every CPU the
  // process may run on. Results are the same bits for any count.
  int threads = 1;
};

// Divides each cell (i, j, k) of the column-major image by its roll-off
// v = (px[i] * py[j]) * pz[k] and multiplies by m, the largest non-NaN |v|
// over the grid (+0.0 if none is positive):  out = (in / v) * m, the division
// rounded before the product. image is only read (real images: imaginary part
// zero); out receives every cell and must not overlap image. Both views must
// hold at least nx * ny * nz values (invalid_argument, naming the view,
// otherwise); only their first nx * ny * nz are used. Refused as well: a
// negative size, more than kMaxGridCells cells, or a stride that puts the
// last cell 2^60 doubles or more past the first.
[[nodiscard]] Status deapodize(ConstComplexSpan image, ComplexSpan out, GridSize size,
                               const Kernel& kernel, const DeapodizeOptions& options = {});

// m of deapodize for this grid and kernel.
double rolloff_scale(GridSize size, const Kernel& kernel);

}  // namespace kbgrid
