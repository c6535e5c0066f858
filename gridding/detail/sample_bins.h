#pragma once

// The passes that group a plan's samples into bins (tiles, slabs of tiles,
// owners): the samples cut into runs per worker, counted per run and bin,
// the counts turned into offsets, and the lists filled, the samples of each
// bin in ascending order whatever the number of threads.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/parallel.h"
#include "common/sizes.h"
#include "gridding/detail/gridder_state.h"

namespace kbgrid::detail {

// Samples are worked in blocks of consecutive indices, one block per item.
std::int64_t block_count(const GridderState& s);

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
    const std::int32_t n[3] = {g.nx, g.ny, g.nz};
    for (int a = 0; a < 3; ++a) {
      axis[a] = make_scratch_array<std::int32_t>(static_cast<std::uint64_t>(n[a]) + 1);
      if (!axis[a]) return false;
      for (std::int32_t c = 1; c <= n[a]; ++c) axis[a][c] = static_cast<std::int32_t>(l.tile_of(a, c));
    }
    return true;
  }
};

// Tiles reached on a periodic plan: a wrapped run reaches the tiles from its
// first cell's to the last on the axis and from the first to its last
// cell's, all of them where the two meet.
bool tile_span_periodic(const AxisRun* runs, const TileOfCell& tiles, const std::int32_t* n,
                        const std::int64_t* tile_counts, TileSpan& span);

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

// Samples counted into the tiles they reach (as TilesOf visits them), for a
// plan whose consecutive samples mostly reach the same tiles: the samples
// in a row that reach one box of tiles are counted together, once the box
// changes (and at the end: flush).
struct TileBoxCounter {
  const TilesOf& tiles_of;
  std::int64_t lo[3] = {0, 0, 0}, hi[3] = {-1, -1, -1};
  std::uint64_t pending = 0;

  explicit TileBoxCounter(const TilesOf& t) : tiles_of(t) {}

  void add(const AxisRun* runs, std::uint64_t* counts) {
    if (tiles_of.s.boundary == Boundary::periodic) {
      tiles_of(runs, [&](std::int64_t k) { ++counts[k]; });
      return;
    }
    if (runs[0].count == 0 || runs[1].count == 0 || runs[2].count == 0) return;
    std::int64_t l[3], h[3];
    for (int a = 0; a < 3; ++a) {
      l[a] = tiles_of.tile_of.axis[a][runs[a].first];
      h[a] = tiles_of.tile_of.axis[a][runs[a].first + runs[a].count - 1];
    }
    if (l[0] == lo[0] && l[1] == lo[1] && l[2] == lo[2] && h[0] == hi[0] && h[1] == hi[1] && h[2] == hi[2]) {
      ++pending;
      return;
    }
    flush(counts);
    for (int a = 0; a < 3; ++a) lo[a] = l[a], hi[a] = h[a];
    pending = 1;
  }
  void flush(std::uint64_t* counts) {
    if (pending == 0) return;
    const TileLayout& t = tiles_of.s.layout;
    for (std::int64_t c = lo[2]; c <= hi[2]; ++c)
      for (std::int64_t b = lo[1]; b <= hi[1]; ++b)
        for (std::int64_t a = lo[0]; a <= hi[0]; ++a) counts[a + t.count_x * (b + t.count_y * c)] += pending;
    pending = 0;
  }
};

// Samples whose cells are found at a time when the samples are grouped.
constexpr std::uint64_t kCellBatch = 64;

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

Status make_bin_counts(const SampleRuns& runs, std::int64_t bins, BinCounts& b);

// The counts turned into offsets, bin-major and then run.
void finish_bin_counts(const SampleRuns& runs, BinCounts& b);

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
  std::int64_t runs = 0, tiles = 0, layers = 0;
  std::int32_t depth = 0;  // cells of a tile on z (the first and last layers may hold fewer)
  Scratch<std::uint32_t> start, end, first;  // runs x tiles x depth
  Scratch<std::uint64_t> nowhere;            // runs

  // Room for the runs' histograms, false where they would take more than
  // 8 M cells, 96 MB (the slabs are then counted in a pass of their own).
  bool make(const GridderState& s, const SampleRuns& runs) {
    constexpr std::uint64_t kMostCells = std::uint64_t{8} << 20;
    this->runs = runs.runs;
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
    const TileLayout& l = tiles_of.s.layout;
    std::int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = tiles_of.tile_of.axis[a][cells[a].first];
      hi[a] = tiles_of.tile_of.axis[a][cells[a].first + cells[a].count - 1];
    }
    const std::int64_t z0 = cells[2].first, z1 = cells[2].first + cells[2].count - 1;
    const std::int64_t nz = tiles_of.s.geometry.nz;
    const std::uint64_t run = static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(tiles);
    const auto d = static_cast<std::uint64_t>(depth);
    // The first tile visited (lowest on every axis) holds the first cell.
    ++first[(run + static_cast<std::uint64_t>(lo[0] + l.count_x * (lo[1] + l.count_y * lo[2]))) * d +
            static_cast<std::uint64_t>(z0 - l.first_cell(2, lo[2]))];
    for (std::int64_t c = lo[2]; c <= hi[2]; ++c) {
      // The sample's cells on z clipped to the layer's, from its first.
      const std::int64_t base_z = l.first_cell(2, c);
      const std::int64_t last = l.last_cell(2, c, static_cast<std::int32_t>(nz)) - base_z;
      const auto u0 = static_cast<std::uint64_t>(std::max<std::int64_t>(z0 - base_z, 0));
      const auto u1 = static_cast<std::uint64_t>(std::min<std::int64_t>(z1 - base_z, last));
      for (std::int64_t b = lo[1]; b <= hi[1]; ++b) {
        const std::uint64_t row = run + static_cast<std::uint64_t>(l.count_x * (b + l.count_y * c));
        for (std::int64_t a = lo[0]; a <= hi[0]; ++a) {
          const std::uint64_t at = (row + static_cast<std::uint64_t>(a)) * d;
          ++start[at + u0];
          ++end[at + u1];
        }
      }
    }
  }

  // Each run's count of samples that reach each tile (every one of them
  // starts at one cell of it) into the rows of `tiles_of_runs`.
  void tile_counts(BinCounts& tiles_of_runs) const { sums(start, tiles_of_runs); }
  // Each run's count of samples whose first cell lies in each tile, and of
  // those that reach none last, into the rows of `owners` (tiles + 1 bins).
  void owner_counts(BinCounts& owners) const {
    sums(first, owners);
    for (std::int64_t r = 0; r < runs; ++r) owners.row(r)[tiles] = nowhere[r];
  }

 private:
  void sums(const Scratch<std::uint32_t>& h, BinCounts& into) const {
    for (std::int64_t r = 0; r < runs; ++r) {
      std::uint64_t* row = into.row(r);
      for (std::int64_t t = 0; t < tiles; ++t) {
        const std::uint32_t* cells = h.get() + at(r, t);
        std::uint64_t n = 0;
        for (std::int32_t u = 0; u < depth; ++u) n += cells[u];
        row[t] = n;
      }
    }
  }
};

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

// What count_bins counts by tile (and by owner tile, the tile of a sample's
// first cell, samples without cells last), from the slab histograms of a
// cut plan gathered in a pass that does nothing else.
template <typename Cells>
Status count_histograms(const GridderState& s, const Cells& cells_of, SlabHistograms& h, const TilesOf& tiles_of,
                        bool by_owner, BinCounts& owners, BinCounts& tiles) {
  const SampleRuns runs(s);
  Status st = by_owner ? make_bin_counts(runs, h.tiles + 1, owners) : Status::success();
  if (!st.ok()) return st;
  st = make_bin_counts(runs, h.tiles, tiles);
  if (!st.ok()) return st;
  const auto no_batch = [](std::int64_t, std::uint64_t, std::uint64_t, const double (&)[3][kCellBatch]) {};
  const bool done = for_each_sample_cells(
      s, runs, cells_of, no_batch,
      [&](std::int64_t r, std::uint64_t, const AxisRun* cells, const double*) { h.add(r, cells, tiles_of); });
  if (!done) return Status::out_of_memory("not enough memory to group the samples by tile");
  h.tile_counts(tiles);
  finish_bin_counts(runs, tiles);
  if (by_owner) {
    h.owner_counts(owners);
    finish_bin_counts(runs, owners);
  }
  return Status::success();
}

// A cut plan's sample as one key, where its cells reach at most two tiles
// on each axis: its first tile (lowest on every axis, below 2^29), and bit
// 29 + a set where it reaches the next tile on axis a too; kNoTiles where
// some axis has no cell. Counting and listing by key reads 4 bytes a sample
// instead of finding its cells again.
inline constexpr std::uint32_t kNoTiles = 0xFFFFFFFFu;
inline constexpr std::uint32_t kKeyTile = (std::uint32_t{1} << 29) - 1;
inline constexpr std::int64_t kMostKeyedTiles = std::int64_t{1} << 29;

// Whether the samples of a cut plan can be keyed: few enough tiles, and on
// every axis of more than one tile, tiles that hold more cells than a
// sample's candidates (at most 2 hw + 1 of them) less one, so that these
// meet at most two.
inline bool keyed_tiles(const GridderState& s) {
  const TileLayout& l = s.layout;
  if (!s.tuning.key_by_tile || s.boundary != Boundary::cut || l.tiles() >= kMostKeyedTiles) return false;
  const double span = std::ceil(2.0 * s.table.half_width);
  const std::int64_t counts[3] = {l.count_x, l.count_y, l.count_z};
  for (int a = 0; a < 3; ++a)
    if (counts[a] > 1 && !(span + 1.0 <= static_cast<double>(l.size(a)))) return false;
  return true;
}

// The key of a sample of these cells (candidates); `wide` set where they
// meet more than two tiles on some axis (the key is then unusable).
[[gnu::always_inline]] inline std::uint32_t tile_key(const AxisRun* cells, const TilesOf& tiles_of, bool& wide) {
  if (cells[0].count == 0 || cells[1].count == 0 || cells[2].count == 0) return kNoTiles;
  const TileLayout& l = tiles_of.s.layout;
  std::int64_t lo[3];
  std::uint32_t next = 0;
  for (int a = 0; a < 3; ++a) {
    const std::int32_t* tile = tiles_of.tile_of.axis[a].get();
    lo[a] = tile[cells[a].first];
    const std::int64_t d = tile[cells[a].first + cells[a].count - 1] - lo[a];
    wide = wide || d > 1;
    next |= static_cast<std::uint32_t>(d != 0) << (29 + a);
  }
  return static_cast<std::uint32_t>(lo[0] + l.count_x * (lo[1] + l.count_y * lo[2])) | next;
}

// visit(tile) for each tile of a key (not kNoTiles), as TilesOf visits them.
template <typename Visit>
[[gnu::always_inline]] inline void for_each_keyed_tile(std::uint32_t key, const TileLayout& l, Visit visit) {
  const auto first = static_cast<std::int64_t>(key & kKeyTile);
  const std::int64_t nx = (key >> 29) & 1, ny = (key >> 30) & 1, nz = key >> 31;
  for (std::int64_t c = 0; c <= nz; ++c)
    for (std::int64_t b = 0; b <= ny; ++b) {
      const std::int64_t row = first + l.count_x * (b + l.count_y * c);
      for (std::int64_t a = 0; a <= nx; ++a) visit(row + a);
    }
}

// What count_bins counts by owner tile (owner_tiles: the tile of the first
// cell, samples without cells in bin `tiles`) and by tile, and each
// sample's key into keys[p]; on a cut plan of several threads with the slab
// histograms at `h`, those instead, from which the counts come (as
// count_histograms). `wide` is set where some key is unusable (the counts
// stand all the same).
template <typename Cells>
Status count_keyed(const GridderState& s, const Cells& cells_of, const TilesOf& tiles_of, SlabHistograms* h,
                   std::uint32_t* keys, BinCounts& owners, BinCounts& tiles, bool& wide) {
  const SampleRuns runs(s);
  const std::int64_t tile_count = s.layout.tiles();
  Status st = make_bin_counts(runs, tile_count + 1, owners);
  if (!st.ok()) return st;
  st = make_bin_counts(runs, tile_count, tiles);
  if (!st.ok()) return st;
  if (!h)
    for (std::int64_t r = 0; r < runs.runs; ++r) {
      std::memset(owners.row(r), 0, static_cast<std::size_t>(tile_count + 1) * sizeof(std::uint64_t));
      std::memset(tiles.row(r), 0, static_cast<std::size_t>(tile_count) * sizeof(std::uint64_t));
    }
  bool wide_in[kMaxWorkers] = {};
  const TileLayout& l = s.layout;
  const auto no_batch = [](std::int64_t, std::uint64_t, std::uint64_t, const double (&)[3][kCellBatch]) {};
  const bool done = for_each_sample_cells(
      s, runs, cells_of, no_batch, [&](std::int64_t r, std::uint64_t p, const AxisRun* cells, const double*) {
        bool w = false;
        const std::uint32_t key = tile_key(cells, tiles_of, w);
        keys[p] = key;
        if (w) wide_in[r] = true;
        if (h) return h->add(r, cells, tiles_of);
        if (key == kNoTiles) {
          ++owners.row(r)[tile_count];
          return;
        }
        ++owners.row(r)[key & kKeyTile];
        std::uint64_t* c = tiles.row(r);
        if (w) return tiles_of(cells, [&](std::int64_t k) { ++c[k]; });
        for_each_keyed_tile(key, l, [&](std::int64_t k) { ++c[k]; });
      });
  if (!done) return Status::out_of_memory("not enough memory to group the samples by tile");
  for (std::int64_t r = 0; r < runs.runs; ++r) wide = wide || wide_in[r];
  if (h) {
    h->tile_counts(tiles);
    h->owner_counts(owners);
  }
  finish_bin_counts(runs, tiles);
  finish_bin_counts(runs, owners);
  return Status::success();
}

// What fill_bins lists by owner tile and by tile, from the samples' keys
// (none wide): the samples of each run read in order, 4 bytes each, and
// stage(p, q) called for each sample p placed at q of the plan's order.
// Without owners (owners.bins 0) the lists hold the samples themselves, and
// `order` and `stage` are left alone.
template <typename Stage>
Status fill_keyed(GridderState& s, const std::uint32_t* keys, BinCounts& owners, BinCounts& tiles, Stage stage) {
  const SampleRuns runs(s);
  const bool by_owner = owners.bins != 0;
  if ((by_owner && !ensure_room(s.order, s.room.order, owners.total())) ||
      !ensure_room(s.work_samples, s.room.work_samples, tiles.total()))
    return Status::out_of_memory("not enough memory to group the samples by tile");
  std::uint32_t* const order = s.order.get();
  std::uint32_t* const lists = s.work_samples.get();
  const TileLayout& l = s.layout;
  const std::int64_t none = l.tiles();
  parallel_for(s.threads, runs.runs, [&](std::int64_t r, int) {
    std::uint64_t* const c = tiles.row(r);
    if (!by_owner) {
      for (std::uint64_t p = runs.first(r); p < runs.last(r); ++p) {
        const std::uint32_t key = keys[p];
        if (key != kNoTiles)
          for_each_keyed_tile(key, l, [&](std::int64_t k) { lists[c[k]++] = static_cast<std::uint32_t>(p); });
      }
      return;
    }
    std::uint64_t* const owned = owners.row(r);
    // Each list is written in order from wherever its last sample went, a
    // hundred lists and more at once: the lines a little ahead are asked for.
    constexpr std::uint64_t kAhead = 16;
    const Stage staged = stage;
    for (std::uint64_t p = runs.first(r); p < runs.last(r); ++p) {
      const std::uint32_t key = keys[p];
      const std::uint64_t q = owned[key == kNoTiles ? none : key & kKeyTile]++;
      prefetch_for_write(order + q + kAhead);
      order[q] = static_cast<std::uint32_t>(p);
      staged(p, q);
      if (key != kNoTiles)
        for_each_keyed_tile(key, l, [&](std::int64_t k) {
          prefetch_for_write(lists + c[k] + kAhead);
          lists[c[k]++] = static_cast<std::uint32_t>(q);
        });
    }
  });
  return Status::success();
}

// Both lists in one pass, with the same owner_of and bins_of as for
// count_bins (the offsets are used up): the plan's `order` lists the samples
// by owner, and its `work_samples` each sample's place in `order` in each of
// its bins (both in the room they have where it is enough); each sample is
// then placed(run, p, q, g) at its place q with its positions, after
// placed.batch(run, from, to, pos) for the batch that holds it (as
// for_each_sample_cells calls them).
// Without owners `order` is left as it is (empty: the caller's) and
// `work_samples` holds the samples themselves.
template <typename Cells, typename OwnerOf, typename BinsOf, typename Placed>
Status fill_bins(GridderState& s, const Cells& cells_of, BinCounts& owners, OwnerOf owner_of, BinCounts& b,
                 BinsOf bins_of, Placed& placed) {
  const SampleRuns runs(s);
  const bool by_owner = owners.bins != 0;
  if ((by_owner && !ensure_room(s.order, s.room.order, owners.total())) ||
      !ensure_room(s.work_samples, s.room.work_samples, b.total()))
    return Status::out_of_memory("not enough memory to group the samples by tile");
  std::uint32_t* const order = s.order.get();
  std::uint32_t* const lists = s.work_samples.get();
  const auto batch = [&](std::int64_t r, std::uint64_t from, std::uint64_t to, const double (&pos)[3][kCellBatch]) {
    if (by_owner) placed.batch(r, from, to, pos);
  };
  const bool done = for_each_sample_cells(s, runs, cells_of, batch, [&](std::int64_t r, std::uint64_t p,
                                                                        const AxisRun* cells, const double* g) {
    // Each bin's list is written in order from wherever its last sample
    // went, so the lines a little ahead are asked for: scattered samples
    // write to many bins at once, more than the processor follows.
    constexpr std::uint64_t kAhead = 16;
    std::uint64_t* c = b.row(r);
    if (!by_owner) {
      bins_of(cells, [&](std::int64_t k) { lists[c[k]++] = static_cast<std::uint32_t>(p); });
      return;
    }
    const std::uint64_t q = owners.row(r)[owner_of(cells)]++;
    prefetch_for_write(order + q + kAhead);
    order[q] = static_cast<std::uint32_t>(p);
    placed(r, p, q, g);
    bins_of(cells, [&](std::int64_t k) {
      prefetch_for_write(lists + c[k] + kAhead);
      lists[c[k]++] = static_cast<std::uint32_t>(q);
    });
  });
  if (!done) return Status::out_of_memory("not enough memory to group the samples by tile");
  return Status::success();
}

// The items' counts (and with owners, the owners' counts) that count_bins
// would find for the slabs of s.work, from the tiles' histograms; tile t's
// slabs are items first_item[t] .. first_item[t + 1] - 1, by ascending z.
Status count_slabs(const GridderState& s, const SlabHistograms& h, const std::uint64_t* first_item, bool by_owner,
                   BinCounts& owners, BinCounts& items);

}  // namespace kbgrid::detail
