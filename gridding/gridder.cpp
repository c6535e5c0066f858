#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/parallel.h"
#include "common/sizes.h"
#include "gridding/detail/axis_run_avx2.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/spread_block.h"

namespace kbgrid {
namespace detail {

TileLayout make_tile_layout(const GridGeometry& g, const SpreadTuning& tuning) {
  TileLayout l;
  l.tx = std::clamp(tuning.tile_x, 1, g.nx);
  l.ty = std::clamp(tuning.tile_y, 1, g.ny);
  l.tz = std::clamp(tuning.tile_z, 1, g.nz);
  l.count_x = (std::int64_t{g.nx} + l.tx - 1) / l.tx;
  l.count_y = (std::int64_t{g.ny} + l.ty - 1) / l.ty;
  l.count_z = (std::int64_t{g.nz} + l.tz - 1) / l.tz;
  return l;
}

TileBox tile_box(std::int64_t t, const TileLayout& l, const GridGeometry& g) {
  const std::int64_t a = t % l.count_x, b = (t / l.count_x) % l.count_y,
                     c = t / (l.count_x * l.count_y);
  TileBox box;
  const std::int64_t first[3] = {a * l.tx, b * l.ty, c * l.tz};
  const std::int32_t size[3] = {l.tx, l.ty, l.tz}, n[3] = {g.nx, g.ny, g.nz};
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = static_cast<std::int32_t>(first[k] + 1);
    box.hi[k] = static_cast<std::int32_t>(std::min<std::int64_t>(first[k] + size[k], n[k]));
  }
  return box;
}

namespace {

// Samples are worked in blocks of consecutive indices, one block per item.
std::int64_t block_count(const GridderState& s) {
  const std::uint64_t block = s.tuning.sample_block;
  return static_cast<std::int64_t>((s.count + block - 1) / block);
}

// Tiles reached by a sample's runs, per axis: one range of tiles lo..hi
// (inclusive), or on a periodic plan two where a run wraps, apart from each
// other; false when it reaches no cell.
struct TileSpan {
  std::int64_t lo[3][2], hi[3][2];
  int parts[3];
};
// The tile of each cell (1-based) along each axis, looked up rather than
// divided out for every sample in every pass.
struct TileOfCell {
  Scratch<std::int32_t> axis[3];
  bool make(const GridGeometry& g, const TileLayout& l) {
    const std::int32_t n[3] = {g.nx, g.ny, g.nz}, t[3] = {l.tx, l.ty, l.tz};
    for (int a = 0; a < 3; ++a) {
      axis[a] = make_scratch_array<std::int32_t>(static_cast<std::uint64_t>(n[a]) + 1);
      if (!axis[a]) return false;
      for (std::int32_t c = 1; c <= n[a]; ++c) axis[a][c] = (c - 1) / t[a];
    }
    return true;
  }
};

// Tiles reached on a periodic plan: a wrapped run reaches the tiles from its
// first cell's to the last on the axis and from the first to its last
// cell's, all of them where the two meet.
bool tile_span_periodic(const AxisRun* runs, const TileOfCell& tiles, const std::int32_t* n,
                        const std::int64_t* tile_counts, TileSpan& span) {
  for (int a = 0; a < 3; ++a) {
    const AxisRun& r = runs[a];
    if (r.count == 0) return false;
    span.parts[a] = 1;
    if (!run_wraps(r, n[a])) {
      span.lo[a][0] = tiles.axis[a][r.first];
      span.hi[a][0] = tiles.axis[a][r.first + r.count - 1];
      continue;
    }
    const std::int64_t from = tiles.axis[a][r.first];
    const std::int64_t to = r.count >= n[a] ? from : tiles.axis[a][r.first + r.count - 1 - n[a]];
    span.lo[a][0] = 0;
    span.hi[a][0] = tile_counts[a] - 1;
    if (to + 1 < from) {
      span.parts[a] = 2;
      span.hi[a][0] = to;
      span.lo[a][1] = from;
      span.hi[a][1] = tile_counts[a] - 1;
    }
  }
  return true;
}

template <typename Visit>
void for_each_tile(const TileSpan& s, const TileLayout& l, Visit visit) {
  for (int pc = 0; pc < s.parts[2]; ++pc)
    for (std::int64_t c = s.lo[2][pc]; c <= s.hi[2][pc]; ++c)
      for (int pb = 0; pb < s.parts[1]; ++pb)
        for (std::int64_t b = s.lo[1][pb]; b <= s.hi[1][pb]; ++b)
          for (int pa = 0; pa < s.parts[0]; ++pa)
            for (std::int64_t a = s.lo[0][pa]; a <= s.hi[0][pa]; ++a) visit(a + l.count_x * (b + l.count_y * c));
}

// The tiles that a sample's cells reach (runs, or candidate cells), each
// once, in for_each_tile's order: none where some axis has no cell.
struct TilesOf {
  const GridderState& s;
  TileOfCell tile_of;

  explicit TilesOf(const GridderState& state) : s(state) {}
  bool make() { return tile_of.make(s.geometry, s.layout); }

  // On a cut plan: visit(tile, c) with c the tile's layer on z.
  template <typename Visit>
  void with_layer(const AxisRun* runs, Visit visit) const {
    const TileLayout& l = s.layout;
    // One range of tiles per axis.
    if (runs[0].count == 0 || runs[1].count == 0 || runs[2].count == 0) return;
    std::int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = tile_of.axis[a][runs[a].first];
      hi[a] = tile_of.axis[a][runs[a].first + runs[a].count - 1];
    }
    for (std::int64_t c = lo[2]; c <= hi[2]; ++c)
      for (std::int64_t b = lo[1]; b <= hi[1]; ++b) {
        const std::int64_t row = l.count_x * (b + l.count_y * c);
        for (std::int64_t a = lo[0]; a <= hi[0]; ++a) visit(a + row, c);
      }
  }

  template <typename Visit>
  void operator()(const AxisRun* runs, Visit visit) const {
    const TileLayout& l = s.layout;
    if (s.boundary != Boundary::periodic) return with_layer(runs, [&](std::int64_t t, std::int64_t) { visit(t); });
    const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
    const std::int64_t tile_counts[3] = {l.count_x, l.count_y, l.count_z};
    TileSpan span;
    if (tile_span_periodic(runs, tile_of, n, tile_counts, span)) for_each_tile(span, l, visit);
  }
};

// Adds one sample to the counts: its runs, grid positions pos[3] and
// coordinates k[3]. Where every run holds a cell (`inside`), axis_reach's
// inside half holds on each axis by construction, and only the faces are
// left to test; and position 0 (n + 1) can pass only if cell 1 (n) does,
// being no nearer to a g that some cell of the grid is near, so a run clear
// of both end cells settles its axis.
template <typename Coord>
inline void count_reach(const AxisRun* runs, const double* pos, const Coord* k, bool inside, double hw,
                        const std::int32_t* n, SampleReach& counts) {
  if (inside) {
    bool beyond = false;
    for (int a = 0; a < 3; ++a) {
      const bool at_end = runs[a].first == 1 || runs[a].first + runs[a].count - 1 == n[a];
      beyond = beyond || (at_end && reaches_beyond_faces(pos[a], hw, n[a]));
    }
    ++counts.on_grid;
    counts.cut_at_face += beyond;
    return;
  }
  AxisReach axes[3];
  for (int a = 0; a < 3; ++a) axes[a] = axis_reach(pos[a], hw, n[a]);
  const SampleFootprint f = sample_footprint(axes);
  counts.on_grid += f.on_grid;
  counts.cut_at_face += f.cut_at_face;
  counts.cut_off_entirely += f.cut_at_face && !f.on_grid;
  counts.non_finite += !(std::isfinite(k[0]) && std::isfinite(k[1]) && std::isfinite(k[2]));
}

// Samples whose cells are found at a time when the samples are grouped.
constexpr std::uint64_t kCellBatch = 64;

// The cells of samples from .. to - 1 (at most kCellBatch of them) on each
// axis, 3 per sample into `out` (returned), as grouping the samples needs them: on a
// cut plan the candidate cells (candidate_range), which hold the run and at
// most a cell more at either end; on a periodic plan the run itself, found
// with its entries (into `room`, footprints.stride of them, then dropped). A
// sample is listed wherever its cells reach, which may be a tile that its
// run misses: its visit there adds nothing. Coordinates of either
// precision; a float one is widened to double before its grid position is
// formed.
template <typename Coord>
struct SampleCells {
  const GridderState& s;
  const Coord* coords;

  const AxisRun* operator()(std::uint64_t from, std::uint64_t to, AxisRun* out, std::uint16_t* room,
                            double (&pos)[3][kCellBatch]) const {
    const GridGeometry& g = s.geometry;
    const std::int32_t n[3] = {g.nx, g.ny, g.nz};
    const double ext[3] = {g.sx, g.sy, g.sz};
    const Footprints& f = s.footprints;
    if (s.boundary == Boundary::periodic) {
      for (std::uint64_t p = from; p < to; ++p)
        for (int a = 0; a < 3; ++a) {
          pos[a][p - from] = to_grid_units(static_cast<double>(coords[3 * p + a]), n[a], ext[a]);
          out[3 * (p - from) + a] =
              axis_run_periodic(pos[a][p - from], n[a], s.table, room + f.offset[a], f.capacity[a]);
        }
      return out;
    }
    // Positions an axis apart, then their ranges.
    for (int a = 0; a < 3; ++a)
      grid_positions(coords + 3 * from + a, static_cast<std::int64_t>(to - from), n[a], ext[a], pos[a],
                     s.tuning.allow_avx2);
    for (int a = 0; a < 3; ++a)
      candidate_cells(pos[a], static_cast<std::int64_t>(to - from), s.table.half_width, n[a], out + a, 3,
                      s.tuning.allow_avx2);
    return out;
  }
};

// The cells of the runs themselves, read where the plan keeps them, for a
// plan whose footprints come first (no positions).
struct FootprintCells {
  const GridderState& s;
  const AxisRun* operator()(std::uint64_t from, std::uint64_t, AxisRun*, std::uint16_t*,
                            double (&)[3][kCellBatch]) const {
    return s.footprints.runs_of(from);
  }
};

// Whether consecutive samples mostly lie apart, judged on a few stretches of
// the trajectory spread over it: where more than a quarter of consecutive
// pairs start in different tiles, grouping the samples by tile keeps the
// footprints that a tile reads together in memory.
template <typename Coord>
bool scattered(const GridderState& s, const Coord* coords) {
  constexpr std::uint64_t kStretches = 32;
  if (s.count < 2 * kCellBatch) return false;
  const TileLayout& l = s.layout;
  const std::int32_t size[3] = {l.tx, l.ty, l.tz};
  const SampleCells<Coord> cells_of{s, coords};
  // Without room for a periodic run, the trajectory keeps its order.
  auto room = make_scratch_array<std::uint16_t>(static_cast<std::uint64_t>(s.footprints.stride));
  if (!room) return false;
  AxisRun cells[3 * kCellBatch];
  double pos[3][kCellBatch];
  std::uint64_t pairs = 0, apart = 0;
  for (std::uint64_t k = 0; k < kStretches; ++k) {
    const std::uint64_t from = (s.count - kCellBatch) * k / (kStretches - 1);
    const AxisRun* found = cells_of(from, from + kCellBatch, cells, room.get(), pos);
    std::int64_t last = 0;
    for (std::uint64_t p = 0; p < kCellBatch; ++p) {
      const AxisRun* c = found + 3 * p;
      std::int64_t tile = -1;
      if (c[0].count && c[1].count && c[2].count)
        tile = (c[0].first - 1) / size[0] +
               l.count_x * ((c[1].first - 1) / size[1] + l.count_y * ((c[2].first - 1) / size[2]));
      if (p) {
        ++pairs;
        apart += tile != last;
      }
      last = tile;
    }
  }
  return 4 * apart > pairs;
}

// From this many workers on, a grouped plan writes its footprints in a pass
// of their own. Written as the samples are listed, they land anywhere in the
// plan from every worker, which is the cheaper way on one or two (a pass
// fewer) and the dearer one on more (2 M random samples, 128^3, W = 4: 171
// against 208 ms on two workers, 103 against 83 ms on eight, 58 against 46
// on fifteen).
constexpr int kGatherFromWorkers = 4;

// Room for each run's footprints.
void set_footprint_room(GridderState& s) {
  Footprints& f = s.footprints;
  const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
  const bool periodic = s.boundary == Boundary::periodic;
  f.stride = 0;
  for (int a = 0; a < 3; ++a) {
    f.capacity[a] = periodic ? axis_run_capacity_periodic(s.table.half_width, n[a])
                             : axis_run_capacity(s.table.half_width, n[a]);
    f.offset[a] = f.stride;
    f.stride += f.capacity[a];
  }
}

// Room for the footprints of every sample.
Status allocate_footprints(GridderState& s) {
  Footprints& f = s.footprints;
  f.runs = make_scratch_array<AxisRun>(3 * s.count);
  const auto entry_count = s.count * static_cast<std::uint64_t>(f.stride);
  if (f.stride != 0 && entry_count / static_cast<std::uint64_t>(f.stride) != s.count)
    return Status::out_of_memory("the kernel footprints of the samples do not fit in memory");
  f.entries = make_scratch_array<std::uint16_t>(entry_count);
  if (!f.runs || !f.entries)
    return Status::out_of_memory("not enough memory for the kernel footprints of the samples");
  return Status::success();
}

// Writes one sample's footprint at position q of the plan's order, from its
// grid positions g[3] and coordinates k[3], and adds it to the reach counts.
template <typename Coord>
struct FootprintWriter {
  GridderState& s;
  bool wide, wider;

  explicit FootprintWriter(GridderState& state)
      : s(state),
        wide(state.tuning.allow_avx2 && cpu_has_avx2()),
        wider(wide && state.tuning.allow_avx512 && cpu_has_avx512_runs()) {}

  void operator()(std::uint64_t q, const double* g, const Coord* k, SampleReach& counts) const {
    Footprints& f = s.footprints;
    const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
    const bool periodic = s.boundary == Boundary::periodic;
    AxisRun* runs = f.runs.get() + 3 * q;
    bool all = true;
    for (int a = 0; a < 3; ++a) {
      // Once an axis reaches nothing the sample is out; the other runs are
      // still recorded as empty.
      if (!all) {
        runs[a] = AxisRun{0, 0};
        continue;
      }
      std::uint16_t* entries = f.entries.get() + q * static_cast<std::uint64_t>(f.stride) + f.offset[a];
      if (periodic)
        runs[a] = axis_run_periodic(g[a], n[a], s.table, entries, f.capacity[a]);
      else
        runs[a] = wider  ? axis_run_wide512(g[a], n[a], s.table, entries, f.capacity[a])
                  : wide ? axis_run_wide(g[a], n[a], s.table, entries, f.capacity[a])
                         : axis_run(g[a], n[a], s.table, entries, f.capacity[a]);
      all = runs[a].count > 0;
    }
    if (periodic) {
      // Nothing is cut at a face.
      counts.on_grid += all;
      counts.non_finite += !(std::isfinite(k[0]) && std::isfinite(k[1]) && std::isfinite(k[2]));
    } else {
      count_reach(runs, g, k, all, s.table.half_width, n, counts);
    }
  }

  // Whether write_batch takes eight or four samples at a time (cut plans
  // on processors with the 512-bit runs or AVX2).
  bool batched() const { return wide && s.boundary == Boundary::cut; }

  // The footprints of `count` samples into runs (3 a sample) and entries
  // (footprints.stride a sample), as operator() writes them, from their
  // grid positions g[a][i] on each axis and coords(i), their coordinates:
  // the runs of all three axes first, then those after an axis that
  // reaches nothing emptied.
  template <typename CoordsOf>
  void write_batch(AxisRun* runs, std::uint16_t* entries, std::uint64_t count, const double* const* g,
                   CoordsOf coords, SampleReach& counts) const {
    const Footprints& f = s.footprints;
    const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
    const auto stride = static_cast<std::int64_t>(f.stride);
    for (int a = 0; a < 3; ++a) {
      const RunSlots slots{runs + a, 3, entries + f.offset[a], stride, f.capacity[a]};
      if (wider)
        axis_runs_batch512(g[a], static_cast<std::int64_t>(count), n[a], s.table, slots);
      else
        axis_runs_batch_avx2(g[a], static_cast<std::int64_t>(count), n[a], s.table, slots);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      AxisRun* r = runs + 3 * i;
      bool all = r[0].count > 0;
      if (!all) r[1] = AxisRun{0, 0};
      all = all && r[1].count > 0;
      if (!all) r[2] = AxisRun{0, 0};
      all = all && r[2].count > 0;
      const double at[3] = {g[0][i], g[1][i], g[2][i]};
      count_reach(r, at, coords(i), all, s.table.half_width, n, counts);
    }
  }
};

void add_reach(SampleReach& total, const SampleReach& part) {
  total.on_grid += part.on_grid;
  total.cut_at_face += part.cut_at_face;
  total.cut_off_entirely += part.cut_off_entirely;
  total.non_finite += part.non_finite;
}

// The samples cut into at most one run of whole blocks per worker, for the
// passes of count_bins and fill_bins: the counts then take bins x runs slots however
// many samples there are, and the lists come out the same for any cut.
struct SampleRuns {
  std::int64_t blocks, runs;
  std::uint64_t block, count;

  SampleRuns(const GridderState& s)
      : blocks(block_count(s)),
        runs(std::min<std::int64_t>(blocks, std::min(s.threads, kMaxWorkers))),
        block(s.tuning.sample_block),
        count(s.count) {}
  std::uint64_t first(std::int64_t r) const { return static_cast<std::uint64_t>(blocks * r / runs) * block; }
  std::uint64_t last(std::int64_t r) const { return std::min(count, first(r + 1)); }
};

// The samples grouped into bins in two steps. count_bins counts, per run
// of samples and per bin, the bins that `bins_of` lists for each sample and
// turns the counts into offsets (bin-major, then run): bin k then owns
// [ends[k-1], ends[k]) of the list (ends[-1] = 0). fill_bins writes the
// list, the samples of each bin ascending whatever the number of threads.
// bins_of(cells, visit) calls visit(bin) for each bin of a sample of these cells.
struct BinCounts {
  std::int64_t bins = 0;
  Scratch<std::uint64_t> offsets;  // bins x runs: where each run's next sample of a bin goes
  Scratch<std::uint64_t> ends;
  std::uint64_t* row(std::int64_t r) const {
    return offsets.get() + static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(bins);
  }
  std::uint64_t total() const { return bins ? ends[bins - 1] : 0; }
};

Status make_bin_counts(const SampleRuns& runs, std::int64_t bins, BinCounts& b) {
  std::uint64_t slots = 0;
  if (!checked_product(static_cast<std::uint64_t>(bins), static_cast<std::uint64_t>(runs.runs), slots))
    return Status::out_of_memory("not enough memory to group the samples by tile");
  b.bins = bins;
  b.offsets = make_scratch_array<std::uint64_t>(slots);
  b.ends = make_scratch_array<std::uint64_t>(static_cast<std::uint64_t>(bins));
  if (!b.offsets || !b.ends) return Status::out_of_memory("not enough memory to group the samples by tile");
  return Status::success();
}

// The counts turned into offsets, bin-major and then run.
void finish_bin_counts(const SampleRuns& runs, BinCounts& b) {
  std::uint64_t start = 0;
  for (std::int64_t k = 0; k < b.bins; ++k) {
    for (std::int64_t r = 0; r < runs.runs; ++r) {
      std::uint64_t& c = b.row(r)[k];
      const std::uint64_t n = c;
      c = start;
      start += n;
    }
    b.ends[k] = start;
  }
}

// What cutting tiles into slabs along z needs to know of each run of
// samples, gathered as the samples are counted by tile on a cut plan: per
// tile and cell of the tile on z, how many of the samples that reach the
// tile have their cells there (clipped to the tile) start at that cell
// (`start`), end there (`end`), and have their first cell there (`first`,
// for owners: counted in their first tile only), and how many samples reach
// no cell (`nowhere`). A sample meets the cells a..b of its tile unless its
// cells end below a or start above b, two cases that exclude each other,
// so the samples of a slab are the tile's, less those of end < a and of
// start > b; its owners are those of first in a..b.
struct SlabHistograms {
  std::int64_t tiles = 0, layers = 0;
  std::int32_t depth = 0;  // cells of a tile on z (the last layer may hold fewer)
  Scratch<std::uint32_t> start, end, first;  // runs x tiles x depth
  Scratch<std::uint64_t> nowhere;            // runs

  // Room for the runs' histograms, false where they would take more than
  // 8 M cells, 96 MB (the slabs are then counted in a pass of their own).
  bool make(const GridderState& s, const SampleRuns& runs) {
    constexpr std::uint64_t kMostCells = std::uint64_t{8} << 20;
    tiles = s.layout.tiles();
    layers = s.layout.count_z;
    depth = s.layout.tz;
    std::uint64_t cells = 0;
    if (!checked_product(static_cast<std::uint64_t>(tiles) * static_cast<std::uint64_t>(depth),
                         static_cast<std::uint64_t>(runs.runs), cells) ||
        cells > kMostCells)
      return false;
    start = make_scratch_array<std::uint32_t>(cells);
    end = make_scratch_array<std::uint32_t>(cells);
    first = make_scratch_array<std::uint32_t>(cells);
    nowhere = make_scratch_array<std::uint64_t>(static_cast<std::uint64_t>(runs.runs));
    if (!start || !end || !first || !nowhere) return false;
    std::memset(start.get(), 0, cells * sizeof(std::uint32_t));
    std::memset(end.get(), 0, cells * sizeof(std::uint32_t));
    std::memset(first.get(), 0, cells * sizeof(std::uint32_t));
    std::memset(nowhere.get(), 0, static_cast<std::size_t>(runs.runs) * sizeof(std::uint64_t));
    return true;
  }
  bool ready() const { return static_cast<bool>(start); }
  std::uint64_t at(std::int64_t r, std::int64_t t) const {
    return (static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(tiles) + static_cast<std::uint64_t>(t)) *
           static_cast<std::uint64_t>(depth);
  }

  // One sample of run r with these cells (runs or candidates) on a cut plan.
  void add(std::int64_t r, const AxisRun* cells, const TilesOf& tiles_of) {
    if (cells[0].count == 0 || cells[1].count == 0 || cells[2].count == 0) {
      ++nowhere[r];
      return;
    }
    const std::int32_t z0 = cells[2].first, z1 = cells[2].first + cells[2].count - 1;
    bool owner = true;
    tiles_of.with_layer(cells, [&](std::int64_t t, std::int64_t c) {
      const std::int64_t lo = c * depth + 1;  // the tile's first cell on z
      const std::int64_t last = std::min<std::int64_t>(lo + depth - 1, tiles_of.s.geometry.nz) - lo;
      const std::uint64_t base = at(r, t);
      const std::int64_t u0 = std::max<std::int64_t>(z0 - lo, 0), u1 = std::min<std::int64_t>(z1 - lo, last);
      ++start[base + static_cast<std::uint64_t>(u0)];
      ++end[base + static_cast<std::uint64_t>(u1)];
      // The first tile visited holds the first cell.
      if (owner) ++first[base + static_cast<std::uint64_t>(z0 - lo)];
      owner = false;
    });
  }
};

// A plan's samples counted by tile (as count_bins counts with TilesOf) and,
// where its tiles may be cut into slabs, the histograms for the cut.
struct TileTally {
  BinCounts tiles;
  SlabHistograms slabs;
};

// Whether a plan may cut its tiles into slabs and can count them from
// histograms (cut plans on several threads).
bool slabs_from_histograms(const GridderState& s) { return s.threads > 1 && s.boundary == Boundary::cut; }

// The footprints in the plan's order and its reach counts. A plan that
// keeps the trajectory's order makes them first and groups the samples by
// their runs after (FootprintCells), and may count them by tile as it goes
// (into `tally`, as count_bins counts with TilesOf: each worker then takes
// one run of SampleRuns rather than blocks in turn); a grouped plan
// on several workers makes them after the grouping, each worker in order
// along its own stretch of the plan, the samples' coordinates gathered from
// anywhere.
template <typename Coord>
Status make_footprints(GridderState& s, const Coord* coords, TileTally* tally = nullptr) {
  Status st = allocate_footprints(s);
  if (!st.ok()) return st;
  const GridGeometry& g = s.geometry;
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const SampleRuns runs(s);
  TilesOf tiles_of(s);
  BinCounts* tile_counts = tally ? &tally->tiles : nullptr;
  SlabHistograms* slabs = nullptr;
  if (tally) {
    st = make_bin_counts(runs, s.layout.tiles(), *tile_counts);
    if (!st.ok()) return st;
    if (!tiles_of.make()) return Status::out_of_memory("not enough memory for the work list");
    for (std::int64_t r = 0; r < runs.runs; ++r)
      std::memset(tile_counts->row(r), 0, static_cast<std::size_t>(tile_counts->bins) * sizeof(std::uint64_t));
    // Without room for the histograms, the slabs are counted apart.
    if (slabs_from_histograms(s) && tally->slabs.make(s, runs)) slabs = &tally->slabs;
  }
  // The units of the pass: blocks, or runs where the samples are counted.
  const std::int64_t units = tile_counts ? runs.runs : block_count(s);
  // Each unit's counts apart, added up in order.
  auto reach = make_scratch_array<SampleReach>(static_cast<std::uint64_t>(units));
  if (!reach) return Status::out_of_memory("not enough memory to prepare the samples");
  const double ext[3] = {g.sx, g.sy, g.sz};
  const FootprintWriter<Coord> write(s);
  const std::uint32_t* order = s.order.get();
  parallel_for(s.threads, units, [&](std::int64_t b, int) {
    const std::uint64_t first = tile_counts ? runs.first(b) : static_cast<std::uint64_t>(b) * s.tuning.sample_block;
    const std::uint64_t last = tile_counts ? runs.last(b) : std::min(s.count, first + s.tuning.sample_block);
    std::uint64_t* row = tile_counts ? tile_counts->row(b) : nullptr;
    SampleReach counts{0, 0, 0, 0};
    // Positions a few dozen samples at a time first: their divisions then
    // overlap instead of each heading a long chain of dependent work.
    constexpr std::uint64_t kBatch = 64;
    double pos[3 * kBatch];
    // Gathered coordinates: those of the next batch are asked for while this
    // one is worked.
    const auto ask = [&](std::uint64_t from) {
      if (!order) return;
      for (std::uint64_t q = from; q < std::min(last, from + kBatch); ++q)
        prefetch(coords + 3 * static_cast<std::uint64_t>(order[q]));
    };
    ask(first);
    const auto coords_of = [&](std::uint64_t q) { return coords + 3 * static_cast<std::uint64_t>(s.sample_at(q)); };
    for (std::uint64_t from = first; from < last; from += kBatch) {
      const std::uint64_t to = std::min(last, from + kBatch);
      ask(to);
      if (!order) {
        // Coordinates in the plan's order: positions an axis apart, in vectors.
        for (int a = 0; a < 3; ++a)
          grid_positions(coords + 3 * from + a, static_cast<std::int64_t>(to - from), n[a], ext[a],
                         pos + a * kBatch, s.tuning.allow_avx2);
      } else {
        for (std::uint64_t q = from; q < to; ++q) {
          const Coord* k = coords_of(q);
          for (int a = 0; a < 3; ++a)
            pos[a * kBatch + (q - from)] = to_grid_units(static_cast<double>(k[a]), n[a], ext[a]);
        }
      }
      if (write.batched()) {
        const double* axes[3] = {pos, pos + kBatch, pos + 2 * kBatch};
        Footprints& f = s.footprints;
        write.write_batch(f.runs.get() + 3 * from, f.entries.get() + from * static_cast<std::uint64_t>(f.stride),
                          to - from, axes, [&](std::uint64_t i) { return coords_of(from + i); }, counts);
      } else {
        for (std::uint64_t q = from; q < to; ++q) {
          const double at[3] = {pos[q - from], pos[kBatch + (q - from)], pos[2 * kBatch + (q - from)]};
          write(q, at, coords_of(q), counts);
        }
      }
      if (row)
        for (std::uint64_t q = from; q < to; ++q) {
          const AxisRun* cells = s.footprints.runs_of(q);
          tiles_of(cells, [&](std::int64_t k) { ++row[k]; });
          if (slabs) slabs->add(b, cells, tiles_of);
        }
    }
    reach[b] = counts;
  });
  s.reach = SampleReach{0, 0, 0, 0};
  for (std::int64_t b = 0; b < units; ++b) add_reach(s.reach, reach[b]);
  if (tile_counts) finish_bin_counts(runs, *tile_counts);
  return Status::success();
}

// The passes of count_bins and fill_bins: each run of samples in batches,
// batch(run, from, to, pos) once for each batch with its samples' grid
// positions pos[a][p - from] (zero where the cells come without them),
// then each(run, p, cells, g) for every sample with its cells and its
// positions g[3]. False when the room for periodic runs could not be had.
template <typename Cells, typename Batch, typename Each>
bool for_each_sample_cells(const GridderState& s, const SampleRuns& runs, const Cells& cells_of, Batch batch,
                           Each each) {
  std::atomic<bool> short_of_memory{false};
  const bool periodic = s.boundary == Boundary::periodic;
  parallel_for(s.threads, runs.runs, [&](std::int64_t r, int) {
    Scratch<std::uint16_t> room;
    if (periodic) {
      room = make_scratch_array<std::uint16_t>(static_cast<std::uint64_t>(s.footprints.stride));
      if (!room) {
        short_of_memory = true;
        return;
      }
    }
    AxisRun cells[3 * kCellBatch];
    // Cells that come without positions (FootprintCells) leave them zero.
    double pos[3][kCellBatch] = {};
    for (std::uint64_t from = runs.first(r); from < runs.last(r); from += kCellBatch) {
      const std::uint64_t to = std::min(runs.last(r), from + kCellBatch);
      const AxisRun* found = cells_of(from, to, cells, room.get(), pos);
      batch(r, from, to, pos);
      for (std::uint64_t p = from; p < to; ++p) {
        const std::uint64_t i = p - from;
        const double g[3] = {pos[0][i], pos[1][i], pos[2][i]};
        each(r, p, found + 3 * i, g);
      }
    }
  });
  return !short_of_memory;
}

// Two groupings counted in one pass over the samples: by owner (owner_of
// names exactly one of owner_bins bins for each sample; none where
// owner_bins is 0) and by bins_of; both take a sample's cells, and so does
// also(run, cells), called once for each sample.
template <typename Cells, typename OwnerOf, typename BinsOf, typename Also>
Status count_bins(const GridderState& s, const Cells& cells_of, std::int64_t owner_bins, OwnerOf owner_of,
                  BinCounts& owners, std::int64_t bins, BinsOf bins_of, BinCounts& b, Also also) {
  const SampleRuns runs(s);
  Status st = owner_bins ? make_bin_counts(runs, owner_bins, owners) : Status::success();
  if (!st.ok()) return st;
  st = make_bin_counts(runs, bins, b);
  if (!st.ok()) return st;
  for (std::int64_t r = 0; r < runs.runs; ++r) {
    if (owner_bins) std::memset(owners.row(r), 0, static_cast<std::size_t>(owner_bins) * sizeof(std::uint64_t));
    std::memset(b.row(r), 0, static_cast<std::size_t>(bins) * sizeof(std::uint64_t));
  }
  const auto no_batch = [](std::int64_t, std::uint64_t, std::uint64_t, const double (&)[3][kCellBatch]) {};
  const bool done = for_each_sample_cells(s, runs, cells_of, no_batch, [&](std::int64_t r, std::uint64_t,
                                                                           const AxisRun* cells, const double*) {
    if (owner_bins) ++owners.row(r)[owner_of(cells)];
    std::uint64_t* c = b.row(r);
    bins_of(cells, [&](std::int64_t k) { ++c[k]; });
    also(r, cells);
  });
  if (!done) return Status::out_of_memory("not enough memory to group the samples by tile");
  if (owner_bins) finish_bin_counts(runs, owners);
  finish_bin_counts(runs, b);
  return Status::success();
}

// Both lists in one pass, with the same owner_of and bins_of as for
// count_bins (the offsets are used up): `order` lists the samples by owner,
// and `lists` each sample's place in `order` in each of its bins; each
// sample is then placed(run, p, q, g) at its place q with its positions,
// after placed.batch(run, from, to, pos) for the batch that holds it (as
// for_each_sample_cells calls them).
// Without owners `order` stays empty and `lists` holds the samples
// themselves.
template <typename Cells, typename OwnerOf, typename BinsOf, typename Placed>
Status fill_bins(const GridderState& s, const Cells& cells_of, BinCounts& owners, OwnerOf owner_of, BinCounts& b,
                 BinsOf bins_of, Placed& placed, Scratch<std::uint32_t>& order, Scratch<std::uint32_t>& lists) {
  const SampleRuns runs(s);
  const bool by_owner = owners.bins != 0;
  if (by_owner) order = make_scratch_array<std::uint32_t>(owners.total());
  lists = make_scratch_array<std::uint32_t>(b.total());
  if ((by_owner && !order) || !lists) return Status::out_of_memory("not enough memory to group the samples by tile");
  const auto batch = [&](std::int64_t r, std::uint64_t from, std::uint64_t to, const double (&pos)[3][kCellBatch]) {
    if (by_owner) placed.batch(r, from, to, pos);
  };
  const bool done = for_each_sample_cells(s, runs, cells_of, batch, [&](std::int64_t r, std::uint64_t p,
                                                                        const AxisRun* cells, const double* g) {
    std::uint64_t q = p;
    if (by_owner) {
      q = owners.row(r)[owner_of(cells)]++;
      order[q] = static_cast<std::uint32_t>(p);
      placed(r, p, q, g);
    }
    std::uint64_t* c = b.row(r);
    bins_of(cells, [&](std::int64_t k) { lists[c[k]++] = static_cast<std::uint32_t>(q); });
  });
  if (!done) return Status::out_of_memory("not enough memory to group the samples by tile");
  return Status::success();
}

// The placements of make_work_list (fill_bins's `placed`).
struct NoPlacement {
  void batch(std::int64_t, std::uint64_t, std::uint64_t, const double (&)[3][kCellBatch]) const {}
  void operator()(std::int64_t, std::uint64_t, std::uint64_t, const double*) const {}
};

// Footprints written as the samples are listed: where the batched runs
// serve, those of each batch of samples are made together, in the room of
// the run of samples that lists them, and copied to their places; else
// each is made at its place. Each run of samples counts its reach apart.
template <typename Coord>
struct ListedFootprints {
  GridderState& s;
  const Coord* coords;
  FootprintWriter<Coord> write;
  SampleReach reach[kMaxWorkers] = {};
  std::uint64_t batch_from[kMaxWorkers] = {};
  // Per run of samples: the runs (3 per sample) and entries (stride per
  // sample) of its current batch.
  Scratch<AxisRun> runs;
  Scratch<std::uint16_t> entries;
  std::uint64_t room_runs = 0, room_entries = 0;

  ListedFootprints(GridderState& state, const Coord* c) : s(state), coords(c), write(state) {
    if (!write.batched()) return;
    const auto workers = static_cast<std::uint64_t>(SampleRuns(s).runs);
    room_runs = 3 * kCellBatch;
    room_entries = kCellBatch * static_cast<std::uint64_t>(s.footprints.stride);
    runs = make_scratch_array<AxisRun>(workers * room_runs);
    entries = make_scratch_array<std::uint16_t>(workers * room_entries);
  }
  bool ready() const { return !write.batched() || (runs && entries); }

  void batch(std::int64_t r, std::uint64_t from, std::uint64_t to, const double (&pos)[3][kCellBatch]) {
    if (!write.batched()) return;
    const double* axes[3] = {pos[0], pos[1], pos[2]};
    batch_from[r] = from;
    write.write_batch(runs.get() + static_cast<std::uint64_t>(r) * room_runs,
                      entries.get() + static_cast<std::uint64_t>(r) * room_entries, to - from, axes,
                      [&](std::uint64_t i) { return coords + 3 * (from + i); }, reach[r]);
  }
  void operator()(std::int64_t r, std::uint64_t p, std::uint64_t q, const double* g) {
    if (!write.batched()) return write(q, g, coords + 3 * p, reach[r]);
    const std::uint64_t i = p - batch_from[r];
    Footprints& f = s.footprints;
    const auto stride = static_cast<std::uint64_t>(f.stride);
    std::memcpy(f.runs.get() + 3 * q, runs.get() + static_cast<std::uint64_t>(r) * room_runs + 3 * i,
                3 * sizeof(AxisRun));
    std::memcpy(f.entries.get() + q * stride, entries.get() + static_cast<std::uint64_t>(r) * room_entries + i * stride,
                stride * sizeof(std::uint16_t));
  }
};

// The items' counts (and with owners, the owners' counts) that count_bins
// would find for the slabs of s.work, from the tiles' histograms; tile t's
// slabs are items first_item[t] .. first_item[t + 1] - 1, by ascending z.
Status count_slabs(const GridderState& s, const SlabHistograms& h, const std::uint64_t* first_item, bool by_owner,
                   BinCounts& owners, BinCounts& items) {
  const SampleRuns runs(s);
  Status st = make_bin_counts(runs, s.work_items, items);
  if (!st.ok()) return st;
  if (by_owner) {
    st = make_bin_counts(runs, s.work_items + 1, owners);
    if (!st.ok()) return st;
  }
  for (std::int64_t r = 0; r < runs.runs; ++r) {
    std::uint64_t* visits = items.row(r);
    std::uint64_t* owned = by_owner ? owners.row(r) : nullptr;
    for (std::int64_t t = 0; t < h.tiles; ++t) {
      const std::uint32_t* start = h.start.get() + h.at(r, t);
      const std::uint32_t* end = h.end.get() + h.at(r, t);
      const std::uint32_t* first = h.first.get() + h.at(r, t);
      const TileBox box = tile_box(t, s.layout, s.geometry);
      std::uint64_t all = 0;
      for (std::int32_t u = 0; u < box.extent(2); ++u) all += start[u];
      // The slabs cover the tile's cells on z one after another, so going
      // up them `below` sums the ends under the slab's first cell and
      // `above` the starts over its last.
      std::uint64_t below = 0, above = all;
      for (std::uint64_t i = first_item[t]; i < first_item[t + 1]; ++i) {
        const WorkItem& w = s.work[i];
        std::uint64_t mine = 0, ends = 0;
        for (std::int32_t u = w.z_lo - box.lo[2]; u <= w.z_hi - box.lo[2]; ++u) {
          above -= start[u];
          ends += end[u];
          mine += first[u];
        }
        visits[i] = all - below - above;
        if (owned) owned[i] = mine;
        below += ends;
      }
    }
    if (owned) owned[s.work_items] = h.nowhere[r];
  }
  finish_bin_counts(runs, items);
  if (by_owner) finish_bin_counts(runs, owners);
  return Status::success();
}

// Slabs per tile: one, unless several threads share the work and the tile
// holds more than an eighth of one thread's share of the visits; then about a
// share each, at least one cell deep.
std::int32_t slab_count(std::uint64_t visits, std::uint64_t share, std::int32_t depth, bool split) {
  if (!split || visits <= share) return 1;
  return static_cast<std::int32_t>(std::min<std::uint64_t>((visits + share - 1) / share, depth));
}

// Groups the samples into work items: first by tile; where several threads
// run, crowded tiles are then cut into slabs along z and the samples grouped
// by slab. Items are listed heaviest first (by visits).
// The plan's order is SampleOrder::trajectory or SampleOrder::by_tile; a
// plan in trajectory order may come with its samples counted by tile
// already (`counted`, as count_bins counts them with tiles_of).
template <typename Cells, typename Placed>
Status make_work_list(GridderState& s, const Cells& cells_of, SampleOrder order, Placed&& placed,
                      TileTally* counted = nullptr) {
  const bool by_owner = order == SampleOrder::by_tile;
  const TileLayout& l = s.layout;
  const std::int64_t tiles = l.tiles();
  TilesOf reached(s);
  if (!reached.make()) return Status::out_of_memory("not enough memory for the work list");
  const TileOfCell& tile_of = reached.tile_of;
  const auto tiles_of = [&](const AxisRun* runs, auto visit) { reached(runs, visit); };
  const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
  const bool periodic = s.boundary == Boundary::periodic;
  // The plan's order groups the samples by owner: the tile (below: the work
  // item) that holds their first cell (of the cells given, candidates on a
  // cut plan); those with no cell on some axis go to one more bin, the last.
  const auto first_tile = [&](const AxisRun* runs) {
    return tile_of.axis[0][runs[0].first] +
           l.count_x * (tile_of.axis[1][runs[1].first] + l.count_y * tile_of.axis[2][runs[2].first]);
  };
  const auto reaches = [](const AxisRun* runs) { return runs[0].count && runs[1].count && runs[2].count; };
  const auto owner_tile = [&](const AxisRun* runs) -> std::int64_t {
    return reaches(runs) ? first_tile(runs) : tiles;
  };
  BinCounts owners;
  BinCounts tile_counts_of;
  SlabHistograms slabs;
  Status st;
  if (counted && !by_owner) {
    tile_counts_of = std::move(counted->tiles);
    slabs = std::move(counted->slabs);
  } else {
    if (slabs_from_histograms(s)) slabs.make(s, SampleRuns(s));
    st = count_bins(s, cells_of, by_owner ? tiles + 1 : 0, owner_tile, owners, tiles, tiles_of, tile_counts_of,
                    [&](std::int64_t r, const AxisRun* cells) {
                      if (slabs.ready()) slabs.add(r, cells, reached);
                    });
    if (!st.ok()) return st;
  }
  const Scratch<std::uint64_t>& tile_ends = tile_counts_of.ends;
  const auto visits_of = [&](std::int64_t t) { return tile_ends[t] - (t ? tile_ends[t - 1] : 0); };

  const bool split = s.threads > 1;
  const std::uint64_t total = tiles ? tile_ends[tiles - 1] : 0;
  const std::uint64_t share = std::max<std::uint64_t>(total / (8 * static_cast<std::uint64_t>(s.threads)), 1);
  auto first_item = make_scratch_array<std::uint64_t>(static_cast<std::uint64_t>(tiles) + 1);
  if (!first_item) return Status::out_of_memory("not enough memory for the work list");
  first_item[0] = 0;
  for (std::int64_t t = 0; t < tiles; ++t)
    first_item[t + 1] = first_item[t] + static_cast<std::uint64_t>(slab_count(
                                            visits_of(t), share, tile_box(t, l, s.geometry).extent(2), split));
  const std::uint64_t items = first_item[tiles];
  s.work = make_scratch_array<WorkItem>(items);
  if (!s.work) return Status::out_of_memory("not enough memory for the work list");
  s.work_items = static_cast<std::int64_t>(items);
  for (std::int64_t t = 0; t < tiles; ++t) {
    const TileBox box = tile_box(t, l, s.geometry);
    const auto slabs = static_cast<std::int32_t>(first_item[t + 1] - first_item[t]);
    const std::int32_t depth = box.extent(2);
    for (std::int32_t k = 0; k < slabs; ++k)
      s.work[first_item[t] + k] =
          WorkItem{t, box.lo[2] + static_cast<std::int32_t>(std::int64_t{depth} * k / slabs),
                   box.lo[2] + static_cast<std::int32_t>(std::int64_t{depth} * (k + 1) / slabs) - 1, 0, 0, 0};
  }

  Scratch<std::uint64_t> item_ends;
  if (items == static_cast<std::uint64_t>(tiles)) {
    // No tile was cut: the tiles' lists and owners are the items'.
    st = fill_bins(s, cells_of, owners, owner_tile, tile_counts_of, tiles_of, placed, s.order, s.work_samples);
    if (!st.ok()) return st;
    item_ends = std::move(tile_counts_of.ends);
  } else {
    // The tiles' counts have served to cut them; the samples go straight
    // into the items' lists, and to the slab of their first z cell.
    tile_counts_of = BinCounts();
    // The slab of tile t that holds cell z of the tile's cells on z (or
    // the one-past-last where z lies above them): the slabs of a tile are
    // stored by ascending z, so a search finds it, where a crowded tile
    // cut for many threads has dozens.
    const auto slab_of = [&](std::int64_t t, std::int32_t z) {
      const WorkItem* begin = s.work.get() + first_item[t];
      const WorkItem* end = s.work.get() + first_item[t + 1];
      return static_cast<std::uint64_t>(
          std::partition_point(begin, end, [z](const WorkItem& w) { return w.z_hi < z; }) - s.work.get());
    };
    const auto items_of = [&](const AxisRun* runs, auto visit) {
      const std::int32_t z0 = runs[2].first, z1 = runs[2].first + runs[2].count - 1;
      // A wrapped run on z: its cells z0..nz and, n cells down, 1..z1 - nz.
      const bool wraps = periodic && z1 > n[2];
      tiles_of(runs, [&](std::int64_t t) {
        // The slabs that z0..z1 meets, and on a wrapped run those from the
        // tile's first that 1..z1 - nz meets, each slab once, by ascending z.
        const std::uint64_t last = first_item[t + 1];
        const std::uint64_t from = wraps ? first_item[t] : slab_of(t, z0);
        for (std::uint64_t i = from; i < last; ++i) {
          const WorkItem& w = s.work[i];
          if ((z0 <= w.z_hi && z1 >= w.z_lo) || (wraps && z1 - n[2] >= w.z_lo))
            visit(static_cast<std::int64_t>(i));
          else if (!wraps && z1 < w.z_lo)
            break;
        }
      });
    };
    const auto owner_item = [&](const AxisRun* runs) -> std::int64_t {
      if (!reaches(runs)) return s.work_items;
      return static_cast<std::int64_t>(slab_of(first_tile(runs), runs[2].first));
    };
    BinCounts item_counts;
    owners = BinCounts();
    if (slabs.ready())
      st = count_slabs(s, slabs, first_item.get(), by_owner, owners, item_counts);
    else
      st = count_bins(s, cells_of, by_owner ? s.work_items + 1 : 0, owner_item, owners, s.work_items, items_of,
                      item_counts, [](std::int64_t, const AxisRun*) {});
    if (!st.ok()) return st;
    st = fill_bins(s, cells_of, owners, owner_item, item_counts, items_of, placed, s.order, s.work_samples);
    if (!st.ok()) return st;
    item_ends = std::move(item_counts.ends);
  }
  for (std::int64_t i = 0; i < s.work_items; ++i) {
    s.work[i].begin = i ? item_ends[i - 1] : 0;
    s.work[i].end = item_ends[i];
    s.work[i].load = s.work[i].end - s.work[i].begin;
  }
  std::sort(s.work.get(), s.work.get() + s.work_items, [](const WorkItem& a, const WorkItem& b) {
    if (a.load != b.load) return a.load > b.load;
    return a.tile != b.tile ? a.tile < b.tile : a.z_lo < b.z_lo;
  });
  return Status::success();
}

}  // namespace

Status check_batch_spans(const GridderState& s, std::uint64_t sets, std::ptrdiff_t sample_stride,
                         std::ptrdiff_t grid_stride) {
  const Status st = check_batch_span(s.count, sets, sample_stride,
                                     "the samples, at this stride and number of sets, span more than 2^60 doubles");
  if (!st.ok()) return st;
  return check_batch_span(s.cells, sets, grid_stride,
                          "the grids, at this stride and number of sets, span more than 2^60 doubles");
}

template <typename Real>
Status GridderAccess::create(const GridGeometry& geometry, const Kernel& kernel,
                             const Real* coords, std::uint64_t count,
                             const GridderOptions& options, const SpreadTuning& tuning,
                             BasicGridder<Real>& plan) {
  std::uint64_t cells = 0;
  const Status sized = checked_cell_count(geometry.size(), cells);
  if (!sized.ok()) return sized;
  if (count > kMaxPlanSamples)
    return Status::invalid_argument("a plan takes at most 4294967295 samples");
  if (count > 0 && !coords) return Status::invalid_argument("the coordinates are null");
  if (options.threads < 0) return Status::invalid_argument("the thread count is negative");
  if (options.boundary != Boundary::cut && options.boundary != Boundary::periodic)
    return Status::invalid_argument("unknown boundary");
  if (options.boundary == Boundary::periodic && std::isfinite(kernel.width) &&
      kernel.width > Gridder::max_periodic_width)
    return Status::invalid_argument("a periodic plan takes kernels up to 4096 cells wide");

  auto* s = new (std::nothrow) GridderState();
  if (!s) return Status::out_of_memory("not enough memory for a plan");
  BasicGridder<Real> built;
  built.state_ = s;  // owned from here on
  s->geometry = geometry;
  s->kernel = kernel;
  s->tuning = tuning;
  s->tuning.sample_block = std::max<std::uint64_t>(tuning.sample_block, 1);
  s->tuning.work_per_thread = std::max<std::uint64_t>(tuning.work_per_thread, 1);
  s->threads = resolve_threads(options.threads);
  s->boundary = options.boundary;
  s->count = count;
  s->reach = SampleReach{0, 0, 0, 0};
  s->cells = cells;
  fill_kernel_table(s->table, kernel);
  s->table_finite = true;
  if constexpr (std::is_same_v<Real, float>) {
    s->float_values = make_scratch_array<float>(kKernelTableSize);
    if (!s->float_values) return Status::out_of_memory("not enough memory for a plan");
    for (std::int32_t k = 0; k < kKernelTableSize; ++k) {
      s->float_values[k] = static_cast<float>(s->table.values[k]);
      s->table_finite = s->table_finite && std::isfinite(s->float_values[k]);
    }
  } else {
    for (const double v : s->table.values) s->table_finite = s->table_finite && std::isfinite(v);
  }
  if (cells > 0) {
    s->layout = make_tile_layout(geometry, tuning);
    set_footprint_room(*s);
    Status st;
    SampleOrder order = tuning.order;
    if (order == SampleOrder::automatic) order = scattered(*s, coords) ? SampleOrder::by_tile : SampleOrder::trajectory;
    if (order == SampleOrder::by_tile && s->threads >= kGatherFromWorkers) {
      // Grouped by their candidate cells, then the footprints in that order.
      st = make_work_list(*s, SampleCells<Real>{*s, coords}, order, NoPlacement{});
      if (!st.ok()) return st;
      st = make_footprints(*s, coords);
    } else if (order == SampleOrder::by_tile) {
      // Grouped by their candidate cells, each footprint written at its
      // place as the samples are listed; each run of samples counts its
      // reach apart.
      st = allocate_footprints(*s);
      if (!st.ok()) return st;
      ListedFootprints<Real> listed(*s, coords);
      if (!listed.ready()) return Status::out_of_memory("not enough memory to prepare the samples");
      st = make_work_list(*s, SampleCells<Real>{*s, coords}, order, listed);
      for (const SampleReach& part : listed.reach) add_reach(s->reach, part);
    } else {
      TileTally by_tile;
      st = make_footprints(*s, coords, &by_tile);
      if (!st.ok()) return st;
      st = make_work_list(*s, FootprintCells{*s}, SampleOrder::trajectory, NoPlacement{}, &by_tile);
    }
    if (!st.ok()) return st;
  }
  plan = std::move(built);
  return Status::success();
}

template Status GridderAccess::create<double>(const GridGeometry&, const Kernel&, const double*,
                                             std::uint64_t, const GridderOptions&, const SpreadTuning&,
                                             BasicGridder<double>&);
template Status GridderAccess::create<float>(const GridGeometry&, const Kernel&, const float*,
                                            std::uint64_t, const GridderOptions&, const SpreadTuning&,
                                            BasicGridder<float>&);

}  // namespace detail

template <typename Real>
BasicGridder<Real>::BasicGridder() noexcept = default;
template <typename Real>
BasicGridder<Real>::~BasicGridder() {
  delete state_;
}
template <typename Real>
BasicGridder<Real>::BasicGridder(BasicGridder&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}
template <typename Real>
BasicGridder<Real>& BasicGridder<Real>::operator=(BasicGridder&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

template <typename Real>
Status BasicGridder<Real>::create(const GridGeometry& geometry, const Kernel& kernel, const Real* coords,
                                  std::uint64_t count, const GridderOptions& options, BasicGridder& plan) {
  return detail::GridderAccess::create<Real>(geometry, kernel, coords, count, options,
                                             detail::SpreadTuning{}, plan);
}

template <typename Real>
std::uint64_t BasicGridder<Real>::sample_count() const {
  return state_ ? state_->count : 0;
}
template <typename Real>
GridGeometry BasicGridder<Real>::geometry() const {
  return state_ ? state_->geometry : GridGeometry{0, 0, 0, 0.0, 0.0, 0.0};
}
template <typename Real>
Kernel BasicGridder<Real>::kernel() const {
  return state_ ? state_->kernel : Kernel{0.0, 0.0};
}
template <typename Real>
std::uint64_t BasicGridder<Real>::samples_reaching_grid() const {
  return state_ ? state_->reach.on_grid : 0;
}
template <typename Real>
SampleReach BasicGridder<Real>::reach() const {
  return state_ ? state_->reach : SampleReach{0, 0, 0, 0};
}

// Both precisions; spread and interpolate are instantiated beside their
// definitions.
template class BasicGridder<double>;
template class BasicGridder<float>;

}  // namespace kbgrid
