#pragma once

#include <cstdint>

#include "gridding/grid_engine.h"

namespace kbgrid {

// The grid cut into boxes of tx * ty * tz cells (smaller at the far faces),
// tile (a, b, c) holding cells a*tx+1 .. (a+1)*tx on x, and so on.
struct TileLayout {
  std::int32_t tx, ty, tz;
  std::int64_t count_x, count_y, count_z;
  std::int64_t tiles() const { return count_x * count_y * count_z; }
};

// Sizes of at least one cell and at most the grid's extent; the grid must
// have cells on every axis.
TileLayout make_tile_layout(const GridGeometry& geometry, std::int32_t tx, std::int32_t ty,
                            std::int32_t tz);

// Grid position of sample p on each axis.
inline void sample_position(const double* coords, std::uint64_t p, const GridGeometry& g,
                            double pos[3]) {
  pos[0] = to_grid_units(coords[3 * p], g.nx, g.sx);
  pos[1] = to_grid_units(coords[3 * p + 1], g.ny, g.sy);
  pos[2] = to_grid_units(coords[3 * p + 2], g.nz, g.sz);
}

// Upper bound on the tiles one sample's candidate cells can reach.
double max_tiles_per_sample(const TileLayout& layout, double hw);

// Groups samples first, first + 1, ... by the tiles their candidate cells
// reach, stopping before the entry count would pass `capacity` (at least
// max_tiles_per_sample), the samples taken would pass `max_samples` (at least
// 1) or the offsets would overflow 32 bits. The grid positions of the samples
// taken go to positions[3 (p - first) ..], for the tile visits to reuse. Within a tile
// the entries (sample - first) ascend, so each cell still sees its samples in
// increasing order. Tile t owns entries [t ? ends[t-1] : 0, ends[t]).
// Returns one past the last sample taken.
std::uint64_t bucket_samples(const double* coords, std::uint64_t first, std::uint64_t count,
                             const GridGeometry& geometry, double hw, const TileLayout& layout,
                             std::uint64_t* ends, std::uint32_t* entries, std::uint64_t capacity,
                             double* positions, std::uint64_t max_samples);

}  // namespace kbgrid
