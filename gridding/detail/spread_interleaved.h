#pragma once

// Spreading into a float tile copy whose cells hold their real and imaginary
// parts side by side (cell c at values[2c], values[2c + 1]) and whose weights,
// when kept, lie in a plane of their own. One 256-bit register then holds four
// whole cells, so a row of a W <= 8 kernel takes one or two registers where
// separate planes would take twice as many. The operations per cell are those
// of spread_block: w = (y[j] * x[i]) * z[k], re += w * value.re, weight += w,
// im += w * value.im, each rounded to float.

#include <cstdint>

#include "gridding/detail/spread_block.h"

namespace kbgrid::detail {

// The cells a sample reaches in the copy: `values` at its corner cell, rows
// of x contiguous, y and z steps in cells; weight (or null) likewise.
struct InterleavedBlock {
  float* values;
  float* weight;
  std::int64_t step_y, step_z;
};

// Cells past the end of the copy that the register form may touch (adding
// +-0 to them, which leaves them as they are): a copy holds this many more
// cells than its box, in each plane.
inline constexpr std::int32_t kInterleavedSlack = 8;

// The sums for the box of f.nx * f.ny * f.nz cells at `block`. With `padded`
// (the value and every y and z factor finite: the caller checks) and the AVX2
// form, rows of up to eight cells go through whole registers whose lanes past
// the row add w = +-0 to the cells that follow (a cell reached only by sums
// from +0.0 never holds -0.0, so they keep their bits); elsewhere one cell at
// a time. The register form reads eight x factors from f.x whatever f.nx:
// the room behind f.x must hold them.
void spread_block_interleaved(const BoxFactors<float>& f, SampleValue<float> value, const InterleavedBlock& block,
                              bool padded, VectorForm form);

// A stretch of a tile's visits for spread_visits_interleaved_avx2: the
// compact footprints at positions[0..count) of the plan's order, the
// positions readable up to positions[ahead) for prefetching; the values
// values[k] of the k-th visit, or with by_position values[positions[k]]; the
// tile's cells lo..hi on each axis (1-based) held in `copy`, an interleaved
// tile copy whose corner cell is (lo[0], lo[1], lo[2]) and past whose planes
// lie kInterleavedSlack cells.
struct InterleavedVisits {
  const std::uint32_t* positions;
  const SampleValue<float>* values;
  bool by_position;
  std::uint64_t count, ahead;
  std::int32_t lo[3], hi[3];
  InterleavedBlock copy;
};

// The visits' rows in the AVX2 register form of spread_block_interleaved,
// clipped to the tile, each visit's factors read from `table` (the float
// plan's kernel values, all finite) through the entries its compact
// footprint gives, until a visit whose value is not finite: the number of
// visits done (count when all). Every run must hold at most eight cells
// (the footprints' capacity on each axis): the entries of eight cells are
// formed side by side. The footprints are those of a float plan
// (GridderState::footprints; declared in gridder_state.h, which this leaves
// out). Only where cpu_has_avx2().
struct Footprints;
std::uint64_t spread_visits_interleaved_avx2(const float* table, const Footprints& f, const InterleavedVisits& v);

}  // namespace kbgrid::detail
