#pragma once

#include <cstdint>

#include "kbgrid/nufft.h"
#include "nufft/plan.h"

namespace kbgrid::nufft {

// Checks the arguments of Nufft::create and builds the plan into s.
Status build_plan(const ImageSize& size, const double* coords, std::uint64_t count, const NufftOptions& options,
                  PlanState& s);

}  // namespace kbgrid::nufft
