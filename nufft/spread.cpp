#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/parallel.h"
#include "nufft/plan.h"
#include "nufft/tile_job.h"

namespace kbgrid::nufft {
namespace {

// Cells per tile along each axis: a tile's block stays in the core's cache
// while its points are worked, and the busiest tiles are still small next to
// a worker's share on radial trajectories.
constexpr int kTileCells = 16;

// Tiles along one axis of `cells` cells: a count of 1 or an even count whose
// tiles are all at least width - 1 cells, the last (possibly shorter) one
// included: a shorter last tile would let the reach of the one before it
// wrap past it into tile 0, of the same colour.
void tile_axis(int cells, int width, int target, int& count, int& size) {
  int c = (cells + target - 1) / target;
  if (c % 2) ++c;
  for (; c >= 2; c -= 2) {
    const int sz = (cells + c - 1) / c;
    if ((cells + sz - 1) / sz == c && sz >= width - 1 && cells - (c - 1) * sz >= width - 1) {
      count = c;
      size = sz;
      return;
    }
  }
  count = 1;
  size = cells;
}

struct TileOrigin {
  std::int64_t origin[3];
  std::int64_t extent[3];  // cells the tile's points reach along each axis
};

template <typename Real>
TileOrigin tile_origin(const PlanState<Real>& s, std::int64_t t) {
  const Tiling& tl = s.tiling;
  const std::int64_t idx[3] = {t % tl.count[0], (t / tl.count[0]) % tl.count[1],
                               t / (static_cast<std::int64_t>(tl.count[0]) * tl.count[1])};
  TileOrigin o;
  for (int a = 0; a < 3; ++a) {
    o.origin[a] = idx[a] * tl.size[a];
    o.extent[a] = std::min<std::int64_t>(tl.size[a], s.grid[a] - o.origin[a]) + s.kernel.width - 1;
  }
  return o;
}

template <typename Real>
TileJob<Real> make_job(const PlanState<Real>& s, std::int64_t t, Real* sub) {
  TileJob<Real> job;
  job.points = s.points.data();
  job.first = s.tiling.start[t];
  job.last = s.tiling.start[t + 1];
  job.coef = s.coef.data();
  job.degree = s.kernel.degree;
  job.width = s.kernel.width;
  job.lanes = s.kernel.lanes;
  job.sub = sub;
  job.dims[0] = s.tiling.size[0] + s.kernel.lanes;
  job.dims[1] = s.tiling.size[1] + s.kernel.width;
  job.dims[2] = s.tiling.size[2] + s.kernel.width;
  job.zero = true;
  job.samples = nullptr;
  job.out = nullptr;
  return job;
}

// True when the cells the tile's points touch (the padded lanes included)
// lie inside the grid without wrapping: such a tile works on the grid in
// place. Tiles of one colour never touch the same cell, so this is safe in
// parallel, and which tiles do it depends on the layout alone.
template <typename Real>
bool in_place(const PlanState<Real>& s, const TileOrigin& o) {
  // Rows of the grid 2 KB apart or a multiple of it fall into few sets of the
  // first-level cache, and a block's rows evict one another: such grids are
  // worked through subgrids (measured: 30 to 40 per cent faster at 256 cells
  // a row, while at 192 working in place wins on radial trajectories).
  if (s.grid[0] % 128 == 0) return false;
  const std::int64_t pad = row_cells<Real>(s.kernel.width) - s.kernel.width;
  return o.origin[0] + o.extent[0] + pad <= s.grid[0] && o.origin[1] + o.extent[1] <= s.grid[1] &&
         o.origin[2] + o.extent[2] <= s.grid[2];
}

template <typename Real>
void place_in_grid(const PlanState<Real>& s, const TileOrigin& o, Real* grid, TileJob<Real>& job) {
  job.sub = grid + 2 * ((o.origin[2] * s.grid[1] + o.origin[1]) * s.grid[0] + o.origin[0]);
  // The block's rows are scattered over the grid: ask for all of them at
  // once rather than one miss at a time.
  const std::int64_t row_values = 2 * o.extent[0];
  constexpr std::int64_t line = 64 / sizeof(Real);
  for (std::int64_t z = 0; z < o.extent[2]; ++z)
    for (std::int64_t y = 0; y < o.extent[1]; ++y) {
      const Real* row = job.sub + 2 * ((z * s.grid[1] + y) * s.grid[0]);
      for (std::int64_t x = 0; x < row_values; x += line) __builtin_prefetch(row + x, 1);
    }
  job.dims[0] = s.grid[0];
  job.dims[1] = s.grid[1];
  job.dims[2] = s.grid[2];
  job.zero = false;
}

// Calls f(sub_row, grid_row, cells) for the runs of the tile's reach in the
// grid (the planes z0 .. z1-1 of it), wrapping at the faces.
template <typename Real, typename F>
void for_each_run(const PlanState<Real>& s, const TileOrigin& o, const TileJob<Real>& job, F&& f, std::int64_t z0 = 0,
                  std::int64_t z1 = -1) {
  const std::int64_t g0 = s.grid[0], g1 = s.grid[1], g2 = s.grid[2];
  const std::int64_t first = std::min(o.extent[0], g0 - o.origin[0]);
  if (z1 < 0) z1 = o.extent[2];
  for (std::int64_t z = z0; z < z1; ++z) {
    const std::int64_t gz = (o.origin[2] + z) % g2;
    for (std::int64_t y = 0; y < o.extent[1]; ++y) {
      const std::int64_t gy = (o.origin[1] + y) % g1;
      const std::int64_t row = 2 * ((z * job.dims[1] + y) * job.dims[0]);
      const std::int64_t grow = 2 * ((gz * g1 + gy) * g0);
      f(row, grow + 2 * o.origin[0], first);
      // The reach past the last face wraps to the first cells (a tile may
      // reach across a face more than once only on grids of one tile).
      for (std::int64_t x = first; x < o.extent[0]; x += g0) {
        const std::int64_t run = std::min(g0, o.extent[0] - x);
        f(row + 2 * x, grow, run);
      }
    }
  }
}

}  // namespace

template <typename Real>
void sort_points(PlanState<Real>& s, const Real* coords) {
  Tiling& tl = s.tiling;
  const int w = s.kernel.width;
  for (int a = 0; a < 3; ++a) tile_axis(s.grid[a], w, kTileCells, tl.count[a], tl.size[a]);
  const std::int64_t tiles = static_cast<std::int64_t>(tl.count[0]) * tl.count[1] * tl.count[2];
  std::vector<std::int64_t> tile_of(s.count);
  std::vector<Point<Real>> local(s.count);
  for (std::uint64_t p = 0; p < s.count; ++p) {
    std::int64_t t[3];
    Point<Real>& pt = local[p];
    for (int a = 0; a < 3; ++a) {
      const double big = s.grid[a];
      double u = static_cast<double>(coords[3 * p + a]) * big / s.n[a];
      u -= big * std::floor(u / big);
      if (u >= big) u -= big;
      if (!(u >= 0.0)) u = 0.0;
      const double left = u - 0.5 * w;
      const double i0 = std::ceil(left);
      pt.s[a] = static_cast<Real>(i0 - left);
      std::int64_t cell = static_cast<std::int64_t>(i0);
      if (cell < 0) cell += s.grid[a];
      t[a] = cell / tl.size[a];
      pt.offset[a] = static_cast<std::uint16_t>(cell - t[a] * tl.size[a]);
    }
    pt.index = p;
    tile_of[p] = t[0] + tl.count[0] * (t[1] + static_cast<std::int64_t>(tl.count[1]) * t[2]);
  }
  tl.start.assign(static_cast<std::size_t>(tiles) + 1, 0);
  for (std::uint64_t p = 0; p < s.count; ++p) ++tl.start[tile_of[p] + 1];
  for (std::int64_t t = 0; t < tiles; ++t) tl.start[t + 1] += tl.start[t];
  std::vector<std::uint64_t> cursor(tl.start.begin(), tl.start.end() - 1);
  s.points.resize(s.count);
  for (std::uint64_t p = 0; p < s.count; ++p) s.points[cursor[tile_of[p]]++] = local[p];
  tl.busiest.clear();
  for (std::int64_t t = 0; t < tiles; ++t)
    if (tl.start[t + 1] > tl.start[t]) tl.busiest.push_back(t);
  std::stable_sort(tl.busiest.begin(), tl.busiest.end(), [&](std::int64_t a, std::int64_t b) {
    return tl.start[a + 1] - tl.start[a] > tl.start[b + 1] - tl.start[b];
  });
  for (auto& w : tl.work) w.clear();
  tl.splits.clear();
  tl.slots = 0;
  for (std::int64_t t : tl.busiest) {
    const std::int64_t x = t % tl.count[0], y = (t / tl.count[0]) % tl.count[1],
                       z = t / (static_cast<std::int64_t>(tl.count[0]) * tl.count[1]);
    const int colour = static_cast<int>((x & 1) | (y & 1) << 1 | (z & 1) << 2);
    const std::uint64_t first = tl.start[t], last = tl.start[t + 1];
    if (last - first <= Tiling::kChunk) {
      tl.work[colour].push_back({t, first, last, -1, -1});
      continue;
    }
    Tiling::Split sp{t, tl.slots, 0};
    const auto index = static_cast<std::int32_t>(tl.splits.size());
    for (std::uint64_t c = first; c < last; c += Tiling::kChunk, ++sp.slots)
      tl.work[colour].push_back({t, c, std::min(last, c + Tiling::kChunk), tl.slots + sp.slots, index});
    tl.slots += sp.slots;
    tl.splits.push_back(sp);
  }
  const auto most_first = [](const Tiling::Work& a, const Tiling::Work& b) {
    return a.last - a.first > b.last - b.first;
  };
  tl.reads.clear();
  for (auto& w : tl.work) {
    std::stable_sort(w.begin(), w.end(), most_first);
    tl.reads.insert(tl.reads.end(), w.begin(), w.end());
  }
  std::stable_sort(tl.reads.begin(), tl.reads.end(), most_first);
}

template <typename Real>
std::uint64_t subgrid_values(const PlanState<Real>& s) {
  return 2ull * (s.tiling.size[0] + s.kernel.lanes) * (s.tiling.size[1] + s.kernel.width) *
         (s.tiling.size[2] + s.kernel.width);
}

namespace {

// Waits until every non-empty neighbour of tile t (index offsets of -1 .. 1
// along each axis, periodically) of a colour before t's own has its cells in
// the grid: those are the tiles whose reach t's may share. The tiles waited
// for come earlier in the order the work is handed out, so they are taken
// already and finish.
void wait_for_earlier_neighbours(const Tiling& tl, std::int64_t t, int colour,
                                 const std::atomic<std::int32_t>* ready) {
  const std::int64_t idx[3] = {t % tl.count[0], (t / tl.count[0]) % tl.count[1],
                               t / (static_cast<std::int64_t>(tl.count[0]) * tl.count[1])};
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int d[3] = {dx, dy, dz};
        std::int64_t u = 0, scale = 1;
        int c = 0;
        for (int a = 0; a < 3; ++a) {
          std::int64_t i = idx[a] + d[a];
          if (i < 0) i += tl.count[a];
          if (i >= tl.count[a]) i -= tl.count[a];
          c |= static_cast<int>(i & 1) << a;
          u += i * scale;
          scale *= tl.count[a];
        }
        if (c >= colour) continue;
        for (int spins = 0; !ready[u].load(std::memory_order_acquire); ++spins) {
          if (spins < 4096) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
          } else {
            std::this_thread::yield();  // the tile's worker may be waiting for a processor
          }
        }
      }
}

}  // namespace

template <typename Real>
void spread(const PlanState<Real>& s, const std::complex<Real>* samples, std::complex<Real>* grid, Real* scratch,
            std::atomic<std::int32_t>* done, bool zeroed, int workers) {
  const std::int64_t plane = static_cast<std::int64_t>(s.grid[0]) * s.grid[1];
  if (!zeroed)
    detail::parallel_for(workers, s.grid[2], [&](std::int64_t z, int) {
      std::memset(static_cast<void*>(grid + z * plane), 0, sizeof(std::complex<Real>) * plane);
    });
  const Tiling& tl = s.tiling;
  for (std::size_t i = 0; i < tl.splits.size(); ++i) done[i].store(0, std::memory_order_relaxed);
  // A tile's flag: its cells are in the grid (an empty tile has none).
  std::atomic<std::int32_t>* ready = done + tl.splits.size();
  const std::int64_t tiles = static_cast<std::int64_t>(tl.start.size()) - 1;
  for (std::int64_t t = 0; t < tiles; ++t)
    ready[t].store(tl.start[t + 1] == tl.start[t] ? 1 : 0, std::memory_order_relaxed);
  Real* g = reinterpret_cast<Real*>(grid);
  const std::uint64_t sub_size = subgrid_values(s);
  Real* slots = scratch + workers * sub_size;
  auto add = [&](const TileOrigin& o, const TileJob<Real>& job, const Real* sub) {
    for_each_run(s, o, job, [&](std::int64_t row, std::int64_t grow, std::int64_t cells) {
      Real* dst = g + grow;
      const Real* src = sub + row;
      for (std::int64_t k = 0; k < 2 * cells; ++k) dst[k] += src[k];
    });
  };
  std::int64_t first[9] = {0};
  for (int colour = 0; colour < 8; ++colour)
    first[colour + 1] = first[colour] + static_cast<std::int64_t>(tl.work[colour].size());
  detail::parallel_for(workers, first[8], [&](std::int64_t i, int worker) {
    int colour = 0;
    while (i >= first[colour + 1]) ++colour;
    const Tiling::Work& item = tl.work[colour][i - first[colour]];
    const std::int64_t t = item.tile;
    TileJob<Real> job = make_job(s, t, item.slot < 0 ? scratch + worker * sub_size : slots + item.slot * sub_size);
    job.first = item.first;
    job.last = item.last;
    job.samples = reinterpret_cast<const Real*>(samples);
    const TileOrigin o = tile_origin(s, t);
    if (item.slot >= 0) {
      spread_tile(job);
      const Tiling::Split& sp = tl.splits[item.split];
      // The last chunk to finish adds them all, in their order.
      if (done[item.split].fetch_add(1, std::memory_order_acq_rel) + 1 == sp.slots) {
        wait_for_earlier_neighbours(tl, t, colour, ready);
        for (std::int32_t c = 0; c < sp.slots; ++c) add(o, job, slots + (sp.first_slot + c) * sub_size);
        ready[t].store(1, std::memory_order_release);
      }
      return;
    }
    if (in_place(s, o)) {
      place_in_grid(s, o, g, job);
      wait_for_earlier_neighbours(tl, t, colour, ready);
      spread_tile(job);
    } else {
      spread_tile(job);
      wait_for_earlier_neighbours(tl, t, colour, ready);
      add(o, job, job.sub);
    }
    ready[t].store(1, std::memory_order_release);
  });
}

template <typename Real>
void interpolate(const PlanState<Real>& s, const std::complex<Real>* grid, std::complex<Real>* samples,
                 Real* scratch, int workers) {
  const Real* g = reinterpret_cast<const Real*>(grid);
  const std::uint64_t sub_size = subgrid_values(s);
  const auto& items = s.tiling.reads;
  detail::parallel_for(workers, static_cast<std::int64_t>(items.size()), [&](std::int64_t i, int worker) {
    const std::int64_t t = items[i].tile;
    TileJob<Real> job = make_job(s, t, scratch + worker * sub_size);
    job.first = items[i].first;
    job.last = items[i].last;
    job.out = reinterpret_cast<Real*>(samples);
    const TileOrigin o = tile_origin(s, t);
    if (in_place(s, o)) {
      place_in_grid(s, o, const_cast<Real*>(g), job);  // only read
      interpolate_tile(job);
      return;
    }
    // Cells outside the reach are read with weight +0.0 only: keep them 0.
    std::memset(job.sub, 0, sizeof(Real) * sub_size);
    for_each_run(s, o, job, [&](std::int64_t row, std::int64_t grow, std::int64_t cells) {
      std::memcpy(job.sub + row, g + grow, sizeof(Real) * 2 * cells);
    });
    interpolate_tile(job);
  });
}

#define KBGRID_SPREAD_PRECISION(Real)                                                                     \
  template void sort_points(PlanState<Real>&, const Real*);                                               \
  template std::uint64_t subgrid_values(const PlanState<Real>&);                                          \
  template void spread(const PlanState<Real>&, const std::complex<Real>*, std::complex<Real>*, Real*,     \
                       std::atomic<std::int32_t>*, bool, int);                                            \
  template void interpolate(const PlanState<Real>&, const std::complex<Real>*, std::complex<Real>*, Real*, int);
KBGRID_SPREAD_PRECISION(double)
KBGRID_SPREAD_PRECISION(float)
#undef KBGRID_SPREAD_PRECISION

}  // namespace kbgrid::nufft
