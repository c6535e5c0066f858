#include "gridding/detail/spread_interleaved.h"

#include <algorithm>
#include <cmath>

#include "gridding/detail/gridder_state.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace kbgrid::detail {
namespace {

template <bool kWeights>
void spread_cells(const BoxFactors<float>& f, SampleValue<float> v, const InterleavedBlock& b) {
  for (std::int32_t z = 0; z < f.nz; ++z) {
    const float fz = f.z[z];
    for (std::int32_t y = 0; y < f.ny; ++y) {
      const float fy = f.y[y];
      const std::int64_t cell = y * b.step_y + z * b.step_z;
      float* __restrict c = b.values + 2 * cell;
      float* __restrict weight = kWeights ? b.weight + cell : nullptr;
      for (std::int32_t x = 0; x < f.nx; ++x) {
        const float w = (fy * f.x[x]) * fz;
        c[2 * x] = c[2 * x] + w * v.re;
        if constexpr (kWeights) weight[x] = weight[x] + w;
        c[2 * x + 1] = c[2 * x + 1] + w * v.im;
      }
    }
  }
}

#if KBGRID_HAVE_AVX2_DISPATCH
// The first eight x factors, read one by one: the visit has just stored them
// so, and a vector load of several stores waits for them to reach the cache.
__attribute__((target("avx2"))) inline __m256 x_factors(const float* x) {
  const __m128 x01 = _mm_unpacklo_ps(_mm_load_ss(x), _mm_load_ss(x + 1));
  const __m128 x23 = _mm_unpacklo_ps(_mm_load_ss(x + 2), _mm_load_ss(x + 3));
  const __m128 x45 = _mm_unpacklo_ps(_mm_load_ss(x + 4), _mm_load_ss(x + 5));
  const __m128 x67 = _mm_unpacklo_ps(_mm_load_ss(x + 6), _mm_load_ss(x + 7));
  return _mm256_set_m128(_mm_movelh_ps(x45, x67), _mm_movelh_ps(x01, x23));
}

// The first n of eight lanes set.
__attribute__((target("avx2"))) inline __m256 first_lanes(std::int32_t n) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane));
}

// The x factors xw of a row's cells, each doubled for its cell's two
// values: cells 0..3 into xf[0], 4..7 into xf[1].
template <int kGroups>
__attribute__((target("avx2"), always_inline)) inline void doubled_factors(__m256 xw, __m256 (&xf)[kGroups]) {
  xf[0] = _mm256_permutevar8x32_ps(xw, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  if constexpr (kGroups == 2) xf[1] = _mm256_permutevar8x32_ps(xw, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
}

// Adds one row of a visit from cell `cell` on (kGroups groups of four
// (re, im) pairs at values + 2 cell) from its y-x products and z factor,
// and where asked its weights (4 * kGroups cells at weights + cell, half a
// register for one group; `weights` is not touched otherwise).
template <bool kWeights, int kGroups>
__attribute__((target("avx2"), always_inline)) inline void add_row(float* values, float* weights, std::int64_t cell,
                                                                    const __m256 (&yx)[kGroups], __m256 yx_weights,
                                                                    __m256 fz, __m256 value) {
  float* const row = values + 2 * cell;
  for (int k = 0; k < kGroups; ++k) {
    const __m256 w = _mm256_mul_ps(yx[k], fz);
    _mm256_storeu_ps(row + 8 * k, _mm256_add_ps(_mm256_loadu_ps(row + 8 * k), _mm256_mul_ps(w, value)));
  }
  if constexpr (kWeights) {
    float* const wr = weights + cell;
    if constexpr (kGroups == 1) {
      const __m128 w = _mm_mul_ps(_mm256_castps256_ps128(yx_weights), _mm256_castps256_ps128(fz));
      _mm_storeu_ps(wr, _mm_add_ps(_mm_loadu_ps(wr), w));
    } else {
      const __m256 w = _mm256_mul_ps(yx_weights, fz);
      _mm256_storeu_ps(wr, _mm256_add_ps(_mm256_loadu_ps(wr), w));
    }
  }
}

// Rows of kGroups groups of four cells: each group one register of four
// (re, im) pairs, its x factors doubled to match; the weights of the row's
// 4 * kGroups cells in one register of their own (or half of one). y
// outermost, so that a row's y-x products serve each of its z.
template <bool kWeights, int kGroups>
__attribute__((target("avx2"))) void spread_rows_avx2(const BoxFactors<float>& f, SampleValue<float> v,
                                                      const InterleavedBlock& b) {
  // The row's x factors, those past the row set to +0, each doubled for its
  // cell's two values.
  const __m256 xw = _mm256_and_ps(x_factors(f.x), first_lanes(f.nx));
  __m256 xf[kGroups];
  doubled_factors<kGroups>(xw, xf);
  // (re, im) four times, built in registers (a set_ps of the four pairs would
  // be stored and loaded back, the same wait as above).
  const __m256 value = _mm256_castpd_ps(
      _mm256_broadcastsd_pd(_mm_castps_pd(_mm_unpacklo_ps(_mm_set_ss(v.re), _mm_set_ss(v.im)))));
  float* const values = b.values;
  float* const weights = b.weight;
  const std::int64_t step_y = b.step_y, step_z = b.step_z;
  // In locals: the stores to the copy could otherwise alias them.
  const float* const fy_at = f.y;
  const float* const fz_at = f.z;
  const std::int32_t ny = f.ny, nz = f.nz;
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m256 fy = _mm256_set1_ps(fy_at[y]);
    __m256 yx[kGroups];
    for (int k = 0; k < kGroups; ++k) yx[k] = _mm256_mul_ps(fy, xf[k]);
    const __m256 yx_weights = _mm256_mul_ps(fy, xw);
    for (std::int32_t z = 0; z < nz; ++z) {
      const __m256 fz = _mm256_set1_ps(fz_at[z]);
      const std::int64_t cell = y * step_y + z * step_z;
      add_row<kWeights, kGroups>(values, weights, cell, yx, yx_weights, fz, value);
    }
  }
}

// compact_entry of the cells k = skip .. skip + 7 of a run whose sample lies
// at `offset`, one per lane (lane i: i * per_cell in `lanes`): the same
// operations lane by lane, |D| as the absolute value of a signed 32-bit
// lane (2^31 stays 2^31 as unsigned), then the bin capped.
__attribute__((target("avx2"), always_inline)) inline __m256i entries8(std::int32_t skip, std::int32_t offset,
                                                                       std::uint32_t per_cell, __m256i lanes) {
  const std::uint32_t base = static_cast<std::uint32_t>(skip) * per_cell - static_cast<std::uint32_t>(offset);
  const __m256i d = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(base)), lanes);
  const __m256i bin = _mm256_srli_epi32(_mm256_abs_epi32(d), kCompactShift);
  return _mm256_min_epi32(bin, _mm256_set1_epi32(kKernelTableSize - 1));
}

// The x factors of cells 0..7 from the table through their entries e[0..8)
// (every entry within the table), read one by one and gathered in a register
// (a gather instruction costs more here than the eight loads), the lanes from
// n on set to +0.
__attribute__((target("avx2"), always_inline)) inline __m256 x_factors(const float* table, const std::uint32_t* e,
                                                                       std::int32_t n) {
  const __m128 x01 = _mm_unpacklo_ps(_mm_load_ss(table + e[0]), _mm_load_ss(table + e[1]));
  const __m128 x23 = _mm_unpacklo_ps(_mm_load_ss(table + e[2]), _mm_load_ss(table + e[3]));
  const __m128 x45 = _mm_unpacklo_ps(_mm_load_ss(table + e[4]), _mm_load_ss(table + e[5]));
  const __m128 x67 = _mm_unpacklo_ps(_mm_load_ss(table + e[6]), _mm_load_ss(table + e[7]));
  const __m256 x = _mm256_set_m128(_mm_movelh_ps(x45, x67), _mm_movelh_ps(x01, x23));
  return _mm256_and_ps(x, first_lanes(n));
}

// The same for cells 0..3, lanes 4..7 set to +0.
__attribute__((target("avx2"), always_inline)) inline __m256 x_factors4(const float* table, const std::uint32_t* e,
                                                                        std::int32_t n) {
  const __m128 x01 = _mm_unpacklo_ps(_mm_load_ss(table + e[0]), _mm_load_ss(table + e[1]));
  const __m128 x23 = _mm_unpacklo_ps(_mm_load_ss(table + e[2]), _mm_load_ss(table + e[3]));
  const __m128 lanes = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(n), _mm_setr_epi32(0, 1, 2, 3)));
  return _mm256_zextps128_ps256(_mm_and_ps(_mm_movelh_ps(x01, x23), lanes));
}

// The rows of one visit as spread_rows_avx2 does them, the x factors xw (past
// the row +0), the y and z factors read from the table through the entries
// ey and ez where each row uses them.
template <bool kWeights, int kGroups>
__attribute__((target("avx2"), always_inline)) inline void visit_rows(const float* table, __m256 xw,
                                                                      const std::uint32_t* ey, std::int32_t ny,
                                                                      const std::uint32_t* ez, std::int32_t nz,
                                                                      __m256 value, float* values, float* weights,
                                                                      std::int64_t step_y, std::int64_t step_z) {
  __m256 xf[kGroups];
  doubled_factors<kGroups>(xw, xf);
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m256 fy = _mm256_broadcast_ss(table + ey[y]);
    __m256 yx[kGroups];
    for (int k = 0; k < kGroups; ++k) yx[k] = _mm256_mul_ps(fy, xf[k]);
    __m256 yx_weights = _mm256_setzero_ps();
    if constexpr (kWeights) yx_weights = _mm256_mul_ps(fy, xw);
    for (std::int32_t z = 0; z < nz; ++z) {
      const __m256 fz = _mm256_broadcast_ss(table + ez[z]);
      const std::int64_t cell = y * step_y + z * step_z;
      add_row<kWeights, kGroups>(values, weights, cell, yx, yx_weights, fz, value);
    }
  }
}

// visit_rows for nz == kZ, the z factors broadcast once and the slices of
// each row unrolled.
template <bool kWeights, int kGroups, int kZ>
__attribute__((target("avx2"), always_inline)) inline void visit_rows_z(const float* table, __m256 xw,
                                                                        const std::uint32_t* ey, std::int32_t ny,
                                                                        const std::uint32_t* ez, __m256 value,
                                                                        float* values, float* weights,
                                                                        std::int64_t step_y, std::int64_t step_z) {
  __m256 xf[kGroups];
  doubled_factors<kGroups>(xw, xf);
  __m256 fz[kZ];
  for (int z = 0; z < kZ; ++z) fz[z] = _mm256_broadcast_ss(table + ez[z]);
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m256 fy = _mm256_broadcast_ss(table + ey[y]);
    __m256 yx[kGroups];
    for (int k = 0; k < kGroups; ++k) yx[k] = _mm256_mul_ps(fy, xf[k]);
    __m256 yx_weights = _mm256_setzero_ps();
    if constexpr (kWeights) yx_weights = _mm256_mul_ps(fy, xw);
#pragma GCC unroll 8
    for (int z = 0; z < kZ; ++z) {
      add_row<kWeights, kGroups>(values, weights, y * step_y + z * step_z, yx, yx_weights, fz[z], value);
    }
  }
}

template <bool kWeights, bool kByPosition>
__attribute__((target("avx2"))) std::uint64_t visits_avx2(const float* table, const Footprints& f,
                                                          const InterleavedVisits& v) {
  // The fields in locals: the stores of the rows cannot then be taken to
  // change them.
  const std::uint32_t* const positions = v.positions;
  const SampleValue<float>* const values = v.values;
  const std::uint64_t count = v.count, ahead = v.ahead;
  const std::int32_t lo[3] = {v.lo[0], v.lo[1], v.lo[2]}, hi[3] = {v.hi[0], v.hi[1], v.hi[2]};
  float* const cells = v.copy.values;
  float* const weights = v.copy.weight;
  const std::int64_t step_y = v.copy.step_y, step_z = v.copy.step_z;
  const CompactFootprint* const compact = f.compact.get();
  const std::uint32_t per_cell = f.compact_unit.per_cell;
  const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.compact_unit.lane));
  // How far ahead the footprints and values are asked for (as spread.cpp's
  // tiles do).
  constexpr std::uint64_t kAhead = 8;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (k + kAhead < ahead) {
      const std::uint32_t next = positions[k + kAhead];
      const auto* c = reinterpret_cast<const char*>(compact + next);
      prefetch(c);
      prefetch(c + sizeof(CompactFootprint) - 1);
      if constexpr (kByPosition) prefetch(values + next);
    }
    const std::uint32_t q = positions[k];
    const CompactFootprint& c = compact[q];
    std::int32_t first[3], cells_on[3], skip[3];
    bool reaches = true;
    for (int a = 0; a < 3; ++a) {
      const std::int32_t from = std::max(c.first[a], lo[a]);
      const std::int32_t to = std::min(c.first[a] + std::int32_t{c.count[a]} - 1, hi[a]);
      reaches = reaches && from <= to;
      first[a] = from;
      cells_on[a] = to - from + 1;
      skip[a] = from - c.first[a];
    }
    if (!reaches) continue;  // a slab of the tile that this sample does not reach
    const SampleValue<float> value = values[kByPosition ? q : k];
    if (!std::isfinite(value.re) || !std::isfinite(value.im)) return k;
    alignas(32) std::uint32_t e[3][8];
    for (int a = 0; a < 3; ++a)
      _mm256_store_si256(reinterpret_cast<__m256i*>(e[a]), entries8(skip[a], c.offset[a], per_cell, lanes));
    // Rows of up to four cells use the first four x factors alone.
    const __m256 xw = cells_on[0] <= 4 ? x_factors4(table, e[0], cells_on[0]) : x_factors(table, e[0], cells_on[0]);
    // (re, im) four times.
    const __m256 pair = _mm256_castpd_ps(
        _mm256_broadcastsd_pd(_mm_castps_pd(_mm_unpacklo_ps(_mm_set_ss(value.re), _mm_set_ss(value.im)))));
    const std::int64_t at = (first[0] - lo[0]) + step_y * (first[1] - lo[1]) + step_z * (first[2] - lo[2]);
    float* const row = cells + 2 * at;
    float* const weight = kWeights ? weights + at : nullptr;
    // Whole runs of the common kernels (W = 4: four slices, W = 6: six)
    // unrolled on z.
    if (cells_on[0] <= 4 && cells_on[2] == 4)
      visit_rows_z<kWeights, 1, 4>(table, xw, e[1], cells_on[1], e[2], pair, row, weight, step_y, step_z);
    else if (cells_on[0] > 4 && cells_on[2] == 6)
      visit_rows_z<kWeights, 2, 6>(table, xw, e[1], cells_on[1], e[2], pair, row, weight, step_y, step_z);
    else if (cells_on[0] <= 4)
      visit_rows<kWeights, 1>(table, xw, e[1], cells_on[1], e[2], cells_on[2], pair, row, weight, step_y, step_z);
    else
      visit_rows<kWeights, 2>(table, xw, e[1], cells_on[1], e[2], cells_on[2], pair, row, weight, step_y, step_z);
  }
  return count;
}
#endif

}  // namespace

#if KBGRID_HAVE_AVX2_DISPATCH
std::uint64_t spread_visits_interleaved_avx2(const float* table, const Footprints& f, const InterleavedVisits& v) {
  if (v.copy.weight) {
    if (v.by_position) return visits_avx2<true, true>(table, f, v);
    return visits_avx2<true, false>(table, f, v);
  }
  if (v.by_position) return visits_avx2<false, true>(table, f, v);
  return visits_avx2<false, false>(table, f, v);
}
#endif

void spread_block_interleaved(const BoxFactors<float>& f, SampleValue<float> value, const InterleavedBlock& block,
                              bool padded, VectorForm form) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (padded && form == VectorForm::avx2 && f.nx <= 8) {
    if (f.nx <= 4) {
      if (block.weight) return spread_rows_avx2<true, 1>(f, value, block);
      return spread_rows_avx2<false, 1>(f, value, block);
    }
    if (block.weight) return spread_rows_avx2<true, 2>(f, value, block);
    return spread_rows_avx2<false, 2>(f, value, block);
  }
#endif
  (void)padded;
  (void)form;
  if (block.weight)
    spread_cells<true>(f, value, block);
  else
    spread_cells<false>(f, value, block);
}

}  // namespace kbgrid::detail
