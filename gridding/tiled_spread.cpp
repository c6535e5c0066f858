#include "gridding/tiled_spread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/scratch.h"
#include "gridding/axis_footprint.h"
#include "gridding/spread_block.h"
#include "gridding/tile_buckets.h"

namespace kbgrid {
namespace {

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

std::int32_t round_up_to_group(std::int32_t n) {
  return (n + kLaneGroup - 1) / kLaneGroup * kLaneGroup;
}

// Moves a tile's cells between the grid and its copy, whose rows are padded to
// whole lane groups.
void copy_rows(double* grid_plane, double* tile, const TileBox& box, const GridGeometry& g,
               bool to_tile) {
  const std::size_t bytes = static_cast<std::size_t>(box.extent(0)) * sizeof(double);
  const std::int32_t stride = round_up_to_group(box.extent(0));
  double* t = tile;
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y, t += stride) {
      double* row = grid_plane + grid_linear_index(box.lo[0], y, z, g.nx, g.ny);
      if (to_tile)
        std::memcpy(t, row, bytes);
      else
        std::memcpy(row, t, bytes);
    }
}

double* align_to_group(double* p) {
  constexpr std::uintptr_t bytes = kLaneGroup * sizeof(double);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return p + ((bytes - at % bytes) % bytes) / sizeof(double);
}

// Cells of non-zero weight (NaN counts) divided by it, as divisions.
void normalise_cells(double* re, double* im, const double* weight, std::int64_t cells) {
  for (std::int64_t i = 0; i < cells; ++i) {
    if (weight[i] != 0.0) {
      re[i] = re[i] / weight[i];
      im[i] = im[i] / weight[i];
    }
  }
}

bool all_finite(const double* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

struct Workspace {
  const double* table;
  double hw, step;
  double* factors;  // tx + ty + tz kernel factors
  double* xy;       // products, tx (rounded up to lane groups) * (ty + 1)
  bool padded;      // the box is a tile copy with rows of whole lane groups
  bool avx2;        // run the padded form in 256-bit registers
};

// Spreads sample p, at grid position pos, into the cells of `box`; `corner`
// addresses the box's first cell, with the steps given.
void spread_into_box(ConstSplitComplex samples, std::uint64_t p, const double* pos,
                     const GridGeometry& g, const TileBox& box, const CellBlock& corner,
                     const Workspace& ws, const TileLayout& l) {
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
  const double sr = samples.re[p], si = samples.im[p];
  const std::int64_t x = f[0].first - box.lo[0];
  const std::int64_t yz = corner.step_y * (f[1].first - box.lo[1]) + corner.step_z * (f[2].first - box.lo[2]);
  if (ws.padded && std::isfinite(sr) && std::isfinite(si) && all_finite(factors[1], f[1].count) &&
      all_finite(factors[2], f[2].count)) {
    const std::int32_t lead = static_cast<std::int32_t>(x % kLaneGroup);
    const std::int64_t offset = x - lead + yz;
    const CellBlock block{corner.re + offset, corner.im + offset,
                          corner.weight ? corner.weight + offset : nullptr, corner.step_y,
                          corner.step_z};
    spread_block_padded(factors[0], f[0].count, lead, round_up_to_group(lead + f[0].count),
                        factors[1], f[1].count, factors[2], f[2].count, sr, si, ws.xy, block, ws.avx2);
    return;
  }
  const std::int64_t offset = x + yz;
  const CellBlock block{corner.re + offset, corner.im + offset,
                        corner.weight ? corner.weight + offset : nullptr, corner.step_y,
                        corner.step_z};
  spread_block(factors[0], f[0].count, factors[1], f[1].count, factors[2], f[2].count, sr, si,
               ws.xy, block);
}

}  // namespace

bool spread_tiled(ConstSplitComplex samples, const double* coords, std::uint64_t sample_count,
                  const GridGeometry& g, const double* table, double hw, double step,
                  SplitComplex grid, bool normalise, const SpreadPlan& plan) {
  const TileLayout layout = make_tile_layout(g, plan.tile_x, plan.tile_y, plan.tile_z);
  const std::int64_t tiles = layout.tiles();
  const double per_sample = max_tiles_per_sample(layout, hw);
  const double wanted = std::min(static_cast<double>(sample_count) * per_sample,
                                 std::max(static_cast<double>(plan.chunk_entries), per_sample));
  const auto capacity = static_cast<std::uint64_t>(wanted);
  const int planes = normalise ? 3 : 2;

  auto ends = make_scratch_array<std::uint64_t>(static_cast<std::uint64_t>(tiles));
  auto entries = make_scratch_array<std::uint32_t>(capacity);
  // Each chunk's grid positions, computed once for bucketing and every visit.
  const std::uint64_t chunk_samples = std::clamp<std::uint64_t>(plan.chunk_entries, 1, UINT32_MAX);
  auto positions = make_scratch_array<double>(3 * std::min(sample_count, chunk_samples));
  auto factors = make_scratch_array<double>(static_cast<std::uint64_t>(layout.tx) + layout.ty + layout.tz);
  const std::uint64_t padded_row = static_cast<std::uint64_t>(round_up_to_group(layout.tx));
  auto xy = make_scratch_array<double>(padded_row * (layout.ty + 1));
  // Copies start on a whole lane group: one group of slack to align them.
  auto copy = make_scratch_array<double>(plan.copy_tiles ? planes * padded_row * layout.ty * layout.tz + kLaneGroup : 0);
  if (!ends || !entries || !positions || !factors || !xy || !copy) return false;
  const Workspace ws{table, hw, step, factors.get(), xy.get(), plan.copy_tiles,
                     plan.allow_avx2 && cpu_has_avx2()};
  double* const copy_base = align_to_group(copy.get());

  // The first chunk is bucketed before anything is written. When it holds
  // every sample, each tile sees all of its samples at once: its weights can
  // live in the tile's copy, from +0.0 like the grid's, and its cells be
  // normalised before they are copied out. Otherwise the weights must last
  // from chunk to chunk, in an accumulator the size of the grid.
  const auto bucket = [&](std::uint64_t from) {
    return bucket_samples(coords, from, sample_count, g, hw, layout, ends.get(), entries.get(),
                          capacity, positions.get(), chunk_samples);
  };
  std::uint64_t end = sample_count ? bucket(0) : 0;
  const bool tile_weights = normalise && plan.copy_tiles && end == sample_count;
  const std::size_t cells = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) *
                            static_cast<std::size_t>(g.nz);
  ScratchBuffer accumulator = normalise && !tile_weights ? make_zeroed_scratch(cells) : ScratchBuffer();
  if (normalise && !tile_weights && !accumulator) return false;
  double* const weights = accumulator.get();

  for (std::uint64_t first = 0; first < sample_count; first = end) {
    if (first > 0) end = bucket(first);
    for (std::int64_t t = 0; t < tiles; ++t) {
      const std::uint64_t begin = t ? ends[t - 1] : 0;
      if (begin == ends[t]) continue;
      const TileBox box = tile_box(t, layout, g);
      CellBlock corner;
      std::int64_t copy_cells = 0;
      if (plan.copy_tiles) {
        const std::int64_t stride = round_up_to_group(box.extent(0));
        copy_cells = stride * box.extent(1) * box.extent(2);
        corner = {copy_base, copy_base + copy_cells, normalise ? copy_base + 2 * copy_cells : nullptr,
                  stride, stride * box.extent(1)};
        copy_rows(grid.re, corner.re, box, g, true);
        copy_rows(grid.im, corner.im, box, g, true);
        if (tile_weights)
          std::memset(corner.weight, 0, static_cast<std::size_t>(copy_cells) * sizeof(double));
        else if (weights)
          copy_rows(weights, corner.weight, box, g, true);
      } else {
        const std::int64_t at = grid_linear_index(box.lo[0], box.lo[1], box.lo[2], g.nx, g.ny);
        corner = {grid.re + at, grid.im + at, weights ? weights + at : nullptr, g.nx,
                  std::int64_t{g.nx} * g.ny};
      }
      for (std::uint64_t k = begin; k < ends[t]; ++k)
        spread_into_box(samples, first + entries[k], positions.get() + 3 * std::uint64_t{entries[k]}, g,
                        box, corner, ws, layout);
      if (plan.copy_tiles) {
        // Padding cells keep weight 0 and are left alone.
        if (tile_weights) normalise_cells(corner.re, corner.im, corner.weight, copy_cells);
        copy_rows(grid.re, corner.re, box, g, false);
        copy_rows(grid.im, corner.im, box, g, false);
        if (weights) copy_rows(weights, corner.weight, box, g, false);
      }
    }
  }
  if (weights) normalise_cells(grid.re, grid.im, weights, static_cast<std::int64_t>(cells));
  return true;
}

}  // namespace kbgrid
