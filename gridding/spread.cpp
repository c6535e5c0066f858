#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/parallel.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/spread_block.h"
#include "gridding/detail/spread_interleaved.h"
#include "gridding/detail/spans.h"

namespace kbgrid {
namespace detail {
namespace {

template <typename Real>
std::int32_t round_up_to_group(std::int32_t n) {
  return (n + kLaneGroup<Real> - 1) / kLaneGroup<Real> * kLaneGroup<Real>;
}

template <typename Real>
Real* align_to_group(Real* p) {
  constexpr std::uintptr_t bytes = kLaneGroup<Real> * sizeof(Real);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return p + ((bytes - at % bytes) % bytes) / sizeof(Real);
}

template <typename Real>
bool all_finite(const Real* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A full tile's planes lie a power of two apart; the extra lane groups
// between them keep the same cell of each plane out of one cache set.
template <typename Real>
constexpr std::int64_t kPlaneSkew = 2 * kLaneGroup<Real>;

// Cells between the z slices of a tile copy, past each slice's rows: a full
// tile's slices would otherwise lie a multiple of the first-level cache's way
// apart, so that the rows of one y on every z slice a sample reaches fell
// into one cache set (more of them than the set holds at W = 6). Five lines'
// worth, odd, so that consecutive slices' rows of one y fall into different
// sets: 40 doubles of a plane, or 40 interleaved float cells.
constexpr std::int64_t kSliceSkew = 40;

// One stretch of a periodic run inside a tile: `count` cells from `first`,
// the run's positions from `from` on.
struct Stretch {
  std::int32_t first, count, from;
};

// Visits whose sample values are gathered at a time.
constexpr std::uint64_t kValueChunk = 256;

// One worker's scratch: a tile copy with rows of whole lane groups, the
// kernel factors of one visit, the y-x products and the gathered values.
template <typename Real>
struct TileScratch {
  Scratch<Real> copy, factors, xy;
  Scratch<SampleValue<Real>> values;  // kValueChunk
  Scratch<Stretch> stretches;  // periodic plans only
};

template <typename Real>
struct SpreadJob {
  const GridderState& s;
  const Real* values;  // the kernel table in the plan's precision
  BasicComplexSpan<const Real> samples;
  BasicComplexSpan<Real> grid;
  bool weights;  // normalising: weights kept in the tile copy
  bool padded;  // rows of whole lane groups where the values allow
  VectorForm form;
  bool periodic;
  bool stream;  // the grid written with streaming stores (write_box_streaming)
  // The set's sample values in the plan's order (gather_in_plan_order), or
  // null: then each tile gathers them from `samples`.
  const SampleValue<Real>* ordered;
};

// A float plan keeps its tile copy interleaved (spread_interleaved.h).
template <typename Real>
inline constexpr bool kInterleavedCopy = std::is_same_v<Real, float>;

// The tile copy's planes for `box`, each row of x padded to lane groups, each
// z slice followed by kSliceSkew cells; or,
// interleaved, the cells (corner.re, two values a cell, corner.im null) and
// the weights, rows of exactly the box's cells, each z slice followed by
// kSliceSkew cells and each plane by kInterleavedSlack cells.
template <typename Real>
struct TileCopy {
  CellBlock<Real> corner;
  std::int64_t cells;  // per plane, padding and skews included
  std::int32_t stride_y;
};

template <typename Real>
TileCopy<Real> tile_copy(Real* base, const TileBox& box, bool weights) {
  TileCopy<Real> t;
  if constexpr (kInterleavedCopy<Real>) {
    t.stride_y = box.extent(0);
    const std::int64_t step_z = std::int64_t{t.stride_y} * box.extent(1) + kSliceSkew;
    t.cells = step_z * box.extent(2);
    Real* w = weights ? base + 2 * (t.cells + kInterleavedSlack) : nullptr;
    t.corner = CellBlock<Real>{base, nullptr, w, t.stride_y, step_z};
    return t;
  }
  t.stride_y = round_up_to_group<Real>(box.extent(0));
  const std::int64_t step_z = std::int64_t{t.stride_y} * box.extent(1) + kSliceSkew;
  t.cells = step_z * box.extent(2);
  Real* re = align_to_group(base);
  Real* im = re + t.cells + kPlaneSkew<Real>;
  Real* w = weights ? im + t.cells + kPlaneSkew<Real> : nullptr;
  t.corner = CellBlock<Real>{re, im, w, t.stride_y, step_z};
  return t;
}

// Adds the contributions of a sample of this value to the box of count[a]
// cells from first[a] on each axis, inside the tile `box` held in `copy`,
// with the kernel factors factors[a][0..count[a]).
template <typename Real>
[[gnu::always_inline]] inline void add_box(const SpreadJob<Real>& job, SampleValue<Real> value, const TileBox& box,
                                           const TileCopy<Real>& copy, const std::int32_t* first,
                                           const std::int32_t* count, Real* const* factors, Real* xy) {
  constexpr std::int32_t kGroup = kLaneGroup<Real>;
  const Real sr = value.re, si = value.im;
  const CellBlock<Real>& c = copy.corner;
  const std::int64_t x = first[0] - box.lo[0];
  const std::int64_t yz = c.step_y * (first[1] - box.lo[1]) + c.step_z * (first[2] - box.lo[2]);
  if constexpr (kInterleavedCopy<Real>) {
    const bool padded = job.padded && std::isfinite(sr) && std::isfinite(si) &&
                        (job.s.table_finite || (all_finite(factors[1], count[1]) && all_finite(factors[2], count[2])));
    const std::int64_t offset = x + yz;
    spread_block_interleaved({factors[0], count[0], factors[1], count[1], factors[2], count[2]}, {sr, si},
                             {c.re + 2 * offset, c.weight ? c.weight + offset : nullptr, c.step_y, c.step_z}, padded,
                             job.form);
    return;
  }
  if (job.padded && std::isfinite(sr) && std::isfinite(si) &&
      (job.s.table_finite || (all_finite(factors[1], count[1]) && all_finite(factors[2], count[2])))) {
    const std::int32_t lead = static_cast<std::int32_t>(x % kGroup);
    const std::int64_t offset = x - lead + yz;
    const CellBlock<Real> block{c.re + offset, c.im + offset, c.weight ? c.weight + offset : nullptr,
                                c.step_y, c.step_z};
    spread_block_padded<Real>({factors[0], count[0], factors[1], count[1], factors[2], count[2]},
                              {lead, round_up_to_group<Real>(lead + count[0])}, {sr, si}, xy, block, job.form);
    return;
  }
  const std::int64_t offset = x + yz;
  const CellBlock<Real> block{c.re + offset, c.im + offset, c.weight ? c.weight + offset : nullptr,
                              c.step_y, c.step_z};
  spread_block<Real>({factors[0], count[0], factors[1], count[1], factors[2], count[2]}, {sr, si}, xy,
                     block);
}

// The room for one visit's kernel factors: tile-size many per axis.
template <typename Real>
inline void factor_rows(const SpreadJob<Real>& job, Real* factor_room, Real* (&factors)[3]) {
  const std::int32_t sizes[3] = {job.s.layout.tx, job.s.layout.ty, job.s.layout.tz};
  factors[0] = factor_room;
  factors[1] = factor_room + sizes[0];
  factors[2] = factor_room + sizes[0] + sizes[1];
}

// to[i] = values[entries[i]] for i < count: unrolled up to eight (rows of
// the common kernels), a loop beyond.
template <typename Real>
[[gnu::always_inline]] inline void look_up(const Real* values, const std::uint16_t* entries, std::int32_t count,
                                           Real* to) {
  switch (count) {
    case 8: to[7] = values[entries[7]]; [[fallthrough]];
    case 7: to[6] = values[entries[6]]; [[fallthrough]];
    case 6: to[5] = values[entries[5]]; [[fallthrough]];
    case 5: to[4] = values[entries[4]]; [[fallthrough]];
    case 4: to[3] = values[entries[3]]; [[fallthrough]];
    case 3: to[2] = values[entries[2]]; [[fallthrough]];
    case 2: to[1] = values[entries[1]]; [[fallthrough]];
    case 1: to[0] = values[entries[0]]; [[fallthrough]];
    case 0: return;
    default:
      for (std::int32_t i = 0; i < count; ++i) to[i] = values[entries[i]];
  }
}

// Adds the contributions of the sample whose footprint is at position q of
// the plan's order, of this value, to the cells of `box` held in `copy`.
template <typename Real>
void visit(const SpreadJob<Real>& job, std::uint64_t q, SampleValue<Real> value, const TileBox& box,
           const TileCopy<Real>& copy, Real* factor_room, Real* xy) {
  const Footprints& f = job.s.footprints;
  AxisRun room[3];
  const AxisRun* runs = runs_at<Real>(f, q, room);
  const Real* values = job.values;
  Real* factors[3];
  factor_rows(job, factor_room, factors);
  std::int32_t first[3], count[3];
  for (int a = 0; a < 3; ++a) {
    const std::int32_t lo = std::max(runs[a].first, box.lo[a]);
    const std::int32_t hi = std::min(runs[a].first + runs[a].count - 1, box.hi[a]);
    if (lo > hi) return;  // a slab of the tile that this sample does not reach
    first[a] = lo;
    count[a] = hi - lo + 1;
    if constexpr (std::is_same_v<Real, float>)
      factors_at(f, q, a, lo - runs[a].first, count[a], values, factors[a]);
    else
      look_up(values, f.entries_of(q, a) + (lo - runs[a].first), count[a], factors[a]);
  }
  add_box(job, value, box, copy, first, count, factors, xy);
}

// visit for a double plan whose rows are padded and whose table is finite:
// the factors are read through the entries where the rows use them, not
// gathered first. A value that is not finite takes visit's way.
void visit_entries(const SpreadJob<double>& job, std::uint64_t q, SampleValue<double> value, const TileBox& box,
                   const TileCopy<double>& copy, double* factor_room, double* xy) {
  const Footprints& f = job.s.footprints;
  const AxisRun* runs = f.runs_of(q);
  const std::uint16_t* entries[3];
  std::int32_t first[3], count[3];
  for (int a = 0; a < 3; ++a) {
    const std::int32_t lo = std::max(runs[a].first, box.lo[a]);
    const std::int32_t hi = std::min(runs[a].first + runs[a].count - 1, box.hi[a]);
    if (lo > hi) return;  // a slab of the tile that this sample does not reach
    first[a] = lo;
    count[a] = hi - lo + 1;
    entries[a] = f.entries_of(q, a) + (lo - runs[a].first);
  }
  if (!std::isfinite(value.re) || !std::isfinite(value.im))
    return visit(job, q, value, box, copy, factor_room, xy);
  constexpr std::int32_t kGroup = kLaneGroup<double>;
  const CellBlock<double>& c = copy.corner;
  const std::int64_t x = first[0] - box.lo[0];
  const std::int32_t lead = static_cast<std::int32_t>(x % kGroup);
  const std::int64_t offset = x - lead + c.step_y * (first[1] - box.lo[1]) + c.step_z * (first[2] - box.lo[2]);
  const CellBlock<double> block{c.re + offset, c.im + offset, c.weight ? c.weight + offset : nullptr, c.step_y,
                                c.step_z};
  spread_entries_padded(job.values, {entries[0], count[0], entries[1], count[1], entries[2], count[2]},
                        {lead, round_up_to_group<double>(lead + count[0])}, value, factor_room, xy, block,
                        job.form);
}

// The stretches of a periodic run inside cells lo..hi of an axis of n cells,
// in ascending order of their positions: the run's positions first .. first +
// count - 1 (unwrapped, first in 1..n) against the copies lo + k n .. hi + k n
// of the tile's cells, k = 0, 1, ...; at most count / n + 2 of them.
std::int32_t stretches(const AxisRun& run, std::int32_t lo, std::int32_t hi, std::int32_t n, Stretch* out) {
  const std::int64_t last = std::int64_t{run.first} + run.count - 1;
  std::int32_t k = 0;
  for (std::int64_t shift = 0; lo + shift <= last; shift += n) {
    const std::int64_t from = std::max<std::int64_t>(run.first, lo + shift);
    const std::int64_t to = std::min<std::int64_t>(last, hi + shift);
    if (from > to) continue;
    out[k++] = Stretch{static_cast<std::int32_t>(from - shift), static_cast<std::int32_t>(to - from + 1),
                       static_cast<std::int32_t>(from - run.first)};
  }
  return k;
}

// The periodic visit: the sample's cells in the tile, stretch by stretch,
// z outermost and x innermost, so that a cell reached through several
// positions takes them in their storage order.
template <typename Real>
[[gnu::noinline]] void visit_periodic(const SpreadJob<Real>& job, std::uint64_t q, SampleValue<Real> value,
                                      const TileBox& box, const TileCopy<Real>& copy, Real* factor_room,
                                      Real* xy, Stretch* stretch_room) {
  const Footprints& f = job.s.footprints;
  AxisRun run_room[3];
  const AxisRun* runs = runs_at<Real>(f, q, run_room);
  const Real* values = job.values;
  const std::int32_t n[3] = {job.s.geometry.nx, job.s.geometry.ny, job.s.geometry.nz};
  Stretch* parts[3];
  std::int32_t stretch_count[3];
  Stretch* room = stretch_room;
  for (int a = 0; a < 3; ++a) {
    parts[a] = room;
    stretch_count[a] = stretches(runs[a], box.lo[a], box.hi[a], n[a], room);
    if (stretch_count[a] == 0) return;
    room += f.capacity[a] / n[a] + 2;
  }
  Real* factors[3];
  factor_rows(job, factor_room, factors);
  std::int32_t first[3], count[3];
  const auto take = [&](int a, const Stretch& piece) {
    first[a] = piece.first;
    count[a] = piece.count;
    factors_at(f, q, a, piece.from, piece.count, values, factors[a]);
  };
  for (std::int32_t k = 0; k < stretch_count[2]; ++k) {
    take(2, parts[2][k]);
    for (std::int32_t j = 0; j < stretch_count[1]; ++j) {
      take(1, parts[1][j]);
      for (std::int32_t i = 0; i < stretch_count[0]; ++i) {
        take(0, parts[0][i]);
        add_box(job, value, box, copy, first, count, factors, xy);
      }
    }
  }
}

// A tile's samples lie anywhere in the trajectory, so their values (and
// the footprints of samples owned by other items) are fetched from memory
// well before their visit.
constexpr std::uint64_t kPrefetchAhead = 8;

// Cells of non-zero weight (NaN counts) divided by it, as divisions.
template <typename Real>
void normalise_cells(Real* re, Real* im, const Real* weight, std::int64_t cells) {
  for (std::int64_t i = 0; i < cells; ++i) {
    if (weight[i] != Real(0)) {
      re[i] = re[i] / weight[i];
      im[i] = im[i] / weight[i];
    }
  }
}

// The same for interleaved cells.
inline void normalise_interleaved(float* cells, const float* weight, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (weight[i] != 0.0f) {
      cells[2 * i] = cells[2 * i] / weight[i];
      cells[2 * i + 1] = cells[2 * i + 1] / weight[i];
    }
  }
}

// n doubles from `from` to `to`, with streaming stores from the first
// 16-byte boundary of `to` on where the processor has them (SSE2, part of
// x86-64); `to` must be aligned for double.
inline void stream_row(double* to, const double* from, std::int32_t n) {
#if defined(__SSE2__)
  std::int32_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % 16 != 0 && n > 0) {
    to[0] = from[0];
    i = 1;
  }
  for (; i + 2 <= n; i += 2) _mm_stream_pd(to + i, _mm_loadu_pd(from + i));
  if (i < n) to[i] = from[i];
#else
  std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(double));
#endif
}

// n zeros (+0.0) at `to` in the same way.
inline void stream_zeros(double* to, std::int32_t n) {
#if defined(__SSE2__)
  std::int32_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % 16 != 0 && n > 0) {
    to[0] = 0.0;
    i = 1;
  }
  for (; i + 2 <= n; i += 2) _mm_stream_pd(to + i, _mm_setzero_pd());
  if (i < n) to[i] = 0.0;
#else
  std::memset(to, 0, static_cast<std::size_t>(n) * sizeof(double));
#endif
}

// n float zeros (+0.0) at `to` in the same way (`to` aligned for float).
inline void stream_zeros(float* to, std::int32_t n) {
#if defined(__SSE2__)
  std::int32_t i = 0;
  for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % 16 != 0; ++i) to[i] = 0.0f;
  for (; i + 4 <= n; i += 4) _mm_stream_ps(to + i, _mm_setzero_ps());
  for (; i < n; ++i) to[i] = 0.0f;
#else
  std::memset(to, 0, static_cast<std::size_t>(n) * sizeof(float));
#endif
}

// to[i] = cells[2 i + kPart] for i < n, one part of n interleaved cells (kPart
// 0: the real parts, 1: the imaginary ones), in the same way.
template <int kPart>
inline void stream_part(float* to, const float* cells, std::int32_t n) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % 16 != 0; ++i) to[i] = cells[2 * i + kPart];
  constexpr int kPick = kPart == 0 ? _MM_SHUFFLE(2, 0, 2, 0) : _MM_SHUFFLE(3, 1, 3, 1);
  for (; i + 4 <= n; i += 4)
    _mm_stream_ps(to + i, _mm_shuffle_ps(_mm_loadu_ps(cells + 2 * i), _mm_loadu_ps(cells + 2 * i + 4), kPick));
#endif
  for (; i < n; ++i) to[i] = cells[2 * i + kPart];
}

// write_box_zero and write_box_from_rows (or write_box_from_interleaved) for
// grids of separate planes at stride 1, by streaming stores: a large grid is
// written once by the spreading and not read back by it, and these do not
// read its lines first. The stores are ordered before the functions return.
template <typename Real>
inline void write_box_zero_streaming(BasicComplexSpan<Real> grid, const TileBox& box, const GridGeometry& g) {
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y) {
      const std::ptrdiff_t at = cell_offset(box.lo[0], y, z, g);
      stream_zeros(grid.re() + at, box.extent(0));
      stream_zeros(grid.im() + at, box.extent(0));
    }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

inline void write_box_streaming(ComplexSpan grid, const TileBox& box, const GridGeometry& g,
                                const CellBlock<double>& copy) {
  const std::int32_t n = box.extent(0);
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z) {
    const std::int64_t slice = (z - box.lo[2]) * copy.step_z;
    const double* re = copy.re + slice;
    const double* im = copy.im + slice;
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y, re += copy.step_y, im += copy.step_y) {
      const std::ptrdiff_t at = cell_offset(box.lo[0], y, z, g);
      stream_row(grid.re() + at, re, n);
      stream_row(grid.im() + at, im, n);
    }
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

inline void write_box_streaming_from_interleaved(ComplexSpanF grid, const TileBox& box, const GridGeometry& g,
                                                 const float* cells, std::int32_t row_stride) {
  const std::int32_t n = box.extent(0);
  for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z)
    for (std::int32_t y = box.lo[1]; y <= box.hi[1]; ++y, cells += 2 * std::ptrdiff_t{row_stride}) {
      const std::ptrdiff_t at = cell_offset(box.lo[0], y, z, g);
      stream_part<0>(grid.re() + at, cells, n);
      stream_part<1>(grid.im() + at, cells, n);
    }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Whether a spreading pass writes `grid` by streaming stores.
template <typename Real>
bool streams_grid(const GridderState& s, BasicComplexSpan<Real> grid) {
  const auto aligned = [](const Real* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(Real) == 0; };
  return grid.stride() == 1 && aligned(grid.re()) && aligned(grid.im()) &&
         s.cells * 2 * sizeof(Real) >= s.tuning.stream_grid_bytes;
}

// Whether the visits read the factors through the entries (visit_entries).
template <typename Real>
bool through_entries(const SpreadJob<Real>& job) {
  return std::is_same_v<Real, double> && !job.periodic && job.padded && job.s.table_finite;
}

// Whether a float plan's visits run in spread_visits_interleaved_avx2: runs
// of at most eight cells, rows padded, a finite table, the AVX2 form.
template <typename Real>
bool visits_in_one_loop(const SpreadJob<Real>& job) {
  const std::int32_t* capacity = job.s.footprints.capacity;
  return kInterleavedCopy<Real> && !job.periodic && job.padded && job.s.table_finite &&
         job.form == VectorForm::avx2 && capacity[0] <= 8 && capacity[1] <= 8 && capacity[2] <= 8;
}

template <typename Real>
void finish_tile(const SpreadJob<Real>& job, const TileBox& box, const TileCopy<Real>& copy);

// Writes one tile: +0.0 where no sample reaches, the sums (normalised when
// asked) elsewhere.
template <typename Real>
void spread_tile(const SpreadJob<Real>& job, const WorkItem& item, TileScratch<Real>& scratch) {
  const GridderState& s = job.s;
  const std::int64_t t = item.tile;
  TileBox box = tile_box(t, s.layout, s.geometry);
  box.lo[2] = item.z_lo;
  box.hi[2] = item.z_hi;
  const std::uint64_t begin = item.begin, end = item.end;
  if (begin == end) {
    if (job.stream) return write_box_zero_streaming(job.grid, box, s.geometry);
    write_box_zero(job.grid, box, s.geometry);
    return;
  }
  const TileCopy<Real> copy = tile_copy(scratch.copy.get(), box, job.weights);
  const int planes = job.weights ? 3 : 2;
  // The planes and the skew (or slack) between them, all from +0.0.
  if constexpr (kInterleavedCopy<Real>)
    std::memset(copy.corner.re, 0,
                static_cast<std::size_t>(planes * (copy.cells + kInterleavedSlack)) * sizeof(Real));
  else
    std::memset(copy.corner.re, 0,
                static_cast<std::size_t>(planes * (copy.cells + kPlaneSkew<Real>)) * sizeof(Real));
  // The tile's samples in order, each visited by `one` with its position
  // in the plan's order and its value: read by position from the values in
  // the plan's order, a few visits ahead, or without them gathered a stretch
  // of visits at a time, in a loop of independent loads that keeps many of
  // them in flight.
  const Real* sample_re = job.samples.re();
  const Real* sample_im = job.samples.im();
  const std::ptrdiff_t stride = job.samples.stride();
  SampleValue<Real>* values = scratch.values.get();
  // The values of each chunk of kValueChunk visits gathered, then `chunk`
  // called with the chunk's visits from..to.
  const auto each_chunk = [&](auto chunk) {
    for (std::uint64_t from = begin; from < end; from += kValueChunk) {
      const std::uint64_t to = std::min(end, from + kValueChunk);
      for (std::uint64_t k = from; k < to; ++k) {
        const auto at = static_cast<std::ptrdiff_t>(s.sample_at(s.work_samples[k])) * stride;
        values[k - from] = SampleValue<Real>{sample_re[at], sample_im ? sample_im[at] : Real(0)};
      }
      chunk(from, to);
    }
  };
  const auto each = [&](auto one) {
    if (const SampleValue<Real>* ordered = job.ordered) {
      for (std::uint64_t k = begin; k < end; ++k) {
        if (k + kPrefetchAhead < end) {
          const std::uint32_t ahead = s.work_samples[k + kPrefetchAhead];
          prefetch_footprint(s.footprints, ahead);
          prefetch(ordered + ahead);
        }
        one(s.work_samples[k], ordered[s.work_samples[k]]);
      }
      return;
    }
    each_chunk([&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t k = from; k < to; ++k) {
        if (k + kPrefetchAhead < end) prefetch_footprint(s.footprints, s.work_samples[k + kPrefetchAhead]);
        one(s.work_samples[k], values[k - from]);
      }
    });
  };
#if KBGRID_HAVE_AVX2_DISPATCH
  // The visits through `loop`, one loop compiled for AVX2 over a stretch of
  // them: loop(k, to, at, by_position) takes the visits from k on (before
  // `to`), their values at `at` (by position, or the stretch's own from k),
  // and returns how many it took. The visit it stops at, whose value is not
  // finite, is taken by visit, and the loop goes on after it. With the values
  // in the plan's order all the tile's visits are one stretch; otherwise
  // each chunk is.
  const auto through_loop = [&](auto loop) {
    const auto run = [&](std::uint64_t from, std::uint64_t to, const SampleValue<Real>* chunk, bool by_position) {
      for (std::uint64_t k = from; k < to;) {
        k += loop(k, to, by_position ? chunk : chunk + (k - from), by_position);
        if (k == to) break;
        const std::uint32_t q = s.work_samples[k];
        visit(job, q, by_position ? chunk[q] : chunk[k - from], box, copy, scratch.factors.get(), scratch.xy.get());
        ++k;
      }
    };
    if (job.ordered)
      run(begin, end, job.ordered, true);
    else
      each_chunk([&](std::uint64_t from, std::uint64_t to) { run(from, to, values, false); });
    finish_tile(job, box, copy);
  };
  if constexpr (std::is_same_v<Real, double>) {
    if (through_entries(job) && job.form == VectorForm::avx2)
      return through_loop([&](std::uint64_t k, std::uint64_t to, const SampleValue<double>* at, bool by_position) {
        const TileVisits v{s.work_samples.get() + k,
                           at,
                           by_position,
                           to - k,
                           end - k,
                           {box.lo[0], box.lo[1], box.lo[2]},
                           {box.hi[0], box.hi[1], box.hi[2]},
                           copy.corner};
        return spread_visits_avx2(job.values, s.footprints, v, scratch.factors.get(), scratch.xy.get());
      });
  }
  if constexpr (kInterleavedCopy<Real>) {
    if (visits_in_one_loop(job))
      return through_loop([&](std::uint64_t k, std::uint64_t to, const SampleValue<float>* at, bool by_position) {
        const InterleavedVisits v{s.work_samples.get() + k,
                                  at,
                                  by_position,
                                  to - k,
                                  end - k,
                                  {box.lo[0], box.lo[1], box.lo[2]},
                                  {box.hi[0], box.hi[1], box.hi[2]},
                                  {copy.corner.re, copy.corner.weight, copy.corner.step_y, copy.corner.step_z}};
        return spread_visits_interleaved_avx2(job.values, s.footprints, v);
      });
  }
#endif
  if (job.periodic)
    each([&](std::uint32_t q, SampleValue<Real> v) {
      visit_periodic(job, q, v, box, copy, scratch.factors.get(), scratch.xy.get(), scratch.stretches.get());
    });
  else if (through_entries(job))
    each([&](std::uint32_t q, SampleValue<Real> v) {
      if constexpr (std::is_same_v<Real, double>)
        visit_entries(job, q, v, box, copy, scratch.factors.get(), scratch.xy.get());
    });
  else
    each([&](std::uint32_t q, SampleValue<Real> v) { visit(job, q, v, box, copy, scratch.factors.get(), scratch.xy.get()); });
  finish_tile(job, box, copy);
}

// The end of spread_tile: the copy normalised where asked and written to the grid.
template <typename Real>
void finish_tile(const SpreadJob<Real>& job, const TileBox& box, const TileCopy<Real>& copy) {
  const GridderState& s = job.s;
  if constexpr (kInterleavedCopy<Real>) {
    if (job.weights) normalise_interleaved(copy.corner.re, copy.corner.weight, copy.cells);
    // Slice by slice, past the skews between them.
    for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z) {
      TileBox slice = box;
      slice.lo[2] = slice.hi[2] = z;
      const float* cells = copy.corner.re + 2 * (z - box.lo[2]) * copy.corner.step_z;
      if (job.stream)
        write_box_streaming_from_interleaved(job.grid, slice, s.geometry, cells, copy.stride_y);
      else
        write_box_from_interleaved(job.grid, slice, s.geometry, cells, copy.stride_y);
    }
  } else {
    if (job.weights) normalise_cells(copy.corner.re, copy.corner.im, copy.corner.weight, copy.cells);
    if constexpr (std::is_same_v<Real, double>) {
      if (job.stream) return write_box_streaming(job.grid, box, s.geometry, copy.corner);
    }
    // Slice by slice, past the skews between them.
    for (std::int32_t z = box.lo[2]; z <= box.hi[2]; ++z) {
      TileBox slice = box;
      slice.lo[2] = slice.hi[2] = z;
      const std::int64_t at = (z - box.lo[2]) * copy.corner.step_z;
      write_box_from_rows(job.grid, slice, s.geometry, copy.corner.re + at, copy.corner.im + at, copy.stride_y);
    }
  }
}

// The most room that the values of a spreading's sets in the plan's order
// take at a time (a set that alone needs more takes that).
constexpr std::uint64_t kOrderedBytes = std::uint64_t{64} << 20;

// Samples per unit of gather_in_plan_order's parallel pass.
constexpr std::uint64_t kGatherBlock = std::uint64_t{1} << 15;

// The values of `sets` sets of the plan's samples in the plan's order, set
// after set, each as one (re, im) pair: the tiles then read each value as
// one load a few visits ahead of its use (where the plan keeps an order of
// its own, from a few neighbouring positions rather than from anywhere in
// the caller's planes) instead of gathering each stretch of visits from two
// planes, whose first loads miss the cache at every run of the trajectory
// that crosses the tile. Null when the room cannot be had (the tiles gather
// the values themselves).
template <typename Real>
Scratch<SampleValue<Real>> gather_in_plan_order(const GridderState& s, BasicComplexSpan<const Real> samples,
                                                std::uint64_t sets, int workers) {
  Scratch<SampleValue<Real>> out = make_scratch_array<SampleValue<Real>>(s.count * sets);
  if (!out) return out;
  const std::uint64_t blocks = (s.count + kGatherBlock - 1) / kGatherBlock;
  SampleValue<Real>* to = out.get();
  parallel_for(workers, static_cast<std::int64_t>(blocks * sets), [&](std::int64_t item, int) {
    const std::uint64_t set = static_cast<std::uint64_t>(item) / blocks;
    const std::uint64_t from = static_cast<std::uint64_t>(item) % blocks * kGatherBlock;
    const std::uint64_t end = std::min(s.count, from + kGatherBlock);
    const BasicComplexSpan<const Real> v = samples.slice(set * s.count, s.count);
    const Real* re = v.re();
    const Real* im = v.im();
    const std::ptrdiff_t stride = v.stride();
    SampleValue<Real>* set_to = to + set * s.count;
    for (std::uint64_t q = from; q < end; ++q) {
      const auto at = static_cast<std::ptrdiff_t>(s.sample_at(q)) * stride;
      set_to[q] = SampleValue<Real>{re[at], im ? im[at] : Real(0)};
    }
  });
  return out;
}

// Sample visits of one spreading pass.
std::uint64_t total_visits(const GridderState& s) {
  std::uint64_t n = 0;
  for (std::int64_t i = 0; i < s.work_items; ++i) n += s.work[i].end - s.work[i].begin;
  return n;
}

template <typename Real>
bool make_tile_scratch(const GridderState& s, bool weights, TileScratch<Real>& t) {
  const TileLayout& l = s.layout;
  const std::uint64_t row = static_cast<std::uint64_t>(round_up_to_group<Real>(l.tx));
  const std::uint64_t cells =
      (row * static_cast<std::uint64_t>(l.ty) + kSliceSkew) * static_cast<std::uint64_t>(l.tz);
  const std::uint64_t planes = weights ? 3 : 2;
  // Enough for either layout (the interleaved one needs planes * (cells + kInterleavedSlack)).
  static_assert(kPlaneSkew<Real> >= kInterleavedSlack, "room for the interleaved copy's slack");
  t.copy = make_scratch_array<Real>(planes * (cells + kPlaneSkew<Real>) + kLaneGroup<Real>);
  // Eight more: the interleaved form reads eight x factors from the first;
  // the vector forms read the x factors up to the end of their last group.
  // All of them zeroed, so that a read past a visit's factors never meets
  // indeterminate values.
  const std::uint64_t factor_room = static_cast<std::uint64_t>(l.tx) + l.ty + l.tz + 8;
  t.factors = make_scratch_array<Real>(factor_room);
  if (t.factors) std::fill_n(t.factors.get(), factor_room, Real(0));
  t.xy = make_scratch_array<Real>(row * (static_cast<std::uint64_t>(l.ty) + 1));
  if (s.boundary == Boundary::periodic) {
    const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
    std::uint64_t room = 0;
    for (int a = 0; a < 3; ++a) room += static_cast<std::uint64_t>(s.footprints.capacity[a] / n[a] + 2);
    t.stretches = make_scratch_array<Stretch>(room);
    if (!t.stretches) return false;
  }
  t.values = make_scratch_array<SampleValue<Real>>(kValueChunk);
  return t.copy && t.factors && t.xy && t.values;
}

}  // namespace

namespace {

struct ViewNames {
  const char* null;
  const char* stride;
  const char* small;
  const char* no_imaginary;
};

template <typename Real>
Status check_view(BasicComplexSpan<const Real> view, std::uint64_t elements, bool written, const ViewNames& names) {
  if (elements == 0) return Status::success();
  if (!view.re()) return Status::invalid_argument(names.null);
  if (view.stride() < 1) return Status::invalid_argument(names.stride);
  if (view.size() < elements) return Status::invalid_argument(names.small);
  if (written && !view.im()) return Status::invalid_argument(names.no_imaginary);
  return Status::success();
}

}  // namespace

template <typename Real>
Status check_views(const GridderState& s, BasicComplexSpan<const Real> samples,
                   BasicComplexSpan<const Real> grids, std::uint64_t sets, WrittenView written) {
  // Counts times sets that wrap, or values that could not lie in memory.
  const Status spans = check_batch_spans(s, sets, samples.stride(), grids.stride());
  if (!spans.ok()) return spans;
  static const ViewNames sample_names{
      "the samples are null", "the samples' stride is not positive",
      "the samples view holds fewer values than the plan's samples times the sets",
      "the samples have no imaginary plane"};
  static const ViewNames grid_names{
      "the grid is null", "the grid's stride is not positive",
      "the grid view holds fewer values than the grid's cells times the sets",
      "the grid has no imaginary plane"};
  const Status st = check_view(samples, s.count * sets, written == WrittenView::samples, sample_names);
  if (!st.ok()) return st;
  return check_view(grids, s.cells * sets, written == WrittenView::grid, grid_names);
}

template Status check_views<double>(const GridderState&, ConstComplexSpan, ConstComplexSpan, std::uint64_t,
                                    WrittenView);
template Status check_views<float>(const GridderState&, ConstComplexSpanF, ConstComplexSpanF, std::uint64_t,
                                   WrittenView);

}  // namespace detail

template <typename Real>
Status BasicGridder<Real>::spread(ConstSpan samples, Span grid, Normalisation n) const {
  return spread_batch(samples, grid, 1, n);
}

template <typename Real>
Status BasicGridder<Real>::spread_batch(ConstSpan samples, Span grids, std::uint64_t sets,
                                        Normalisation normalisation) const {
  using namespace detail;
  if (!state_) return Status::invalid_argument("the plan is empty");
  const GridderState& s = *state_;
  const Status st = check_views<Real>(s, samples, grids, sets, WrittenView::grid);
  if (!st.ok()) return st;
  if (normalisation != Normalisation::none && normalisation != Normalisation::by_weight)
    return Status::invalid_argument("unknown normalisation");
  if (s.cells == 0 || sets == 0) return Status::success();

  const bool weights = normalisation == Normalisation::by_weight;
  const std::int64_t tiles = s.work_items;
  const int workers = static_cast<int>(std::min<std::int64_t>(
      workers_for(s.threads, sets * (s.cells / 64 + total_visits(s)), s.tuning.work_per_thread),
      tiles * static_cast<std::int64_t>(sets)));
  // One tile copy per worker; workers_for never gives more than kMaxWorkers.
  std::unique_ptr<TileScratch<Real>[]> scratch(new (std::nothrow) TileScratch<Real>[workers]);
  if (!scratch) return Status::out_of_memory("not enough memory for the tile copies");
  for (int w = 0; w < workers; ++w)
    if (!make_tile_scratch(s, weights, scratch[w]))
      return Status::out_of_memory("not enough memory for the tile copies");
  const VectorForm form = s.tuning.allow_avx2 && cpu_has_avx2() ? VectorForm::avx2 : VectorForm::portable;
  const bool stream = streams_grid(s, grids);
  // The sets in passes of as many as kOrderedBytes of their values in the
  // plan's order hold (one at least), each pass taking them in that order
  // first; without the room, the tiles gather them.
  const std::uint64_t set_bytes = s.count * sizeof(SampleValue<Real>);
  const std::uint64_t per_pass =
      set_bytes == 0 ? sets : std::min<std::uint64_t>(sets, std::max<std::uint64_t>(1, kOrderedBytes / set_bytes));
  for (std::uint64_t first = 0; first < sets; first += per_pass) {
    const std::uint64_t count = std::min(per_pass, sets - first);
    const BasicComplexSpan<const Real> pass_samples = samples.slice(first * s.count, count * s.count);
    const Scratch<SampleValue<Real>> ordered = gather_in_plan_order(s, pass_samples, count, workers);
    parallel_for(workers, tiles * static_cast<std::int64_t>(count), [&](std::int64_t item, int worker) {
      // Sets one after another, each set's work heaviest first.
      const auto set = static_cast<std::uint64_t>(item / tiles);
      const WorkItem& unit = s.work[item % tiles];
      const SpreadJob<Real> job{s,
                                kernel_values<Real>(s),
                                pass_samples.slice(set * s.count, s.count),
                                grids.slice((first + set) * s.cells, s.cells),
                                weights,
                                s.tuning.lane_groups,
                                form,
                                s.boundary == Boundary::periodic,
                                stream,
                                ordered ? ordered.get() + set * s.count : nullptr};
      spread_tile(job, unit, scratch[worker]);
    });
  }
  return Status::success();
}

template Status BasicGridder<double>::spread(ConstSpan, Span, Normalisation) const;
template Status BasicGridder<double>::spread_batch(ConstSpan, Span, std::uint64_t, Normalisation) const;
template Status BasicGridder<float>::spread(ConstSpan, Span, Normalisation) const;
template Status BasicGridder<float>::spread_batch(ConstSpan, Span, std::uint64_t, Normalisation) const;

}  // namespace kbgrid
