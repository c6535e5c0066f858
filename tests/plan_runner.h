#pragma once

// Runs the plan with internal tuning, for the comparisons with the oracle.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gridding/detail/gridder_state.h"
#include "kbgrid/gridder.h"
#include "oracle.h"

namespace kbgrid::testing {

// The tuning with the plan's order of samples forced, the trajectory's for
// even k and by tile for odd k, and its tiles placed around the grid's
// centre for k / 2 even, from the first cell for k / 2 odd: tables of cases
// run through all four.
inline detail::SpreadTuning with_order(detail::SpreadTuning tuning, std::uint64_t k) {
  tuning.order = k % 2 ? detail::SampleOrder::by_tile : detail::SampleOrder::trajectory;
  tuning.placement = k / 2 % 2 ? detail::TilePlacement::from_first_cell : detail::TilePlacement::around_centre;
  return tuning;
}

template <typename Real>
BasicGridder<Real> make_plan(const std::vector<Real>& coords, const GridGeometry& geometry, const Kernel& kernel,
                             const detail::SpreadTuning& tuning, int threads, Boundary boundary = Boundary::cut) {
  BasicGridder<Real> plan;
  GridderOptions options;
  options.threads = threads;
  options.boundary = boundary;
  const Status st = detail::GridderAccess::create(geometry, kernel, coords.data(), coords.size() / 3,
                                                  options, tuning, plan);
  EXPECT_TRUE(st.ok()) << st.what;
  return plan;
}

// The grid, pre-filled with garbage that the spreading must overwrite.
inline oracle::GridResult spread_with(const std::vector<double>& re, const std::vector<double>& im,
                                      const std::vector<double>& coords, const GridGeometry& geometry,
                                      const Kernel& kernel, bool normalise,
                                      const detail::SpreadTuning& tuning, int threads,
                                      Boundary boundary = Boundary::cut) {
  const Gridder plan = make_plan(coords, geometry, kernel, tuning, threads, boundary);
  const std::size_t cells = cell_count(geometry.size());
  oracle::GridResult out{std::vector<double>(cells, -0.0), std::vector<double>(cells, 7.5)};
  const Status st = plan.spread(ConstComplexSpan::planes(re.data(), im.data(), re.size()),
                                ComplexSpan::planes(out.re.data(), out.im.data(), out.re.size()),
                                normalise ? Normalisation::by_weight : Normalisation::none);
  EXPECT_TRUE(st.ok()) << st.what;
  return out;
}

// The oracle of either boundary.
inline oracle::GridResult oracle_spread(Boundary boundary, const std::vector<double>& re,
                                        const std::vector<double>& im, const std::vector<double>& coords,
                                        const GridGeometry& geometry, const Kernel& kernel, bool normalise) {
  return boundary == Boundary::periodic
             ? oracle::grid_samples_periodic(re, im, coords, geometry, kernel.width, kernel.beta, normalise)
             : oracle::grid_samples(re, im, coords, geometry, kernel.width, kernel.beta, normalise);
}
inline oracle::GridResult oracle_interpolate(Boundary boundary, const std::vector<double>& re,
                                             const std::vector<double>& im, const std::vector<double>& coords,
                                             const GridGeometry& geometry, const Kernel& kernel) {
  return boundary == Boundary::periodic
             ? oracle::interpolate_samples_periodic(re, im, coords, geometry, kernel.width, kernel.beta)
             : oracle::interpolate_samples(re, im, coords, geometry, kernel.width, kernel.beta);
}

// A periodic plan refuses kernels wider than this; the oracles would take
// ages on them anyway.
inline bool periodic_takes(const Kernel& kernel) {
  return !(std::isfinite(kernel.width) && kernel.width > Gridder::max_periodic_width);
}

}  // namespace kbgrid::testing
