#pragma once

#include <cstdint>

#include "common/split_complex.h"
#include "gridding/grid_engine.h"

namespace kbgrid {

// How the samples are spread: tile by tile over boxes of tile_x * tile_y *
// tile_z cells. Each tile is filled in a private copy small enough to stay in
// cache and copied back (copy_tiles), or worked on in the grid itself.
// Either way each cell sees its samples in increasing order.
struct SpreadPlan {
  std::int32_t tile_x, tile_y, tile_z;
  bool copy_tiles;
  std::uint64_t chunk_entries;  // bucket entries held at a time
  bool allow_avx2;              // use AVX2 where the processor has it
};

SpreadPlan default_spread_plan(const GridGeometry& geometry);

// grid_samples with the plan given: the kernel table is built here, the
// weights are kept only when normalising. Returns false, grid untouched, when
// scratch cannot be obtained.
[[nodiscard]] bool grid_samples_planned(ConstSplitComplex samples, const double* coords,
                                        std::uint64_t sample_count, const GridGeometry& geometry,
                                        double width, double beta, bool normalise,
                                        SplitComplex grid, const SpreadPlan& plan);

}  // namespace kbgrid
