#include "gridding/detail/spread_block.h"

#include <algorithm>
#include <cmath>

#include <type_traits>

#include "gridding/detail/gridder_state.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace kbgrid::detail {
namespace {

// One row. Each lane is an independent cell, so the compiler may vectorise
// freely: the operations per cell stay the ones of the literal loop.
template <typename Real, bool kWeights>
[[gnu::always_inline]] inline void spread_row(const Real* __restrict xy, Real fz, Real sr, Real si,
                                              std::int32_t n, Real* __restrict re, Real* __restrict im,
                                              Real* __restrict weight) {
  for (std::int32_t x = 0; x < n; ++x) {
    const Real w = xy[x] * fz;
    re[x] = re[x] + w * sr;
    if constexpr (kWeights) weight[x] = weight[x] + w;
    im[x] = im[x] + w * si;
  }
}

// Rows of exactly the box's cells.
template <typename Real, bool kWeights>
void spread_rows(const Real* xy, std::int32_t nx, std::int32_t ny, const Real* fz, std::int32_t nz,
                 Real sr, Real si, const CellBlock<Real>& b) {
  for (std::int32_t z = 0; z < nz; ++z)
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t cell = y * b.step_y + z * b.step_z;
      spread_row<Real, kWeights>(xy + std::int64_t{y} * nx, fz[z], sr, si, nx, b.re + cell, b.im + cell,
                                 kWeights ? b.weight + cell : nullptr);
    }
}

// Rows of whole lane groups. Stores and later loads of a cell then cover the same aligned group, which
// keeps store-to-load forwarding working between neighbouring samples (a load
// of a group half-covered by an earlier store stalls).
template <typename Real, bool kWeights>
[[gnu::always_inline]] inline void spread_groups(const Real* xy, std::int32_t groups, std::int32_t ny,
                                                 const Real* fz, std::int32_t nz, Real sr, Real si,
                                                 const CellBlock<Real>& b) {
  const std::int32_t n = groups * kLaneGroup<Real>;
  for (std::int32_t z = 0; z < nz; ++z)
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t cell = y * b.step_y + z * b.step_z;
      spread_row<Real, kWeights>(xy + std::int64_t{y} * n, fz[z], sr, si, n, b.re + cell, b.im + cell,
                                 kWeights ? b.weight + cell : nullptr);
    }
}

template <typename Real>
[[gnu::always_inline]] inline void padded_products(const Real* fx, std::int32_t nx, std::int32_t lead,
                                                   std::int32_t row_cells, const Real* fy, std::int32_t ny,
                                                   Real* xy) {
  // The last row holds the padded x factors; with finite y factors their
  // products with the zeros stay zeros.
  Real* padded = xy + std::int64_t{ny} * row_cells;
  for (std::int32_t x = 0; x < row_cells; ++x) padded[x] = Real(0);
  for (std::int32_t x = 0; x < nx; ++x) padded[lead + x] = fx[x];
  for (std::int32_t y = 0; y < ny; ++y) {
    Real* __restrict row = xy + std::int64_t{y} * row_cells;
    const Real f = fy[y];
    for (std::int32_t x = 0; x < row_cells; ++x) row[x] = f * padded[x];
  }
}

template <typename Real>
[[gnu::always_inline]] inline void spread_padded(const Real* fx, std::int32_t nx, std::int32_t lead,
                                                 std::int32_t row_cells, const Real* fy, std::int32_t ny,
                                                 const Real* fz, std::int32_t nz, Real sr, Real si, Real* xy,
                                                 const CellBlock<Real>& block) {
  padded_products(fx, nx, lead, row_cells, fy, ny, xy);
  const std::int32_t groups = row_cells / kLaneGroup<Real>;
  if (block.weight)
    spread_groups<Real, true>(xy, groups, ny, fz, nz, sr, si, block);
  else
    spread_groups<Real, false>(xy, groups, ny, fz, nz, sr, si, block);
}

#if KBGRID_HAVE_AVX2_DISPATCH
// One lane group in a 256-bit register (four doubles).
template <typename Real>
struct Group;

#define KBGRID_AVX2 __attribute__((target("avx2"), always_inline)) static inline
template <>
struct Group<double> {
  using V = __m256d;
  KBGRID_AVX2 V set1(double v) { return _mm256_set1_pd(v); }
  KBGRID_AVX2 V zero() { return _mm256_setzero_pd(); }
  KBGRID_AVX2 V load(const double* p) { return _mm256_load_pd(p); }
  KBGRID_AVX2 V loadu(const double* p) { return _mm256_loadu_pd(p); }
  KBGRID_AVX2 void store(double* p, V v) { _mm256_store_pd(p, v); }
  KBGRID_AVX2 void storeu(double* p, V v) { _mm256_storeu_pd(p, v); }
  KBGRID_AVX2 V add(V a, V b) { return _mm256_add_pd(a, b); }
  KBGRID_AVX2 V mul(V a, V b) { return _mm256_mul_pd(a, b); }
};

#undef KBGRID_AVX2

// A visit's factors on the y or z axis: a row of values, or the kernel table
// read through the visit's entries.
struct ValueRow {
  const double* values;
  double operator[](std::int32_t i) const { return values[i]; }
};

struct EntryRow {
  const double* table;
  const std::uint16_t* entries;
  double operator[](std::int32_t i) const { return table[entries[i]]; }
};

// The same source compiled for AVX2: a lane group is one 256-bit register.
// FMA stays off (it is a separate feature, and contraction is disabled).
// Rows of one to three lane groups, the common case of small kernels, held in
// registers: the same products and sums per lane as spread_padded.
template <typename Real, bool kWeights, int kGroups, bool kAligned = true, typename Row = ValueRow>
__attribute__((target("avx2"), always_inline)) inline void spread_short_rows_avx2(
    const typename Group<Real>::V* x_factors, Row fy, std::int32_t ny, Row fz, std::int32_t nz, Real sr,
    Real si, const CellBlock<Real>& b) {
  using G = Group<Real>;
  using V = typename G::V;
  constexpr std::int32_t kLanes = kLaneGroup<Real>;
  const V vr = G::set1(sr), vi = G::set1(si);
  // The planes in locals: stores through them cannot then be taken to change
  // the block's own fields, which would be reloaded after every store.
  Real* const re_plane = b.re;
  Real* const im_plane = b.im;
  Real* const weight_plane = b.weight;
  const std::int64_t step_y = b.step_y, step_z = b.step_z;
  for (std::int32_t z = 0; z < nz; ++z) {
    const V f = G::set1(fz[z]);
    for (std::int32_t y = 0; y < ny; ++y) {
      const V fyv = G::set1(fy[y]);
      const std::int64_t cell = y * step_y + z * step_z;
      for (int k = 0; k < kGroups; ++k) {
        const V w = G::mul(G::mul(fyv, x_factors[k]), f);
        Real* re = re_plane + cell + kLanes * k;
        Real* im = im_plane + cell + kLanes * k;
        if constexpr (kAligned) {
          G::store(re, G::add(G::load(re), G::mul(w, vr)));
          if constexpr (kWeights) {
            Real* weight = weight_plane + cell + kLanes * k;
            G::store(weight, G::add(G::load(weight), w));
          }
          G::store(im, G::add(G::load(im), G::mul(w, vi)));
        } else {
          G::storeu(re, G::add(G::loadu(re), G::mul(w, vr)));
          if constexpr (kWeights) {
            Real* weight = weight_plane + cell + kLanes * k;
            G::storeu(weight, G::add(G::loadu(weight), w));
          }
          G::storeu(im, G::add(G::loadu(im), G::mul(w, vi)));
        }
      }
    }
  }
}

// Lanes 4k .. 4k + 3 of a row's x factors: fx[4k + l] where 4k + l < nx,
// +0.0 past them. Built from scalar loads: a vector load of factors that
// were just stored one at a time could not take them from the pending
// stores and would wait until those reach the cache. fx[4k .. 4k + 3] must
// be readable (the lanes past nx are read and then cleared).
__attribute__((target("avx2"), always_inline)) inline __m256d x_group(const double* fx, std::int32_t k,
                                                                      std::int32_t nx) {
  const double* p = fx + 4 * k;
  const __m128d lo = _mm_loadh_pd(_mm_load_sd(p), p + 1);
  const __m128d hi = _mm_loadh_pd(_mm_load_sd(p + 2), p + 3);
  const __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  const __m256d in_row = _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(nx - 4 * k)), _CMP_LT_OQ);
  return _mm256_and_pd(v, in_row);
}

// The same lanes read from the table through the x entries: lane l holds
// table[e[4k + l]] where 4k + l < nx, +0.0 past them. Only the first nx
// entries are read (the lanes past them read the last one's factor and are
// cleared).
__attribute__((target("avx2"), always_inline)) inline __m256d x_group(const double* table, const std::uint16_t* e,
                                                                      std::int32_t k, std::int32_t nx) {
  const std::int32_t last = nx - 1;
  const auto at = [&](std::int32_t j) { return table + e[j < last ? j : last]; };
  const __m128d lo = _mm_loadh_pd(_mm_load_sd(at(4 * k)), at(4 * k + 1));
  const __m128d hi = _mm_loadh_pd(_mm_load_sd(at(4 * k + 2)), at(4 * k + 3));
  const __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  const __m256d in_row = _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(nx - 4 * k)), _CMP_LT_OQ);
  return _mm256_and_pd(v, in_row);
}

// Where a visit's x factors come from: a row of values (fx[0..nx) and
// readable to the end of its last group), or the table through entries.
struct XValues {
  const double* fx;
  std::int32_t nx;
  __attribute__((target("avx2"), always_inline)) __m256d group(std::int32_t k) const { return x_group(fx, k, nx); }
};

struct XEntries {
  const double* table;
  const std::uint16_t* e;
  std::int32_t nx;
  __attribute__((target("avx2"), always_inline)) __m256d group(std::int32_t k) const {
    return x_group(table, e, k, nx);
  }
};

// Rows of nx <= 4 cells as one lane group from the row's first cell on,
// unaligned unless the row starts on a group: the lanes past the row add
// +-0 to the cells that follow it, which are cells of the copy (the rest of
// the padded row, the next row's) or the slack after the plane.
template <bool kAligned, typename X = XValues, typename Row = ValueRow>
__attribute__((target("avx2"), always_inline)) inline void spread_one_group(X x, Row fy, std::int32_t ny, Row fz,
                                                                            std::int32_t nz, double sr, double si,
                                                                            const CellBlock<double>& at) {
  const __m256d x_factors[1] = {x.group(0)};
  if (at.weight)
    return spread_short_rows_avx2<double, true, 1, kAligned, Row>(x_factors, fy, ny, fz, nz, sr, si, at);
  spread_short_rows_avx2<double, false, 1, kAligned, Row>(x_factors, fy, ny, fz, nz, sr, si, at);
}

// The lane groups 0 .. kGroups - 1 of a padded row whose x factors start
// `lead` lanes into its first group: lane l of group k holds fx[4k + l -
// lead] where that lies in 0 .. nx - 1, +0.0 elsewhere. The groups of fx
// itself (x_group) rotated by `lead` lanes, each lane taken from the group's
// own rotation or, below `lead`, the previous group's.
template <int kGroups, typename X>
__attribute__((target("avx2"), always_inline)) inline void x_groups_from_lead(X x, std::int32_t lead,
                                                                              __m256d* out) {
  // The 32-bit halves of lane (l - lead) mod 4 for each lane l.
  alignas(32) static constexpr std::int32_t kRotation[4][8] = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {6, 7, 0, 1, 2, 3, 4, 5}, {4, 5, 6, 7, 0, 1, 2, 3}, {2, 3, 4, 5, 6, 7, 0, 1}};
  const __m256i rotation = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRotation[lead]));
  const __m256d own = _mm256_cmp_pd(_mm256_set_pd(3.0, 2.0, 1.0, 0.0), _mm256_set1_pd(static_cast<double>(lead)),
                                    _CMP_GE_OQ);
  __m256d previous = _mm256_setzero_pd();
  for (int k = 0; k < kGroups; ++k) {
    const __m256d rotated =
        _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x.group(k)), rotation));
    out[k] = _mm256_blendv_pd(previous, rotated, own);
    previous = rotated;
  }
}

// Rows padded to kGroups aligned lane groups, the x factors `lead` cells
// into the first.
template <int kGroups, typename X = XValues, typename Row = ValueRow>
__attribute__((target("avx2"), always_inline)) inline void spread_groups_from_lead(
    X x, std::int32_t lead, Row fy, std::int32_t ny, Row fz, std::int32_t nz, double sr, double si,
    const CellBlock<double>& block) {
  __m256d x_factors[kGroups];
  x_groups_from_lead<kGroups>(x, lead, x_factors);
  if (block.weight)
    return spread_short_rows_avx2<double, true, kGroups, true, Row>(x_factors, fy, ny, fz, nz, sr, si, block);
  spread_short_rows_avx2<double, false, kGroups, true, Row>(x_factors, fy, ny, fz, nz, sr, si, block);
}

// spread_block_padded's arguments as they come: unpacked here, so that the
// call from it is a jump.
template <typename Real>
__attribute__((target("avx2"))) void spread_padded_avx2(const BoxFactors<Real>& f, LaneRows rows,
                                                        SampleValue<Real> value, Real* xy,
                                                        const CellBlock<Real>& block) {
  static_assert(std::is_same_v<Real, double>, "the double plans' tile copies");
  constexpr std::int32_t kLanes = kLaneGroup<Real>;
  const Real *fx = f.x, *fy = f.y, *fz = f.z;
  const std::int32_t nx = f.nx, ny = f.ny, nz = f.nz, lead = rows.lead, row_cells = rows.row_cells;
  const Real sr = value.re, si = value.im;
  // A row of at most one group's cells takes one group from its first cell:
  // aligned when the row starts on a group, otherwise one unaligned group,
  // half the work of the two aligned groups it spans, which outweighs the
  // loads that then straddle an earlier sample's stores.
  if (nx <= kLanes) {
    const XValues x{fx, nx};
    if (lead == 0) return spread_one_group<true>(x, ValueRow{fy}, ny, ValueRow{fz}, nz, sr, si, block);
    const CellBlock<Real> at{block.re + lead, block.im + lead, block.weight ? block.weight + lead : nullptr,
                             block.step_y, block.step_z};
    return spread_one_group<false>(x, ValueRow{fy}, ny, ValueRow{fz}, nz, sr, si, at);
  }
  if (row_cells == 2 * kLanes)
    return spread_groups_from_lead<2>(XValues{fx, nx}, lead, ValueRow{fy}, ny, ValueRow{fz}, nz, sr, si, block);
  if (row_cells == 3 * kLanes)
    return spread_groups_from_lead<3>(XValues{fx, nx}, lead, ValueRow{fy}, ny, ValueRow{fz}, nz, sr, si, block);
  spread_padded(fx, nx, lead, row_cells, fy, ny, fz, nz, sr, si, xy, block);
}

// The same with the factors read through the entries. A row of at most one
// group's cells is one unaligned group from its first cell whatever its lead
// (no branch on the lead, which is as likely one value as another).
__attribute__((target("avx2"))) void spread_entries_avx2(const double* table, const BoxEntries& e, LaneRows rows,
                                                         SampleValue<double> value, double* factors, double* xy,
                                                         const CellBlock<double>& block) {
  constexpr std::int32_t kLanes = kLaneGroup<double>;
  const std::int32_t nx = e.nx, ny = e.ny, nz = e.nz, lead = rows.lead, row_cells = rows.row_cells;
  const double sr = value.re, si = value.im;
  const EntryRow fy{table, e.y}, fz{table, e.z};
  if (nx <= kLanes) {
    const CellBlock<double> at{block.re + lead, block.im + lead, block.weight ? block.weight + lead : nullptr,
                               block.step_y, block.step_z};
    return spread_one_group<false>(XEntries{table, e.x, nx}, fy, ny, fz, nz, sr, si, at);
  }
  if (row_cells == 2 * kLanes)
    return spread_groups_from_lead<2>(XEntries{table, e.x, nx}, lead, fy, ny, fz, nz, sr, si, block);
  if (row_cells == 3 * kLanes)
    return spread_groups_from_lead<3>(XEntries{table, e.x, nx}, lead, fy, ny, fz, nz, sr, si, block);
  double* fx = factors;
  double* fyv = fx + nx;
  double* fzv = fyv + ny;
  for (std::int32_t i = 0; i < nx; ++i) fx[i] = table[e.x[i]];
  for (std::int32_t i = 0; i < ny; ++i) fyv[i] = table[e.y[i]];
  for (std::int32_t i = 0; i < nz; ++i) fzv[i] = table[e.z[i]];
  spread_padded(fx, nx, lead, row_cells, fyv, ny, fzv, nz, sr, si, xy, block);
}

// A visit's rows in the AVX2 form, as spread_entries_avx2, inlined into the
// loop over a tile's visits.
__attribute__((target("avx2"), always_inline)) inline void entries_rows_avx2(
    const double* table, const BoxEntries& e, std::int32_t lead, SampleValue<double> value, double* factors,
    double* xy, const CellBlock<double>& block) {
  constexpr std::int32_t kLanes = kLaneGroup<double>;
  const std::int32_t nx = e.nx, ny = e.ny, nz = e.nz;
  const double sr = value.re, si = value.im;
  const EntryRow fy{table, e.y}, fz{table, e.z};
  if (nx <= kLanes) {
    const CellBlock<double> at{block.re + lead, block.im + lead, block.weight ? block.weight + lead : nullptr,
                               block.step_y, block.step_z};
    return spread_one_group<false>(XEntries{table, e.x, nx}, fy, ny, fz, nz, sr, si, at);
  }
  const std::int32_t row_cells = (lead + nx + kLanes - 1) / kLanes * kLanes;
  if (row_cells == 2 * kLanes)
    return spread_groups_from_lead<2>(XEntries{table, e.x, nx}, lead, fy, ny, fz, nz, sr, si, block);
  if (row_cells == 3 * kLanes)
    return spread_groups_from_lead<3>(XEntries{table, e.x, nx}, lead, fy, ny, fz, nz, sr, si, block);
  spread_entries_avx2(table, e, {lead, row_cells}, value, factors, xy, block);
}

// spread_visits_avx2, its values read by position or by visit.
template <bool kByPosition>
__attribute__((target("avx2"))) std::uint64_t visits_avx2(const double* table, const Footprints& f,
                                                          const TileVisits& v, double* factors, double* xy) {
  constexpr std::int32_t kGroup = kLaneGroup<double>;
  // The fields in locals: the stores of the rows cannot then be taken to
  // change them.
  const std::uint32_t* const positions = v.positions;
  const SampleValue<double>* const values = v.values;
  const std::uint64_t count = v.count, ahead = v.ahead;
  const std::int32_t lo[3] = {v.lo[0], v.lo[1], v.lo[2]}, hi[3] = {v.hi[0], v.hi[1], v.hi[2]};
  const CellBlock<double> copy = v.copy;
  const AxisRun* const all_runs = f.runs.get();
  const std::uint16_t* const all_entries = f.entries.get();
  const std::uint64_t stride = static_cast<std::uint64_t>(f.stride);
  const std::int32_t offset[3] = {f.offset[0], f.offset[1], f.offset[2]};
  // How far ahead the footprints (and values by position) are asked for,
  // as spread.cpp's tiles do.
  constexpr std::uint64_t kAhead = 8;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (k + kAhead < ahead) {
      const std::uint32_t next = positions[k + kAhead];
      prefetch_footprint(f, next);
      if constexpr (kByPosition) prefetch(values + next);
    }
    const std::uint64_t q = positions[k];
    const AxisRun* runs = all_runs + 3 * q;
    const std::uint16_t* base = all_entries + q * stride;
    const std::uint16_t* entries[3];
    std::int32_t first[3], cells[3];
    bool reaches = true;
    for (int a = 0; a < 3; ++a) {
      const std::int32_t from = std::max(runs[a].first, lo[a]);
      const std::int32_t to = std::min(runs[a].first + runs[a].count - 1, hi[a]);
      reaches = reaches && from <= to;
      first[a] = from;
      cells[a] = to - from + 1;
      entries[a] = base + offset[a] + (from - runs[a].first);
    }
    if (!reaches) continue;  // a slab of the tile that this sample does not reach
    const SampleValue<double> value = values[kByPosition ? q : k];
    if (!std::isfinite(value.re) || !std::isfinite(value.im)) return k;
    const std::int64_t x = first[0] - lo[0];
    const std::int32_t lead = static_cast<std::int32_t>(x % kGroup);
    const std::int64_t at = x - lead + copy.step_y * (first[1] - lo[1]) + copy.step_z * (first[2] - lo[2]);
    const CellBlock<double> block{copy.re + at, copy.im + at, copy.weight ? copy.weight + at : nullptr,
                                  copy.step_y, copy.step_z};
    entries_rows_avx2(table, {entries[0], cells[0], entries[1], cells[1], entries[2], cells[2]}, lead, value,
                      factors, xy, block);
  }
  return count;
}
#endif

}  // namespace

#if KBGRID_HAVE_AVX2_DISPATCH
std::uint64_t spread_visits_avx2(const double* table, const Footprints& f, const TileVisits& v, double* factors,
                                 double* xy) {
  if (v.by_position) return visits_avx2<true>(table, f, v, factors, xy);
  return visits_avx2<false>(table, f, v, factors, xy);
}
#endif

bool cpu_has_avx2() {
#if KBGRID_HAVE_AVX2_DISPATCH
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

template <typename Real>
void spread_block(const BoxFactors<Real>& f, SampleValue<Real> value, Real* xy, const CellBlock<Real>& block) {
  const Real *fx = f.x, *fy = f.y, *fz = f.z;
  const std::int32_t nx = f.nx, ny = f.ny, nz = f.nz;
  const Real sr = value.re, si = value.im;
  for (std::int32_t y = 0; y < ny; ++y)
    for (std::int32_t x = 0; x < nx; ++x) xy[std::int64_t{y} * nx + x] = fy[y] * fx[x];
  if (block.weight)
    spread_rows<Real, true>(xy, nx, ny, fz, nz, sr, si, block);
  else
    spread_rows<Real, false>(xy, nx, ny, fz, nz, sr, si, block);
}

template <typename Real>
void spread_block_padded(const BoxFactors<Real>& f, LaneRows rows, SampleValue<Real> value, Real* xy,
                         const CellBlock<Real>& block, VectorForm form) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (form == VectorForm::avx2)
    return spread_padded_avx2<Real>(f, rows, value, xy, block);
#endif
  (void)form;
  spread_padded<Real>(f.x, f.nx, rows.lead, rows.row_cells, f.y, f.ny, f.z, f.nz, value.re, value.im, xy,
                      block);
}

void spread_entries_padded(const double* table, const BoxEntries& e, LaneRows rows, SampleValue<double> value,
                           double* factors, double* xy, const CellBlock<double>& block, VectorForm form) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (form == VectorForm::avx2) return spread_entries_avx2(table, e, rows, value, factors, xy, block);
#endif
  (void)form;
  double* fx = factors;
  double* fy = fx + e.nx;
  double* fz = fy + e.ny;
  for (std::int32_t i = 0; i < e.nx; ++i) fx[i] = table[e.x[i]];
  for (std::int32_t i = 0; i < e.ny; ++i) fy[i] = table[e.y[i]];
  for (std::int32_t i = 0; i < e.nz; ++i) fz[i] = table[e.z[i]];
  spread_padded<double>(fx, e.nx, rows.lead, rows.row_cells, fy, e.ny, fz, e.nz, value.re, value.im, xy, block);
}

template void spread_block<double>(const BoxFactors<double>&, SampleValue<double>, double*,
                                   const CellBlock<double>&);
template void spread_block_padded<double>(const BoxFactors<double>&, LaneRows, SampleValue<double>, double*,
                                          const CellBlock<double>&, VectorForm);

}  // namespace kbgrid::detail
