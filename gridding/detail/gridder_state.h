#pragma once

// What a Gridder holds, and the internal door to build one with other tuning.

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/scratch.h"
#include "gridding/detail/axis_footprint.h"
#include "gridding/kernel_table.h"
#include "kbgrid/gridder.h"

namespace kbgrid::detail {

// How a plan orders its samples (GridderState::order).
enum class SampleOrder {
  automatic,   // by tile where consecutive samples mostly lie apart
  trajectory,  // the samples' own order
  by_tile,     // grouped by the work item of their first candidate cell
};

// Where a plan's tiles lie on each axis (TileLayout::shift).
enum class TilePlacement {
  automatic,        // the one of the two below whose tiles the samples reach fewer times
  from_first_cell,  // the first tile starts at cell 1
  around_centre,    // cell n/2 + 1, where k = 0 falls, lies mid-tile
};

// How the work is cut up; any choice gives the same bits.
struct SpreadTuning {
  // Cells per tile on each axis (clamped to the grid). A tile's copy, its
  // values and weights, should stay in a core's second-level cache; larger
  // tiles mean fewer samples that straddle two tiles and are visited twice.
  std::int32_t tile_x = 32, tile_y = 32, tile_z = 32;
  // Work on rows of whole lane groups where the values allow it.
  bool lane_groups = true;
  // Use AVX2 where the processor has it.
  bool allow_avx2 = true;
  // Samples per block when a plan is made (the unit of its parallel passes).
  std::uint64_t sample_block = 16384;
  // Work (cell updates' worth) that one more thread must have to be started.
  std::uint64_t work_per_thread = 4096;
  // Use AVX-512 where the processor has it (and allow_avx2 holds).
  bool allow_avx512 = true;
  SampleOrder order = SampleOrder::automatic;
  // Grids of planes of at least this many bytes (both planes) are written from
  // the tile copies with streaming stores, which skip reading the grid's
  // lines into the cache first (the same bits either way).
  std::uint64_t stream_grid_bytes = std::uint64_t{16} << 20;
  // Most trajectories are densest at k = 0: with the centre mid-tile, the
  // samples there lie wholly in one tile far more often than where tiles
  // meet; samples spread evenly reach fewer tiles from the first cell on
  // (one boundary fewer per axis).
  TilePlacement placement = TilePlacement::automatic;
  // A cut plan grouped by tile keys each sample by its tiles as it counts
  // them, lists the samples from the keys and makes the footprints after,
  // in order, where its tiles are large enough beside the kernel (else, or
  // false, it lists them from their cells again): the same plan either way.
  bool key_by_tile = true;
};

// The grid cut into boxes of tx * ty * tz cells, the boundaries moved down
// by shift[a] cells on axis a (0 <= shift < size): tile i on axis a holds
// cells i * size - shift + 1 .. (i + 1) * size - shift, clipped to 1 .. n,
// so the first and the last tile on an axis may hold fewer cells; none
// holds none. Tile (a, b, c) is number a + count_x * (b + count_y * c).
struct TileLayout {
  std::int32_t tx, ty, tz;
  std::int64_t count_x, count_y, count_z;
  std::int32_t shift[3];
  std::int64_t tiles() const { return count_x * count_y * count_z; }
  std::int32_t size(int a) const { return a == 0 ? tx : a == 1 ? ty : tz; }
  // The tile on axis a that holds cell c (1 <= c <= n).
  std::int64_t tile_of(int a, std::int32_t c) const { return (std::int64_t{c} - 1 + shift[a]) / size(a); }
  // The first and last cells of tile i on axis a of a grid of n cells there.
  std::int32_t first_cell(int a, std::int64_t i) const {
    const std::int64_t c = i * size(a) - shift[a] + 1;
    return static_cast<std::int32_t>(c > 1 ? c : 1);
  }
  std::int32_t last_cell(int a, std::int64_t i, std::int32_t n) const {
    const std::int64_t c = (i + 1) * size(a) - shift[a];
    return static_cast<std::int32_t>(c < n ? c : n);
  }
};

// One tile's cells: 1-based ranges lo..hi per axis.
struct TileBox {
  std::int32_t lo[3], hi[3];
  std::int32_t extent(int a) const { return hi[a] - lo[a] + 1; }
};

// The layout of the tuning's tile sizes, placed as `placement` says (not
// automatic).
TileLayout make_tile_layout(const GridGeometry& g, const SpreadTuning& tuning, TilePlacement placement);
TileBox tile_box(std::int64_t tile, const TileLayout& layout, const GridGeometry& g);

// Each sample's run of cells on each axis (AxisRun; on a periodic plan one
// that may wrap, axis_run_periodic) and the table entry of every cell of the
// runs, stored in the plan's order of samples (GridderState::order): the
// footprint at position q is sample_at(q)'s, its axis-a entries start at
// entries[q * stride + offset[a]].
//
// A float plan keeps a CompactFootprint per sample instead (runs and entries
// stay empty): its runs, and for each axis where the sample lies from its
// run's first position, in table bins in fixed point, from which the entries
// are formed as they are read (compact_entry). 28 bytes a sample, against
// 24 + 6 W for the runs and entries at W = 4 or 6.
struct CompactFootprint {
  std::int32_t first[3];
  // llround(p * 2^17), p = o / step clamped to -10000 .. 10000 (a NaN to 0),
  // o = g - first (on a periodic plan g less the run's first position
  // unwrapped, (g - trunc(g)) - k0), |o| < hw; 0 for an empty run.
  std::int32_t offset[3];
  std::uint8_t count[3];
  std::uint8_t unused;
};
static_assert(sizeof(CompactFootprint) == 28, "a compact footprint takes 28 bytes");

// The longest run a compact footprint holds.
inline constexpr std::int32_t kMaxCompactRun = 255;

// Fraction bits of the offsets and of the bins per cell.
inline constexpr int kCompactShift = 17;

// A float plan's bins per cell in fixed point, llround(min(1 / step,
// 20000) * 2^17) (below 2^32: a run of more than one cell has hw > 1/2,
// so fewer than 20000 bins a cell), 1 / step for the offsets, and
// lane[i] = i * per_cell (mod 2^32) for the vector form.
struct CompactScale {
  std::uint32_t per_cell;
  double scale;
  alignas(16) std::uint32_t lane[8];
};

// x rounded to the nearest integer, halves away from zero, as C specifies
// llround (and not as every C library computes it): the truncation t is
// exact, and so is x - t. A NaN, an infinity or a value beyond the 64-bit
// range gives the least 64-bit integer, as x86-64's conversion and glibc's
// llround do (compact_scale meets it where 1 / step is -inf or NaN).
inline std::int64_t round_half_away(double x) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  const auto t = static_cast<std::int64_t>(x);
  const double f = x - static_cast<double>(t);
  return t + (f >= 0.5) - (f <= -0.5);
}

inline CompactScale compact_scale(double step) {
  const double scale = 1.0 / step;
  const double capped = scale < 20000.0 ? scale : 20000.0;
  CompactScale c{static_cast<std::uint32_t>(round_half_away(capped * 131072.0)), scale, {}};
  for (std::uint32_t i = 0; i < 8; ++i) c.lane[i] = i * c.per_cell;
  return c;
}

// The stored offset of a sample o cells past its run's first position.
inline std::int32_t compact_offset(double o, double scale) {
  double p = o * scale;
  if (std::isnan(p)) p = 0.0;
  p = p > -10000.0 ? p : -10000.0;
  p = p < 10000.0 ? p : 10000.0;
  return static_cast<std::int32_t>(round_half_away(p * 131072.0));  // |p| * 2^17 < 2^31
}

// The table entry of the k-th cell of a run, the sample at `offset`: the
// distance in bins, D = k * per_cell - offset taken modulo 2^32 as a signed
// 32-bit value (exact: the cells of a run lie within 10000 bins of the
// sample, and 10000 * 2^17 < 2^31), then min(|D| >> 17, kKernelTableSize -
// 1). It differs from the double plan's floor(|i - g| / step) only where
// |i - g| lies within about 2^-16 of a bin of a bin's edge.
inline std::uint16_t compact_entry(std::int32_t k, std::int32_t offset, std::uint32_t per_cell) {
  const std::uint32_t wrapped = static_cast<std::uint32_t>(k) * per_cell - static_cast<std::uint32_t>(offset);
  const auto d = static_cast<std::int32_t>(wrapped);
  const std::uint32_t distance = d < 0 ? 0u - wrapped : wrapped;
  const std::uint32_t bin = distance >> kCompactShift;
  return static_cast<std::uint16_t>(bin < kKernelTableSize - 1 ? bin : kKernelTableSize - 1);
}

// compact_entry of cells k = from .. from + 7 into out[0..8), four at a time
// in SSE2 registers where the build has them (the same operations lane by
// lane; the bins, at most 2^14, saturate into 16 bits unchanged).
[[gnu::always_inline]] inline void compact_entries8(std::int32_t from, std::int32_t offset, const CompactScale& c,
                                                    std::uint16_t* out) {
#if defined(__SSE2__)
  const std::uint32_t base = static_cast<std::uint32_t>(from) * c.per_cell - static_cast<std::uint32_t>(offset);
  const __m128i b = _mm_set1_epi32(static_cast<std::int32_t>(base));
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(c.lane + 4 * h));
    const __m128i d = _mm_add_epi32(b, k);
    const __m128i sign = _mm_srai_epi32(d, 31);
    half[h] = _mm_srli_epi32(_mm_sub_epi32(_mm_xor_si128(d, sign), sign), kCompactShift);
  }
  const __m128i bins = _mm_min_epi16(_mm_packs_epi32(half[0], half[1]), _mm_set1_epi16(kKernelTableSize - 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bins);
#else
  for (std::int32_t i = 0; i < 8; ++i) out[i] = compact_entry(from + i, offset, c.per_cell);
#endif
}

struct Footprints {
  std::int32_t capacity[3];
  std::int32_t offset[3];
  std::int32_t stride;
  Scratch<AxisRun> runs;  // 3 per sample
  Scratch<std::uint16_t> entries;
  Scratch<CompactFootprint> compact;  // float plans: one per sample
  CompactScale compact_unit;          // their fixed point

  const AxisRun* runs_of(std::uint64_t q) const { return runs.get() + 3 * q; }
  const std::uint16_t* entries_of(std::uint64_t q, int axis) const {
    return entries.get() + q * static_cast<std::uint64_t>(stride) + offset[axis];
  }
};

// The runs of the footprint at q: where a double plan keeps them, or a
// float plan's decoded into `room`.
template <typename Real>
[[gnu::always_inline]] inline const AxisRun* runs_at(const Footprints& f, std::uint64_t q, AxisRun (&room)[3]) {
  if constexpr (std::is_same_v<Real, float>) {
    const CompactFootprint& c = f.compact[q];
    for (int a = 0; a < 3; ++a) room[a] = AxisRun{c.first[a], c.count[a]};
    return room;
  } else {
    (void)room;
    return f.runs_of(q);
  }
}

// to[i] = values[entry i + from of the axis-a run of the footprint at q] for
// i < count.
template <typename Real>
[[gnu::always_inline]] inline void factors_at(const Footprints& f, std::uint64_t q, int a, std::int32_t from,
                                              std::int32_t count, const Real* values, Real* to) {
  if constexpr (std::is_same_v<Real, float>) {
    const std::int32_t o = f.compact[q].offset[a];
    const std::uint32_t per_cell = f.compact_unit.per_cell;
    if (count <= 8) {
      // Eight entries formed side by side, then read.
      std::uint16_t e[8];
      compact_entries8(from, o, f.compact_unit, e);
      for (std::int32_t i = 0; i < count; ++i) to[i] = values[e[i]];
      return;
    }
    for (std::int32_t i = 0; i < count; ++i) to[i] = values[compact_entry(from + i, o, per_cell)];
  } else {
    const std::uint16_t* e = f.entries_of(q, a) + from;
    for (std::int32_t i = 0; i < count; ++i) to[i] = values[e[i]];
  }
}

struct WorkItem {
  std::int64_t tile;
  std::int32_t z_lo, z_hi;  // the slab's cells on z (1-based, inclusive)
  std::uint64_t load;       // sample visits
  std::uint64_t begin, end; // its samples: work_samples[begin, end), by ascending sample
};

// Asks for the cache line at `address` ahead of its use: a hint, and nothing
// where the compiler offers no prefetch. Both helpers are inlined by force:
// GCC counts a prefetch as no side effect, so it may judge a function that
// only prefetches to do nothing and drop the calls to it before it inlines
// them (GCC 12 at -O3 drops every one of these otherwise).
[[gnu::always_inline]] inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The same for a line about to be written.
[[gnu::always_inline]] inline void prefetch_for_write(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// The runs at position q (a float plan's compact footprint), asked for
// ahead of their use.
[[gnu::always_inline]] inline void prefetch_runs(const Footprints& f, std::uint64_t q) {
  if (f.compact)
    prefetch(f.compact.get() + q);
  else
    prefetch(f.runs_of(q));
}

// The runs and table entries at position q, asked for ahead of their use.
[[gnu::always_inline]] inline void prefetch_footprint(const Footprints& f, std::uint64_t q) {
  if (f.compact) {
    const auto* c = reinterpret_cast<const char*>(f.compact.get() + q);
    prefetch(c);
    prefetch(c + sizeof(CompactFootprint) - 1);
    return;
  }
  prefetch(f.runs_of(q));
  prefetch(f.entries_of(q, 0));
  prefetch(f.entries_of(q, 2) + f.capacity[2] - 1);
}

// How many values each array of a plan has room for. A plan given new
// positions (set_points) keeps an array where it holds enough for them, so
// an array may hold more than its positions use; nothing past their use is
// read.
struct PlanRoom {
  std::uint64_t order = 0, runs = 0, entries = 0, compact = 0, work_samples = 0, work = 0;
};

// Room for `count` values in `array`, which has room for `held`: kept where
// that is enough, else released first and made anew. False (the array empty,
// held 0) when the room cannot be had.
template <typename T>
bool ensure_room(Scratch<T>& array, std::uint64_t& held, std::uint64_t count) {
  if (array && held >= count) return true;
  array.reset();
  held = 0;
  array = make_scratch_array<T>(count);
  if (!array) return false;
  held = count;
  return true;
}

// The state is the same for both precisions: the footprints and work lists
// come from double grid positions either way. A float plan also keeps the
// table's values rounded to float, which its spreading and interpolation read.
struct GridderState {
  GridGeometry geometry;
  Kernel kernel;
  KernelTable table;
  bool table_finite;  // every kernel factor is finite (in the plan's precision)
  Scratch<float> float_values;  // kKernelTableSize values, float plans only
  SpreadTuning tuning;
  int threads;
  Boundary boundary;
  std::uint64_t count;     // M
  SampleReach reach;       // counted over the samples' footprints
  std::uint64_t cells;     // nx * ny * nz (0: nothing to do)
  TileLayout layout;
  // The plan's order of samples, in which the footprints are stored:
  // position q holds sample order[q], or sample q where `order` is empty.
  // A trajectory whose consecutive samples mostly lie near one another keeps
  // its own order. Any other is grouped by the work item that holds each
  // sample's first candidate cell (items in tile order, slabs of a tile by
  // z), ascending within each group, the samples without candidate cells
  // last (a sample whose candidate cells on some axis all lie W/2 or more
  // away goes with its first candidate cell, its runs empty): samples near
  // one another in the grid are then near one another in the footprints,
  // however the trajectory orders them.
  Scratch<std::uint32_t> order;
  std::uint32_t sample_at(std::uint64_t q) const {
    return order ? order[q] : static_cast<std::uint32_t>(q);
  }
  Footprints footprints;
  // The samples of each work item as positions of the plan's order, listed
  // by ascending sample (so each cell sees its samples in sample order).
  Scratch<std::uint32_t> work_samples;
  // The units of work of one spreading pass: each tile, or for a tile that
  // holds far more than its share when several threads run, slabs of it
  // along z, by descending load (ties by position): the heavy ones start
  // first, so that no worker is left with a crowded tile at the end. Each
  // item lists the samples that reach its cells in ascending order, so its
  // cells see their samples in that order too.
  Scratch<WorkItem> work;
  std::int64_t work_items;
  // The room of order, footprints.runs, .entries, .compact, work_samples
  // and work.
  PlanRoom room;
};

// The kernel factors that a plan of this precision reads.
template <typename Real>
inline const Real* kernel_values(const GridderState& s);
template <>
inline const double* kernel_values<double>(const GridderState& s) {
  return s.table.values;
}
template <>
inline const float* kernel_values<float>(const GridderState& s) {
  return s.float_values.get();
}

// The largest sample count a plan takes (sample indices are 32-bit).
inline constexpr std::uint64_t kMaxPlanSamples = Gridder::max_samples;
static_assert(kMaxPlanSamples == UINT32_MAX, "sample indices are stored in 32 bits");

// sets * M samples and sets * cells grid cells at their strides: refused
// when a count wraps or its values cannot lie in memory.
Status check_batch_spans(const GridderState& s, std::uint64_t sets, std::ptrdiff_t sample_stride,
                         std::ptrdiff_t grid_stride);

struct GridderAccess {
  template <typename Real>
  static Status create(const GridGeometry& geometry, const Kernel& kernel, const Real* coords,
                       std::uint64_t count, const GridderOptions& options,
                       const SpreadTuning& tuning, BasicGridder<Real>& plan);
  template <typename Real>
  static Status set_points(BasicGridder<Real>& plan, const Real* coords, std::uint64_t count);
  template <typename Real>
  static const GridderState* state(const BasicGridder<Real>& plan) {
    return plan.state_;
  }
};

}  // namespace kbgrid::detail
