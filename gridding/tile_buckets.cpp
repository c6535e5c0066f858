/*
 * Cuts the grid into tiles and lists a run of samples under each tile they reach, by counting
 * sort. A first pass stores grid positions and counts entries per tile, a running sum turns the
 * counts into offsets, and a second pass writes the entries. Both passes derive tile spans from
 * the same stored positions, so counts and writes agree.
 */
#include "gridding/tile_buckets.h"

#include <algorithm>
#include <cstring>

#include "gridding/axis_footprint.h"

namespace kbgrid {
namespace {

// Tiles reached by the candidate cells of a sample, per axis, inclusive.
struct TileSpan {
  std::int64_t lo[3], hi[3];
  std::uint64_t tiles() const {
    return static_cast<std::uint64_t>(hi[0] - lo[0] + 1) * static_cast<std::uint64_t>(hi[1] - lo[1] + 1) *
           static_cast<std::uint64_t>(hi[2] - lo[2] + 1);
  }
};

bool tile_span(const double* pos, const GridGeometry& g, double hw, const TileLayout& layout,
               TileSpan& span) {
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const std::int32_t t[3] = {layout.tx, layout.ty, layout.tz};
  for (int a = 0; a < 3; ++a) {
    std::int32_t lo, hi;
    if (!candidate_range(pos[a], hw, n[a], lo, hi)) return false;
    // Cells are 1-based and tiles 0-based: with tiles of 8, cells 8 to 9 give tiles 0 to 1.
    span.lo[a] = (lo - 1) / t[a];
    span.hi[a] = (hi - 1) / t[a];
  }
  return true;
}

template <typename Visit>
void for_each_tile(const TileSpan& s, const TileLayout& layout, Visit visit) {
  for (std::int64_t c = s.lo[2]; c <= s.hi[2]; ++c)
    for (std::int64_t b = s.lo[1]; b <= s.hi[1]; ++b)
      for (std::int64_t a = s.lo[0]; a <= s.hi[0]; ++a)
        visit(a + layout.count_x * (b + layout.count_y * c));
}

}  // namespace

TileLayout make_tile_layout(const GridGeometry& g, std::int32_t tx, std::int32_t ty, std::int32_t tz) {
  TileLayout l;
  l.tx = std::clamp(tx, 1, g.nx);
  l.ty = std::clamp(ty, 1, g.ny);
  l.tz = std::clamp(tz, 1, g.nz);
  // Rounds up so that a partial tile covers the far face: 10 cells in tiles of 4 give 13 / 4 = 3.
  // The sum is 64-bit, so it cannot overflow for large grids.
  l.count_x = (std::int64_t{g.nx} + l.tx - 1) / l.tx;
  l.count_y = (std::int64_t{g.ny} + l.ty - 1) / l.ty;
  l.count_z = (std::int64_t{g.nz} + l.tz - 1) / l.tz;
  return l;
}

double max_tiles_per_sample(const TileLayout& layout, double hw) {
  // A candidate range spans at most 2 hw + 1 cells, give or take rounding.
  const double cells = 2.0 * hw + 2.0;
  // With hw 2 and tiles of 4 this is 6 / 4 + 3 = 4.5, capped at the axis's tile count.
  const auto axis = [&](std::int32_t t, std::int64_t count) {
    return std::clamp(cells / t + 3.0, 1.0, static_cast<double>(count));
  };
  return axis(layout.tx, layout.count_x) * axis(layout.ty, layout.count_y) *
         axis(layout.tz, layout.count_z);
}

std::uint64_t bucket_samples(const double* coords, std::uint64_t first, std::uint64_t count,
                             const GridGeometry& g, double hw, const TileLayout& layout,
                             std::uint64_t* ends, std::uint32_t* entries, std::uint64_t capacity,
                             double* positions, std::uint64_t max_samples) {
  const std::int64_t tiles = layout.tiles();
  std::memset(ends, 0, static_cast<std::size_t>(tiles) * sizeof *ends);
  const std::uint64_t last =
      first + std::min({count - first, std::uint64_t{UINT32_MAX}, std::max<std::uint64_t>(max_samples, 1)});

  std::uint64_t used = 0, end = first;
  TileSpan span;
  for (; end < last; ++end) {
    double* pos = positions + 3 * (end - first);
    sample_position(coords, end, g, pos);
    // A sample without candidate cells on some axis gets no entries but still counts as taken.
    if (!tile_span(pos, g, hw, layout, span)) continue;
    const std::uint64_t n = span.tiles();
    // Stops before any of this sample is counted, leaving it whole for the next call. As used
    // never exceeds capacity, the subtraction cannot wrap.
    if (n > capacity - used) break;
    used += n;
    for_each_tile(span, layout, [&](std::int64_t t) { ++ends[t]; });
  }
  // Counts to starting offsets; filling moves each to the tile's end.
  std::uint64_t start = 0;
  // Counts 2, 0, 3 become starts 0, 2, 2, and filling advances them to ends 2, 2, 5.
  for (std::int64_t t = 0; t < tiles; ++t) {
    const std::uint64_t n = ends[t];
    ends[t] = start;
    start += n;
  }
  for (std::uint64_t p = first; p < end; ++p) {
    if (!tile_span(positions + 3 * (p - first), g, hw, layout, span)) continue;
    const auto offset = static_cast<std::uint32_t>(p - first);
    for_each_tile(span, layout, [&](std::int64_t t) { entries[ends[t]++] = offset; });
  }
  return end;
}

}  // namespace kbgrid
