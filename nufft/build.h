#pragma once

#include <cstdint>

#include "kbgrid/nufft.h"
#include "nufft/plan.h"

namespace kbgrid::nufft {

// Checks the arguments of Nufft::create and builds the plan into s.
template <typename Real>
Status build_plan(const ImageSize& size, const Real* coords, std::uint64_t count, const NufftOptions& options,
                  PlanState<Real>& s);

}  // namespace kbgrid::nufft
