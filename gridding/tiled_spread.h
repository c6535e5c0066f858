#pragma once

#include <cstdint>

#include "common/split_complex.h"
#include "gridding/grid_engine.h"
#include "gridding/spread_plan.h"

namespace kbgrid {

// Spreading without normalisation: adds every sample's contributions to the
// grid, and their weights to `weights` unless it is null. The grid must have
// cells on every axis. Returns false, nothing touched, when scratch cannot be
// obtained.
[[nodiscard]] bool spread_tiled(ConstSplitComplex samples, const double* coords,
                                std::uint64_t sample_count, const GridGeometry& geometry,
                                const double* table, double hw, double step, SplitComplex grid,
                                double* weights, const SpreadPlan& plan);

}  // namespace kbgrid
