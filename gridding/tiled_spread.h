#pragma once

#include <cstdint>

#include "common/split_complex.h"
#include "gridding/grid_engine.h"
#include "gridding/spread_plan.h"

namespace kbgrid {

// Adds every sample's contributions to the grid and, when normalising,
// divides each cell of non-zero weight by its weight. The weights live in the
// tile copies when all samples fit one bucketing chunk, in an accumulator the
// size of the grid otherwise. The grid must have cells on every axis. Returns
// false, nothing touched, when scratch cannot be obtained.
[[nodiscard]] bool spread_tiled(ConstSplitComplex samples, const double* coords,
                                std::uint64_t sample_count, const GridGeometry& geometry,
                                const double* table, double hw, double step, SplitComplex grid,
                                bool normalise, const SpreadPlan& plan);

}  // namespace kbgrid
