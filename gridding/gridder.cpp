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
#include "gridding/detail/sample_bins.h"
#include "gridding/detail/spread_block.h"

namespace kbgrid {
namespace detail {

TileLayout make_tile_layout(const GridGeometry& g, const SpreadTuning& tuning, TilePlacement placement) {
  TileLayout l;
  l.tx = std::clamp(tuning.tile_x, 1, g.nx);
  l.ty = std::clamp(tuning.tile_y, 1, g.ny);
  l.tz = std::clamp(tuning.tile_z, 1, g.nz);
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  std::int64_t counts[3];
  for (int a = 0; a < 3; ++a) {
    const std::int32_t t = l.size(a);
    // Cell n/2 + 1 at place t/2 of its tile: (n/2 + shift) mod t = t/2.
    l.shift[a] = placement == TilePlacement::around_centre ? ((t / 2 - n[a] / 2) % t + t) % t : 0;
    counts[a] = (std::int64_t{n[a]} + l.shift[a] + t - 1) / t;
  }
  l.count_x = counts[0];
  l.count_y = counts[1];
  l.count_z = counts[2];
  return l;
}

TileBox tile_box(std::int64_t t, const TileLayout& l, const GridGeometry& g) {
  const std::int64_t index[3] = {t % l.count_x, (t / l.count_x) % l.count_y, t / (l.count_x * l.count_y)};
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  TileBox box;
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = l.first_cell(k, index[k]);
    box.hi[k] = l.last_cell(k, index[k], n[k]);
  }
  return box;
}

namespace {

// Adds one sample to the counts: its runs, grid positions pos[3] and
// coordinates k[3]. Where every run holds a cell (`inside`), axis_reach's
// inside half holds on each axis by construction, and only the faces are
// left to test; and position 0 (n + 1) can pass only if cell 1 (n) does,
// being no nearer to a g that some cell of the grid is near, so a run clear
// of both end cells settles its axis.
template <typename Coord>
[[gnu::always_inline]] inline void count_reach(const AxisRun* runs, const double* pos, const Coord* k, bool inside,
                                               double hw, const std::int32_t* n, SampleReach& counts) {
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

// The cells of samples from .. to - 1 (at most kCellBatch of them) on each
// axis, 3 per sample into `out` (returned), as grouping the samples needs
// them: on a cut plan the candidate cells (candidate_range), which hold the
// run and at most a cell more at either end; on a periodic plan the run
// itself, found with its entries (into `room`, footprints.stride of them,
// then dropped). A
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

// The cells of the runs themselves, read where the plan keeps them (a
// float plan's decoded into `out`), for a plan whose footprints come first
// (no positions).
template <typename Real>
struct FootprintCells {
  const GridderState& s;
  const AxisRun* operator()(std::uint64_t from, std::uint64_t to, AxisRun* out, std::uint16_t*,
                            double (&)[3][kCellBatch]) const {
    if constexpr (std::is_same_v<Real, float>) {
      for (std::uint64_t q = from; q < to; ++q) {
        AxisRun room[3];
        const AxisRun* r = runs_at<float>(s.footprints, q, room);
        for (int a = 0; a < 3; ++a) out[3 * (q - from) + a] = r[a];
      }
      return out;
    } else {
      (void)to;
      (void)out;
      return s.footprints.runs_of(from);
    }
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
        tile = l.tile_of(0, c[0].first) + l.count_x * (l.tile_of(1, c[1].first) + l.count_y * l.tile_of(2, c[2].first));
      if (p) {
        ++pairs;
        apart += tile != last;
      }
      last = tile;
    }
  }
  return 4 * apart > pairs;
}

// Tiles of `l` on axis a that cells reaches on an axis of n cells (a run
// that wraps on a periodic plan as tile_span_periodic takes it).
std::int64_t tiles_reached(const TileLayout& l, int a, const AxisRun& cells, std::int32_t n) {
  const std::int32_t last = cells.first + cells.count - 1;
  const std::int64_t count = a == 0 ? l.count_x : a == 1 ? l.count_y : l.count_z;
  if (last <= n) return l.tile_of(a, last) - l.tile_of(a, cells.first) + 1;
  if (cells.count >= n) return count;
  return std::min(count, count - l.tile_of(a, cells.first) + l.tile_of(a, last - n) + 1);
}

// The placement whose tiles the samples reach fewer times, judged on the
// stretches of the trajectory that `scattered` reads (all of a few
// samples): visits counted over the cells that group the samples, ties to
// tiles from the first cell.
template <typename Coord>
TilePlacement choose_placement(const GridderState& s, const Coord* coords) {
  constexpr std::uint64_t kStretches = 32;
  const GridGeometry& g = s.geometry;
  const TileLayout first = make_tile_layout(g, s.tuning, TilePlacement::from_first_cell);
  const TileLayout centred = make_tile_layout(g, s.tuning, TilePlacement::around_centre);
  if (first.shift[0] == centred.shift[0] && first.shift[1] == centred.shift[1] && first.shift[2] == centred.shift[2])
    return TilePlacement::from_first_cell;
  const SampleCells<Coord> cells_of{s, coords};
  // Without room for a periodic run, the tiles start at the first cell.
  auto room = make_scratch_array<std::uint16_t>(static_cast<std::uint64_t>(s.footprints.stride));
  if (!room) return TilePlacement::from_first_cell;
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  AxisRun cells[3 * kCellBatch];
  double pos[3][kCellBatch];
  std::uint64_t visits_first = 0, visits_centred = 0;
  const auto judge = [&](std::uint64_t from, std::uint64_t to) {
    const AxisRun* found = cells_of(from, to, cells, room.get(), pos);
    for (std::uint64_t p = 0; p < to - from; ++p) {
      const AxisRun* c = found + 3 * p;
      if (!c[0].count || !c[1].count || !c[2].count) continue;
      std::uint64_t a = 1, b = 1;
      for (int k = 0; k < 3; ++k) {
        a *= static_cast<std::uint64_t>(tiles_reached(first, k, c[k], n[k]));
        b *= static_cast<std::uint64_t>(tiles_reached(centred, k, c[k], n[k]));
      }
      visits_first += a;
      visits_centred += b;
    }
  };
  if (s.count <= kStretches * kCellBatch) {
    for (std::uint64_t from = 0; from < s.count; from += kCellBatch) judge(from, std::min(s.count, from + kCellBatch));
  } else {
    for (std::uint64_t k = 0; k < kStretches; ++k) {
      const std::uint64_t from = (s.count - kCellBatch) * k / (kStretches - 1);
      judge(from, from + kCellBatch);
    }
  }
  return visits_centred < visits_first ? TilePlacement::around_centre : TilePlacement::from_first_cell;
}

// From this many workers on, a grouped plan writes its footprints in a pass
// of their own. Written as the samples are listed, they land anywhere in the
// plan from every worker, which is the cheaper way on one or two (a pass
// fewer) and the dearer one on more (2 M random samples, 128^3, W = 4: 171
// against 208 ms on two workers, 103 against 83 ms on eight, 58 against 46
// on fifteen). A plan that keys its samples by tile (keyed_tiles) makes
// them in a pass of their own on any number, from coordinates staged in the
// plan's order as the samples are listed.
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

// Room for the footprints of every sample: runs and entries, or for a float
// plan compact footprints.
template <typename Real>
Status allocate_footprints(GridderState& s) {
  Footprints& f = s.footprints;
  if constexpr (std::is_same_v<Real, float>) {
    f.compact_unit = compact_scale(s.table.step);
    if (!ensure_room(f.compact, s.room.compact, s.count))
      return Status::out_of_memory("not enough memory for the kernel footprints of the samples");
    return Status::success();
  }
  const auto entry_count = s.count * static_cast<std::uint64_t>(f.stride);
  if (f.stride != 0 && entry_count / static_cast<std::uint64_t>(f.stride) != s.count)
    return Status::out_of_memory("the kernel footprints of the samples do not fit in memory");
  if (!ensure_room(f.runs, s.room.runs, 3 * s.count) || !ensure_room(f.entries, s.room.entries, entry_count))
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
    if constexpr (std::is_same_v<Coord, float>) {
      AxisRun runs[3];
      std::uint16_t entries[3 * kMaxCompactRun];
      std::int32_t starts[3] = {0, 0, 0};
      write(runs, entries, starts, g, k, counts);
      compact(q, runs, g, s.boundary == Boundary::periodic ? starts : nullptr);
    } else {
      write(f.runs.get() + 3 * q, f.entries.get() + q * static_cast<std::uint64_t>(f.stride), nullptr, g, k,
            counts);
    }
  }

  // A float plan's compact footprint at q from the sample's runs and grid
  // positions g[3] (and on a periodic plan each run's first k, `starts`).
  void compact(std::uint64_t q, const AxisRun* runs, const double* g, const std::int32_t* starts) const {
    CompactFootprint& c = s.footprints.compact[q];
    for (int a = 0; a < 3; ++a) {
      c.first[a] = runs[a].first;
      c.count[a] = static_cast<std::uint8_t>(runs[a].count);
      double offset = 0.0;
      if (runs[a].count > 0)
        offset = starts ? (g[a] - std::trunc(g[a])) - static_cast<double>(starts[a])
                        : g[a] - static_cast<double>(runs[a].first);
      c.offset[a] = compact_offset(offset, s.footprints.compact_unit.scale);
    }
    c.unused = 0;
  }

  // The compact footprints at q0 .. q0 + count of a cut float plan from
  // the samples' runs (3 a sample) and grid positions g[a][i], as compact
  // writes them one at a time.
  void compact_batch(std::uint64_t q0, const AxisRun* runs, std::uint64_t count, const double* const* g) const {
    constexpr std::uint64_t kBatch = 64;
    std::int32_t offsets[3][kBatch];
    for (std::uint64_t from = 0; from < count; from += kBatch) {
      const std::uint64_t length = std::min(kBatch, count - from);
      for (int a = 0; a < 3; ++a)
        compact_offsets(g[a] + from, static_cast<std::int64_t>(length), runs + 3 * from + a, 3,
                        s.footprints.compact_unit.scale, offsets[a], SimdAllowed{wide, wider});
      for (std::uint64_t i = 0; i < length; ++i) {
        CompactFootprint& c = s.footprints.compact[q0 + from + i];
        const AxisRun* r = runs + 3 * (from + i);
        for (int a = 0; a < 3; ++a) {
          c.first[a] = r[a].first;
          c.offset[a] = offsets[a][i];
          c.count[a] = static_cast<std::uint8_t>(r[a].count);
        }
        c.unused = 0;
      }
    }
  }

  // One sample's runs (3) and entries (footprints.stride, at the axes'
  // offsets), and on a periodic plan each run's first k into starts.
  void write(AxisRun* runs, std::uint16_t* entry_room, std::int32_t* starts, const double* g, const Coord* k,
             SampleReach& counts) const {
    const Footprints& f = s.footprints;
    const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
    const bool periodic = s.boundary == Boundary::periodic;
    bool all = true;
    for (int a = 0; a < 3; ++a) {
      // Once an axis reaches nothing the sample is out; the other runs are
      // still recorded as empty.
      if (!all) {
        runs[a] = AxisRun{0, 0};
        continue;
      }
      std::uint16_t* entries = entry_room + f.offset[a];
      if (periodic)
        runs[a] = axis_run_periodic(g[a], n[a], s.table, entries, f.capacity[a], starts ? starts + a : nullptr);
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
  // (footprints.stride a sample; the runs alone where entries is null, as a
  // float plan keeps no entries), as operator() writes them, from their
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
      const RunSlots slots{runs + a, 3, entries ? entries + f.offset[a] : nullptr, stride, f.capacity[a]};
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

// A plan's samples counted by tile (as count_bins counts with TilesOf) and,
// where its tiles may be cut into slabs, the histograms for the cut.
// Where its tiles allow and they are not cut, each sample's key as well
// (`keys`, by position; `wide` where some key turned out unusable).
struct TileTally {
  BinCounts tiles;
  SlabHistograms slabs;
  Scratch<std::uint32_t> keys;
  bool wide = false;
};

// Whether a plan may cut its tiles into slabs and can count them from
// histograms (cut plans on several threads).
bool slabs_from_histograms(const GridderState& s) { return s.threads > 1 && s.boundary == Boundary::cut; }

// Where make_footprints finds each sample's coordinates: at `coords`, or
// staged at its place in the footprints' room (StagedCoords).
enum class CoordsFrom { given, staged };

// The room of the footprint at q, where a sample's coordinates may be
// staged before it is made: a double plan's runs (24 bytes), a float plan's
// compact footprint (28).
template <typename Coord>
unsigned char* staged_coords(Footprints& f, std::uint64_t q) {
  static_assert(3 * sizeof(double) <= 3 * sizeof(AxisRun), "a sample's coordinates fit in its runs");
  static_assert(3 * sizeof(float) <= sizeof(CompactFootprint), "a sample's coordinates fit in its footprint");
  if constexpr (std::is_same_v<Coord, float>)
    return reinterpret_cast<unsigned char*>(f.compact.get() + q);
  else
    return reinterpret_cast<unsigned char*>(f.runs.get() + 3 * q);
}

// The footprints in the plan's order and its reach counts. A plan that
// keeps the trajectory's order makes them first and groups the samples by
// their runs after (FootprintCells), and may count them by tile as it goes
// (into `tally`, as count_bins counts with TilesOf: each worker then takes
// one run of SampleRuns rather than blocks in turn); a grouped plan
// on several workers makes them after the grouping, each worker in order
// along its own stretch of the plan, the samples' coordinates gathered from
// anywhere, or read in order where they were staged (`source`).
template <typename Coord>
Status make_footprints(GridderState& s, const Coord* coords, TileTally* tally = nullptr,
                       CoordsFrom source = CoordsFrom::given) {
  Status st = allocate_footprints<Coord>(s);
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
    // Keys where the tiles are counted as such (one thread, or no room for
    // the histograms): a plan on several threads may cut its tiles, and its
    // samples are then listed by slab from their runs.
    if (keyed_tiles(s) && !slabs) {
      tally->keys = make_scratch_array<std::uint32_t>(s.count);
      if (!tally->keys) return Status::out_of_memory("not enough memory for the work list");
    }
  }
  std::uint32_t* const keys = tally ? tally->keys.get() : nullptr;
  bool wide_in[kMaxWorkers] = {};
  // The units of the pass: blocks, or runs where the samples are counted.
  const std::int64_t units = tile_counts ? runs.runs : block_count(s);
  // Each unit's counts apart, added up in order.
  auto reach = make_scratch_array<SampleReach>(static_cast<std::uint64_t>(units));
  if (!reach) return Status::out_of_memory("not enough memory to prepare the samples");
  const double ext[3] = {g.sx, g.sy, g.sz};
  const FootprintWriter<Coord> write(s);
  const bool staged = source == CoordsFrom::staged;
  const std::uint32_t* order = staged ? nullptr : s.order.get();
  constexpr std::uint64_t kBatch = 64;
  // A float plan's batches are made in each worker's room, then compacted.
  constexpr bool kCompact = std::is_same_v<Coord, float>;
  Scratch<AxisRun> staged_runs;
  if (kCompact && write.batched()) {
    const auto workers = static_cast<std::uint64_t>(std::min(s.threads, kMaxWorkers));
    staged_runs = make_scratch_array<AxisRun>(workers * 3 * kBatch);
    if (!staged_runs) return Status::out_of_memory("not enough memory to prepare the samples");
  }
  parallel_for(s.threads, units, [&](std::int64_t b, int worker) {
    const std::uint64_t first = tile_counts ? runs.first(b) : static_cast<std::uint64_t>(b) * s.tuning.sample_block;
    const std::uint64_t last = tile_counts ? runs.last(b) : std::min(s.count, first + s.tuning.sample_block);
    std::uint64_t* row = tile_counts ? tile_counts->row(b) : nullptr;
    TileBoxCounter box(tiles_of);
    bool wide = false;
    // Consecutive samples of one key are counted together, once it changes.
    std::uint32_t last_key = kNoTiles;
    std::uint64_t pending = 0;
    const auto flush_key = [&] {
      if (pending) for_each_keyed_tile(last_key, s.layout, [&](std::int64_t k) { row[k] += pending; });
      pending = 0;
    };
    SampleReach counts{0, 0, 0, 0};
    // Positions a few dozen samples at a time first: their divisions then
    // overlap instead of each heading a long chain of dependent work.
    double pos[3 * kBatch];
    // Gathered coordinates: those of the next batch are asked for while this
    // one is worked.
    const auto ask = [&](std::uint64_t from) {
      if (!order) return;
      for (std::uint64_t q = from; q < std::min(last, from + kBatch); ++q)
        prefetch(coords + 3 * static_cast<std::uint64_t>(order[q]));
    };
    ask(first);
    // Staged coordinates of the batch, read before its footprints take their room.
    Coord held[3 * kBatch];
    for (std::uint64_t from = first; from < last; from += kBatch) {
      const std::uint64_t to = std::min(last, from + kBatch);
      ask(to);
      const auto coords_of = [&](std::uint64_t q) {
        return staged ? held + 3 * (q - from) : coords + 3 * static_cast<std::uint64_t>(s.sample_at(q));
      };
      if (staged) {
        for (std::uint64_t q = from; q < to; ++q)
          std::memcpy(held + 3 * (q - from), staged_coords<Coord>(s.footprints, q), 3 * sizeof(Coord));
        for (int a = 0; a < 3; ++a)
          grid_positions(held + a, static_cast<std::int64_t>(to - from), n[a], ext[a], pos + a * kBatch,
                         s.tuning.allow_avx2);
      } else if (!s.order) {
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
        const auto coords_at = [&](std::uint64_t i) { return coords_of(from + i); };
        if constexpr (kCompact) {
          AxisRun* runs = staged_runs.get() + static_cast<std::uint64_t>(worker) * 3 * kBatch;
          write.write_batch(runs, nullptr, to - from, axes, coords_at, counts);
          write.compact_batch(from, runs, to - from, axes);
        } else {
          write.write_batch(f.runs.get() + 3 * from, f.entries.get() + from * static_cast<std::uint64_t>(f.stride),
                            to - from, axes, coords_at, counts);
        }
      } else {
        for (std::uint64_t q = from; q < to; ++q) {
          const double at[3] = {pos[q - from], pos[kBatch + (q - from)], pos[2 * kBatch + (q - from)]};
          write(q, at, coords_of(q), counts);
        }
      }
      // The histograms count each sample once in every tile it reaches
      // (its first cell there), so they give the tiles' counts as well.
      if (keys)
        for (std::uint64_t q = from; q < to; ++q) {
          AxisRun room[3];
          const AxisRun* cells = runs_at<Coord>(s.footprints, q, room);
          bool w = false;
          const std::uint32_t key = tile_key(cells, tiles_of, w);
          keys[q] = key;
          if (w) {
            box.add(cells, row);
          } else if (key != last_key) {
            flush_key();
            last_key = key;
            pending = key != kNoTiles;
          } else {
            pending += key != kNoTiles;
          }
          wide = wide || w;
        }
      else if (slabs)
        for (std::uint64_t q = from; q < to; ++q) {
          AxisRun room[3];
          slabs->add(b, runs_at<Coord>(s.footprints, q, room), tiles_of);
        }
      else if (row)
        for (std::uint64_t q = from; q < to; ++q) {
          AxisRun room[3];
          box.add(runs_at<Coord>(s.footprints, q, room), row);
        }
    }
    if (row) {
      box.flush(row);
      flush_key();
    }
    if (keys) wide_in[b] = wide;
    reach[b] = counts;
  });
  s.reach = SampleReach{0, 0, 0, 0};
  for (std::int64_t b = 0; b < units; ++b) add_reach(s.reach, reach[b]);
  if (tally)
    for (std::int64_t b = 0; b < units; ++b) tally->wide = tally->wide || wide_in[b];
  if (slabs) slabs->tile_counts(*tile_counts);
  if (tile_counts) finish_bin_counts(runs, *tile_counts);
  return Status::success();
}

// The placements of make_work_list (fill_bins's `placed`).
struct NoPlacement {
  void batch(std::int64_t, std::uint64_t, std::uint64_t, const double (&)[3][kCellBatch]) const {}
  void operator()(std::int64_t, std::uint64_t, std::uint64_t, const double*) const {}
};

// Each sample's coordinates staged at its place (staged_coords) as the
// samples are listed, from their keys (fill_keyed) or their cells
// (fill_bins); `staged` is set once they all are. The footprints' room must
// be had.
template <typename Coord>
struct StagedCoords : NoPlacement {
  unsigned char* room;  // the footprint at 0
  const Coord* coords;
  bool staged = false;
  static constexpr std::uint64_t kStride =
      std::is_same_v<Coord, float> ? sizeof(CompactFootprint) : 3 * sizeof(AxisRun);
  StagedCoords(Footprints& f, const Coord* c) : room(staged_coords<Coord>(f, 0)), coords(c) {}
  // Sample p's coordinates to the room of q; the room a few samples on is
  // asked for, as their group is written in order.
  struct Stage {
    unsigned char* room;
    const Coord* coords;
    void operator()(std::uint64_t p, std::uint64_t q) const {
      prefetch_for_write(room + (q + 4) * kStride);
      std::memcpy(room + q * kStride, coords + 3 * p, 3 * sizeof(Coord));
    }
  };
  Stage stage() const { return Stage{room, coords}; }
  void operator()(std::int64_t, std::uint64_t p, std::uint64_t q, const double*) const { stage()(p, q); }
};
template <typename T>
struct IsStaged : std::false_type {};
template <typename Coord>
struct IsStaged<StagedCoords<Coord>> : std::true_type {};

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
    runs = make_scratch_array<AxisRun>(workers * room_runs);
    // A float plan's compact footprints need the runs alone.
    if constexpr (std::is_same_v<Coord, float>) return;
    room_entries = kCellBatch * static_cast<std::uint64_t>(s.footprints.stride);
    entries = make_scratch_array<std::uint16_t>(workers * room_entries);
  }
  bool ready() const { return !write.batched() || (runs && (entries || std::is_same_v<Coord, float>)); }

  void batch(std::int64_t r, std::uint64_t from, std::uint64_t to, const double (&pos)[3][kCellBatch]) {
    if (!write.batched()) return;
    const double* axes[3] = {pos[0], pos[1], pos[2]};
    batch_from[r] = from;
    write.write_batch(runs.get() + static_cast<std::uint64_t>(r) * room_runs,
                      entries ? entries.get() + static_cast<std::uint64_t>(r) * room_entries : nullptr, to - from, axes,
                      [&](std::uint64_t i) { return coords + 3 * (from + i); }, reach[r]);
  }
  void operator()(std::int64_t r, std::uint64_t p, std::uint64_t q, const double* g) {
    if (!write.batched()) return write(q, g, coords + 3 * p, reach[r]);
    const std::uint64_t i = p - batch_from[r];
    if constexpr (std::is_same_v<Coord, float>) {
      return write.compact(q, runs.get() + static_cast<std::uint64_t>(r) * room_runs + 3 * i, g, nullptr);
    }
    Footprints& f = s.footprints;
    const auto stride = static_cast<std::uint64_t>(f.stride);
    // The footprints of q's group are written in order: the lines a few
    // samples on are asked for (see fill_bins).
    prefetch_for_write(f.runs.get() + 3 * (q + 8));
    prefetch_for_write(f.entries.get() + (q + 8) * stride);
    std::memcpy(f.runs.get() + 3 * q, runs.get() + static_cast<std::uint64_t>(r) * room_runs + 3 * i,
                3 * sizeof(AxisRun));
    std::memcpy(f.entries.get() + q * stride, entries.get() + static_cast<std::uint64_t>(r) * room_entries + i * stride,
                stride * sizeof(std::uint16_t));
  }
};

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
  // A grouped plan whose footprints come after keys its samples by tile as
  // it counts them, and lists them from the keys where no tile is cut.
  constexpr bool kStaging = IsStaged<std::decay_t<Placed>>::value;
  const bool keyed = by_owner && kStaging && keyed_tiles(s);
  Scratch<std::uint32_t> keys;
  bool wide = false;
  if (counted && !by_owner) {
    tile_counts_of = std::move(counted->tiles);
    slabs = std::move(counted->slabs);
    keys = std::move(counted->keys);
    wide = counted->wide;
  } else {
    if (slabs_from_histograms(s)) slabs.make(s, SampleRuns(s));
    if (keyed) {
      keys = make_scratch_array<std::uint32_t>(s.count);
      if (!keys) return Status::out_of_memory("not enough memory to group the samples by tile");
      st = count_keyed(s, cells_of, reached, slabs.ready() ? &slabs : nullptr, keys.get(), owners, tile_counts_of,
                       wide);
    } else if (slabs.ready())
      // The histograms alone, which give the tiles' and owners' counts.
      st = count_histograms(s, cells_of, slabs, reached, by_owner, owners, tile_counts_of);
    else
      st = count_bins(s, cells_of, by_owner ? tiles + 1 : 0, owner_tile, owners, tiles, tiles_of, tile_counts_of,
                      [](std::int64_t, const AxisRun*) {});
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
  if (!ensure_room(s.work, s.room.work, items)) return Status::out_of_memory("not enough memory for the work list");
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
    if (!by_owner && keys && !wide) {
      st = fill_keyed(s, keys.get(), owners, tile_counts_of, [](std::uint64_t, std::uint64_t) {});
    } else if (keyed && !wide) {
      if constexpr (kStaging) st = fill_keyed(s, keys.get(), owners, tile_counts_of, placed.stage());
    } else {
      st = fill_bins(s, cells_of, owners, owner_tile, tile_counts_of, tiles_of, placed);
    }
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
    // On a cut plan, the slab of each cell on z of every tile that is cut,
    // looked up: slab_in[cut_at[t] + z - lo] is the slab of cell z past the
    // first_item[t], lo the tile's first cell on z (cut_at[t] unused for a
    // tile of one slab).
    const std::int32_t depth = l.tz;
    Scratch<std::uint64_t> cut_at;
    Scratch<std::uint32_t> slab_in;
    if (!periodic) {
      std::uint64_t cut = 0;
      for (std::int64_t t = 0; t < tiles; ++t) cut += first_item[t + 1] - first_item[t] > 1;
      cut_at = make_scratch_array<std::uint64_t>(static_cast<std::uint64_t>(tiles));
      slab_in = make_scratch_array<std::uint32_t>(cut * static_cast<std::uint64_t>(depth));
      if (!cut_at || !slab_in) return Status::out_of_memory("not enough memory for the work list");
      std::uint64_t at = 0;
      for (std::int64_t t = 0; t < tiles; ++t) {
        cut_at[t] = at;
        if (first_item[t + 1] - first_item[t] == 1) continue;
        const std::int32_t lo = tile_box(t, l, s.geometry).lo[2];
        for (std::uint64_t i = first_item[t]; i < first_item[t + 1]; ++i)
          for (std::int32_t z = s.work[i].z_lo; z <= s.work[i].z_hi; ++z)
            slab_in[at + static_cast<std::uint64_t>(z - lo)] = static_cast<std::uint32_t>(i - first_item[t]);
        at += static_cast<std::uint64_t>(depth);
      }
    }
    // The slab of tile t, in layer c of tiles on z, that holds cell z
    // (clamped to the tile's cells).
    const auto cut_slab = [&](std::int64_t t, std::int64_t c, std::int32_t z) {
      const std::int32_t lo = l.first_cell(2, c), hi = l.last_cell(2, c, n[2]);
      return first_item[t] + slab_in[cut_at[t] + static_cast<std::uint64_t>(std::clamp(z, lo, hi) - lo)];
    };
    const auto items_of = [&](const AxisRun* runs, auto visit) {
      const std::int32_t z0 = runs[2].first, z1 = runs[2].first + runs[2].count - 1;
      if (!periodic) {
        // The slabs from that of z0 to that of z1, both clamped to the tile.
        reached.with_layer(runs, [&](std::int64_t t, std::int64_t c) {
          if (first_item[t + 1] - first_item[t] == 1) return visit(static_cast<std::int64_t>(first_item[t]));
          const std::uint64_t last = cut_slab(t, c, z1);
          for (std::uint64_t i = cut_slab(t, c, z0); i <= last; ++i) visit(static_cast<std::int64_t>(i));
        });
        return;
      }
      // A wrapped run on z: its cells z0..nz and, n cells down, 1..z1 - nz.
      const bool wraps = z1 > n[2];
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
      const std::int64_t t = first_tile(runs);
      if (periodic) return static_cast<std::int64_t>(slab_of(t, runs[2].first));
      if (first_item[t + 1] - first_item[t] == 1) return static_cast<std::int64_t>(first_item[t]);
      return static_cast<std::int64_t>(cut_slab(t, tile_of.axis[2][runs[2].first], runs[2].first));
    };
    BinCounts item_counts;
    owners = BinCounts();
    if (slabs.ready())
      st = count_slabs(s, slabs, first_item.get(), by_owner, owners, item_counts);
    else
      st = count_bins(s, cells_of, by_owner ? s.work_items + 1 : 0, owner_item, owners, s.work_items, items_of,
                      item_counts, [](std::int64_t, const AxisRun*) {});
    if (!st.ok()) return st;
    st = fill_bins(s, cells_of, owners, owner_item, item_counts, items_of, placed);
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
  // Every sample of a grouped plan was given its place, and staged there.
  if constexpr (kStaging) placed.staged = by_owner;
  return Status::success();
}

// Everything of a plan that depends on its positions: the order of its
// samples, their footprints and reach counts, the work list, from the
// s.count positions at coords onto the plan's grid, kernel, options and
// tuning. The arrays are made in the room they have where it is enough.
template <typename Real>
Status plan_points(GridderState& s, const Real* coords) {
  s.reach = SampleReach{0, 0, 0, 0};
  s.work_items = 0;
  if (s.cells == 0) return Status::success();
  const TilePlacement placement =
      s.tuning.placement == TilePlacement::automatic ? choose_placement(s, coords) : s.tuning.placement;
  s.layout = make_tile_layout(s.geometry, s.tuning, placement);
  Status st;
  SampleOrder order = s.tuning.order;
  if (order == SampleOrder::automatic) order = scattered(s, coords) ? SampleOrder::by_tile : SampleOrder::trajectory;
  if (order == SampleOrder::trajectory) {
    // The samples' own order, which an empty `order` stands for.
    s.order.reset();
    s.room.order = 0;
  }
  if (order == SampleOrder::by_tile && (s.threads >= kGatherFromWorkers || keyed_tiles(s))) {
    // Grouped by their candidate cells, then the footprints in that order,
    // from coordinates staged where the samples were listed by key.
    st = allocate_footprints<Real>(s);
    if (!st.ok()) return st;
    StagedCoords<Real> staging(s.footprints, coords);
    st = make_work_list(s, SampleCells<Real>{s, coords}, order, staging);
    if (!st.ok()) return st;
    st = make_footprints(s, coords, nullptr, staging.staged ? CoordsFrom::staged : CoordsFrom::given);
  } else if (order == SampleOrder::by_tile) {
    // Grouped by their candidate cells, each footprint written at its
    // place as the samples are listed; each run of samples counts its
    // reach apart.
    st = allocate_footprints<Real>(s);
    if (!st.ok()) return st;
    ListedFootprints<Real> listed(s, coords);
    if (!listed.ready()) return Status::out_of_memory("not enough memory to prepare the samples");
    st = make_work_list(s, SampleCells<Real>{s, coords}, order, listed);
    for (const SampleReach& part : listed.reach) add_reach(s.reach, part);
  } else {
    TileTally by_tile;
    st = make_footprints(s, coords, &by_tile);
    if (!st.ok()) return st;
    st = make_work_list(s, FootprintCells<Real>{s}, SampleOrder::trajectory, NoPlacement{}, &by_tile);
  }
  return st;
}

Status check_points(const void* coords, std::uint64_t count) {
  if (count > kMaxPlanSamples) return Status::invalid_argument("a plan takes at most 4294967295 samples");
  if (count > 0 && !coords) return Status::invalid_argument("the coordinates are null");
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
  const Status points = check_points(coords, count);
  if (!points.ok()) return points;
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
    set_footprint_room(*s);
    if constexpr (std::is_same_v<Real, float>) {
      const Footprints& f = s->footprints;
      if (std::max({f.capacity[0], f.capacity[1], f.capacity[2]}) > kMaxCompactRun)
        return Status::invalid_argument("a single-precision plan takes kernels up to 255 cells wide");
    }
  }
  const Status st = plan_points(*s, coords);
  if (!st.ok()) return st;
  plan = std::move(built);
  return Status::success();
}

template <typename Real>
Status GridderAccess::set_points(BasicGridder<Real>& plan, const Real* coords, std::uint64_t count) {
  if (!plan.state_) return Status::invalid_argument("the plan is empty");
  const Status points = check_points(coords, count);
  if (!points.ok()) return points;
  GridderState& s = *plan.state_;
  s.count = count;
  const Status st = plan_points(s, coords);
  if (!st.ok()) {
    // Part of the plan is the new positions' and part the old ones'.
    delete plan.state_;
    plan.state_ = nullptr;
  }
  return st;
}

template Status GridderAccess::create<double>(const GridGeometry&, const Kernel&, const double*,
                                             std::uint64_t, const GridderOptions&, const SpreadTuning&,
                                             BasicGridder<double>&);
template Status GridderAccess::create<float>(const GridGeometry&, const Kernel&, const float*,
                                            std::uint64_t, const GridderOptions&, const SpreadTuning&,
                                            BasicGridder<float>&);
template Status GridderAccess::set_points<double>(BasicGridder<double>&, const double*, std::uint64_t);
template Status GridderAccess::set_points<float>(BasicGridder<float>&, const float*, std::uint64_t);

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
Status BasicGridder<Real>::set_points(const Real* coords, std::uint64_t count) {
  return detail::GridderAccess::set_points<Real>(*this, coords, count);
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
