#pragma once

// Runs the plan with internal tuning, for the comparisons with the oracle.

#include <gtest/gtest.h>

#include <vector>

#include "gridding/detail/gridder_state.h"
#include "kbgrid/gridder.h"
#include "oracle.h"

namespace kbgrid::testing {

template <typename Real>
BasicGridder<Real> make_plan(const std::vector<Real>& coords, const GridGeometry& geometry, const Kernel& kernel,
                             const detail::SpreadTuning& tuning, int threads) {
  BasicGridder<Real> plan;
  GridderOptions options;
  options.threads = threads;
  const Status st = detail::GridderAccess::create(geometry, kernel, coords.data(), coords.size() / 3,
                                                  options, tuning, plan);
  EXPECT_TRUE(st.ok()) << st.what;
  return plan;
}

// The grid, pre-filled with garbage that the spreading must overwrite.
inline oracle::GridResult spread_with(const std::vector<double>& re, const std::vector<double>& im,
                                      const std::vector<double>& coords, const GridGeometry& geometry,
                                      const Kernel& kernel, bool normalise,
                                      const detail::SpreadTuning& tuning, int threads) {
  const Gridder plan = make_plan(coords, geometry, kernel, tuning, threads);
  const std::size_t cells = cell_count(geometry.size());
  oracle::GridResult out{std::vector<double>(cells, -0.0), std::vector<double>(cells, 7.5)};
  const Status st = plan.spread(ConstComplexSpan::planes(re.data(), im.data(), re.size()),
                                ComplexSpan::planes(out.re.data(), out.im.data(), out.re.size()),
                                normalise ? Normalisation::by_weight : Normalisation::none);
  EXPECT_TRUE(st.ok()) << st.what;
  return out;
}

}  // namespace kbgrid::testing
