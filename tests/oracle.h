#pragma once

// Plain, literal implementations of the gridding and the deapodization, kept
// only as the yardstick that every production path must match bit for bit.
// They share no code with the library: the kernel table, the grid positions
// and the roll-off profiles are written out here again from the formulas the
// public headers state, in the order of operations stated there.

#include <cstdint>
#include <vector>

#include "kbgrid/geometry.h"

namespace kbgrid::oracle {

struct GridResult {
  std::vector<double> re, im;
};

// The 10000 tabulated kernel values (kbgrid/kernel.h, build_kernel_table).
std::vector<double> kernel_table(double width, double beta);

// The 1-based grid position of coordinate c on an axis of n cells and
// extent s (kbgrid/gridder.h).
double grid_position(double c, std::int32_t n, double s);

// The roll-off along an axis of n cells (kbgrid/deapodize.h, rolloff_profile).
std::vector<double> rolloff(std::int32_t n, double width, double beta);

// x outermost, z innermost, one division and floor per axis per contribution.
GridResult grid_samples(const std::vector<double>& sample_re, const std::vector<double>& sample_im,
                        const std::vector<double>& coords, const GridGeometry& geometry,
                        double width, double beta, bool normalise);

// Interpolation from the grid: for each sample, z outermost and x innermost
// (storage order), S[p] = S[p] + ((T(dy) * T(dx)) * T(dz)) * G[c] from +0.0.
GridResult interpolate_samples(const std::vector<double>& grid_re, const std::vector<double>& grid_im,
                               const std::vector<double>& coords, const GridGeometry& geometry,
                               double width, double beta);

// The same two with the kernel wrapped around the faces (Boundary::periodic):
// per axis every integer position j with |j - g| < hw (the difference rounded
// once), in ascending order, lands on cell ((j - 1) mod n) + 1. Spreading
// loops over the sample's positions z outermost and x innermost and adds
// each into its cell, so one cell reached through several positions adds
// them in that order; interpolation sums in the same order.
// One axis of a periodic sample at grid position g: each position j that
// passes, ascending, as its 0-based cell and its table entry.
struct Position {
  std::int64_t cell;
  std::size_t bin;
};
std::vector<Position> periodic_positions(double g, std::int32_t n, double hw, double step);

GridResult grid_samples_periodic(const std::vector<double>& sample_re, const std::vector<double>& sample_im,
                                 const std::vector<double>& coords, const GridGeometry& geometry,
                                 double width, double beta, bool normalise);
GridResult interpolate_samples_periodic(const std::vector<double>& grid_re, const std::vector<double>& grid_im,
                                        const std::vector<double>& coords, const GridGeometry& geometry,
                                        double width, double beta);

// Two passes: divide every cell (i outermost, k innermost), then scale by m.
GridResult deapodize_volume(const std::vector<double>& in_re, const std::vector<double>& in_im,
                            std::int32_t nx, std::int32_t ny, std::int32_t nz, double width,
                            double beta);

}  // namespace kbgrid::oracle
