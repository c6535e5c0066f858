#include "gridding/tiled_spread.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/scratch.h"
#include "gridding/axis_footprint.h"
#include "gridding/spread_block.h"
#include "gridding/tile_buckets.h"

namespace kbgrid {
namespace {

template <typename T>
using Scratch = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Scratch<T> make_array(std::uint64_t count) {
  if (count > SIZE_MAX / sizeof(T)) return Scratch<T>();
  return Scratch<T>(static_cast<T*>(std::malloc((count ? count : 1) * sizeof(T))));
}

// One tile's cells: 1-based ranges lo..hi per axis.
struct TileBox {
  std::int32_t lo[3], hi[3];
  std::int32_t extent(int a) const { return hi[a] - lo[a] + 1; }
};

TileBox tile_box(std::int64_t t, const TileLayout& l, const GridGeometry& g) {
  const std::int64_t a = t % l.count_x, b = (t / l.count_x) % l.count_y, c = t / (l.count_x * l.count_y);
  TileBox box;
  const std::int64_t first[3] = {a * l.tx, b * l.ty, c * l.tz};
  const std::int32_t size[3] = {l.tx, l.ty, l.tz}, n[3] = {g.nx, g.ny, g.nz};
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = static_cast<std::int32_t>(first[k] + 1);
    box.hi[k] = static_cast<std::int32_t>(std::min<std::int64_t>(first[k] + size[k], n[k]));
  }
  return box;
}

// Moves a tile's cells between the grid and a contiguous copy, row by row.
void copy_rows(double* grid_plane, double* tile, const TileBox& box, const GridGeometry& g,
               bool to_tile) {
  const std::int64_t row_len = box.extent(0);
  double* t = tile;
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y, t += row_len) {
      double* row = grid_plane + grid_linear_index(box.lo[0], y, z, g.nx, g.ny);
      if (to_tile)
        std::memcpy(t, row, static_cast<std::size_t>(row_len) * sizeof(double));
      else
        std::memcpy(row, t, static_cast<std::size_t>(row_len) * sizeof(double));
    }
}

struct Workspace {
  const double* table;
  double hw, step;
  double* factors;  // tx + ty + tz kernel factors
  double* xy;       // tx * ty products
};

// Spreads sample p into the cells of `box`; `corner` addresses the box's
// first cell, with the steps given.
void spread_into_box(ConstSplitComplex samples, const double* coords, std::uint64_t p,
                     const GridGeometry& g, const TileBox& box, const CellBlock& corner,
                     const Workspace& ws, const TileLayout& l) {
  double pos[3];
  sample_position(coords, p, g, pos);
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  double* factors[3] = {ws.factors, ws.factors + l.tx, ws.factors + l.tx + l.ty};
  AxisFootprint f[3];
  for (int a = 0; a < 3; ++a) {
    std::int32_t lo, hi;
    if (!candidate_range(pos[a], ws.hw, n[a], lo, hi)) return;
    lo = std::max(lo, box.lo[a]);
    hi = std::min(hi, box.hi[a]);
    if (lo > hi) return;
    f[a] = axis_footprint(pos[a], ws.hw, ws.step, ws.table, lo, hi, factors[a]);
    if (f[a].count == 0) return;
  }
  const std::int64_t offset = (f[0].first - box.lo[0]) + corner.step_y * (f[1].first - box.lo[1]) +
                              corner.step_z * (f[2].first - box.lo[2]);
  const CellBlock block{corner.re + offset, corner.im + offset,
                        corner.weight ? corner.weight + offset : nullptr, corner.step_y,
                        corner.step_z};
  spread_block(factors[0], f[0].count, factors[1], f[1].count, factors[2], f[2].count,
               samples.re[p], samples.im[p], ws.xy, block);
}

}  // namespace

bool spread_tiled(ConstSplitComplex samples, const double* coords, std::uint64_t sample_count,
                  const GridGeometry& g, const double* table, double hw, double step,
                  SplitComplex grid, double* weights, const SpreadPlan& plan) {
  const TileLayout layout = make_tile_layout(g, plan.tile_x, plan.tile_y, plan.tile_z);
  const std::int64_t tiles = layout.tiles();
  const std::uint64_t tile_cells = static_cast<std::uint64_t>(layout.tx) * layout.ty * layout.tz;
  const double per_sample = max_tiles_per_sample(layout, hw);
  const double wanted = std::min(static_cast<double>(sample_count) * per_sample,
                                 std::max(static_cast<double>(plan.chunk_entries), per_sample));
  const auto capacity = static_cast<std::uint64_t>(wanted);
  const int planes = weights ? 3 : 2;

  auto ends = make_array<std::uint64_t>(static_cast<std::uint64_t>(tiles));
  auto entries = make_array<std::uint32_t>(capacity);
  auto factors = make_array<double>(static_cast<std::uint64_t>(layout.tx) + layout.ty + layout.tz);
  auto xy = make_array<double>(static_cast<std::uint64_t>(layout.tx) * layout.ty);
  auto copy = make_array<double>(plan.copy_tiles ? planes * tile_cells : 0);
  if (!ends || !entries || !factors || !xy || !copy) return false;
  const Workspace ws{table, hw, step, factors.get(), xy.get()};

  for (std::uint64_t first = 0; first < sample_count;) {
    const std::uint64_t end = bucket_samples(coords, first, sample_count, g, hw, layout, ends.get(),
                                             entries.get(), capacity);
    for (std::int64_t t = 0; t < tiles; ++t) {
      const std::uint64_t begin = t ? ends[t - 1] : 0;
      if (begin == ends[t]) continue;
      const TileBox box = tile_box(t, layout, g);
      CellBlock corner;
      if (plan.copy_tiles) {
        const std::int64_t cells = std::int64_t{box.extent(0)} * box.extent(1) * box.extent(2);
        corner = {copy.get(), copy.get() + cells, weights ? copy.get() + 2 * cells : nullptr,
                  box.extent(0), std::int64_t{box.extent(0)} * box.extent(1)};
        copy_rows(grid.re, corner.re, box, g, true);
        copy_rows(grid.im, corner.im, box, g, true);
        if (weights) copy_rows(weights, corner.weight, box, g, true);
      } else {
        const std::int64_t at = grid_linear_index(box.lo[0], box.lo[1], box.lo[2], g.nx, g.ny);
        corner = {grid.re + at, grid.im + at, weights ? weights + at : nullptr, g.nx,
                  std::int64_t{g.nx} * g.ny};
      }
      for (std::uint64_t k = begin; k < ends[t]; ++k)
        spread_into_box(samples, coords, first + entries[k], g, box, corner, ws, layout);
      if (plan.copy_tiles) {
        copy_rows(grid.re, corner.re, box, g, false);
        copy_rows(grid.im, corner.im, box, g, false);
        if (weights) copy_rows(weights, corner.weight, box, g, false);
      }
    }
    first = end;
  }
  return true;
}

}  // namespace kbgrid
