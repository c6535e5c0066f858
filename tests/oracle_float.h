#pragma once

// The single precision gridding written out literally from kbgrid/gridder.h:
// each coordinate widened to double and placed on the grid in double, the
// cells picked in double as for the double plan, the sample's offset from
// the first of them on each axis in table bins, rounded to the plan's fixed
// point, each cell's table bin from that offset in integers, and then
// everything in float: the table values rounded to float, the weight (T(dy) * T(dx)) * T(dz) and every sum and division
// rounded to float as written. The yardstick that a float plan must match
// bit for bit.

#include <cstdint>
#include <vector>

#include "kbgrid/geometry.h"
#include "kbgrid/gridder.h"

namespace kbgrid::oracle {

struct GridResultF {
  std::vector<float> re, im;
};

// x rounded to the nearest integer, halves away from zero, as C's llround
// is specified (some C libraries' llround is not: MinGW-w64's takes
// 0.49999999999999994 to 1), from trunc and one exact subtraction; a NaN,
// an infinity or a value beyond the 64-bit range gives INT64_MIN, as glibc's
// llround does on x86-64.
std::int64_t round_half_away(double x);

// The 10000 kernel values of kernel_table, each rounded to float.
std::vector<float> kernel_table_float(double width, double beta);

// As grid_samples (or grid_samples_periodic), in float: samples in order,
// each one's positions z outermost and x innermost (a cell reached through
// several periodic positions takes them in that order), then the divisions
// by the weight sums.
GridResultF grid_samples_float(const std::vector<float>& sample_re, const std::vector<float>& sample_im,
                               const std::vector<float>& coords, const GridGeometry& geometry,
                               double width, double beta, bool normalise, Boundary boundary = Boundary::cut);

// As interpolate_samples (or interpolate_samples_periodic), in float: z
// outermost, x innermost, from +0.0.
GridResultF interpolate_samples_float(const std::vector<float>& grid_re, const std::vector<float>& grid_im,
                                      const std::vector<float>& coords, const GridGeometry& geometry,
                                      double width, double beta, Boundary boundary = Boundary::cut);

}  // namespace kbgrid::oracle
