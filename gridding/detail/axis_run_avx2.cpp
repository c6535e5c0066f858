#include "gridding/detail/axis_run_avx2.h"

#include "gridding/detail/spread_block.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace kbgrid::detail {

#if KBGRID_HAVE_AVX2_DISPATCH
__attribute__((target("avx2"))) AxisRun axis_run_wide(double g, std::int32_t n,
                                                      const KernelTable& table,
                                                      std::uint16_t* entries,
                                                      std::int32_t capacity) {
  std::int32_t lo, hi;
  const double hw = table.half_width;
  if (!candidate_range(g, hw, n, lo, hi)) return AxisRun{0, 0};
  if (hi - lo >= 8) return axis_run(g, n, table, entries, capacity);
  // Lane k holds candidate lo + k; lanes past hi never pass.
  const __m256d pos = _mm256_set1_pd(g), half = _mm256_set1_pd(hw), step = _mm256_set1_pd(table.step);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d base = _mm256_set1_pd(static_cast<double>(lo));
  const __m256d ramp0 = _mm256_set_pd(3.0, 2.0, 1.0, 0.0), ramp1 = _mm256_set_pd(7.0, 6.0, 5.0, 4.0);
  const __m256d top = _mm256_set1_pd(static_cast<double>(hi));
  alignas(32) std::int32_t index[8];
  int pass = 0;
  const int halves = hi - lo < 4 ? 1 : 2;
  for (int h = 0; h < halves; ++h) {
    // lo + k is exact (small integers), so the candidate is the cell itself.
    const __m256d cell = _mm256_add_pd(base, h ? ramp1 : ramp0);
    const __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(cell, pos));  // |cell - g|
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(half, d, _CMP_GT_OQ), _mm256_cmp_pd(cell, top, _CMP_LE_OQ));
    const __m256d q = _mm256_div_pd(d, step);
    // q >= 0 ? trunc(q) : 0, as KernelTable::index (NaN reads entry 0); lanes
    // that fail the test are masked to 0 before the conversion.
    const __m256d safe = _mm256_and_pd(_mm256_and_pd(q, _mm256_cmp_pd(q, zero, _CMP_GE_OQ)), ok);
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * h), _mm256_cvttpd_epi32(safe));
    pass |= _mm256_movemask_pd(ok) << (4 * h);
  }
  if (pass == 0) return AxisRun{0, 0};
  const int first = __builtin_ctz(static_cast<unsigned>(pass));
  int count = __builtin_popcount(static_cast<unsigned>(pass));
  if (count > capacity) count = capacity;
  for (int k = 0; k < count; ++k) entries[k] = static_cast<std::uint16_t>(index[first + k]);
  return AxisRun{lo + first, count};
}

// The same eight lanes in one 512-bit register; the passing lanes' indices
// are packed to the bottom and stored as 16-bit entries under a mask.
__attribute__((target("avx512f,avx512vl,avx512bw"))) AxisRun axis_run_wide512(double g, std::int32_t n,
                                                                            const KernelTable& table,
                                                                            std::uint16_t* entries,
                                                                            std::int32_t capacity) {
  std::int32_t lo, hi;
  const double hw = table.half_width;
  if (!candidate_range(g, hw, n, lo, hi)) return AxisRun{0, 0};
  if (hi - lo >= 8) return axis_run(g, n, table, entries, capacity);
  const __m512d ramp = _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0);
  // lo + k is exact (small integers), so the candidate is the cell itself.
  const __m512d cell = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(lo)), ramp);
  const __m512d d = _mm512_abs_pd(_mm512_sub_pd(cell, _mm512_set1_pd(g)));  // |cell - g|
  const __mmask8 ok = _mm512_cmp_pd_mask(_mm512_set1_pd(hw), d, _CMP_GT_OQ) &
                      _mm512_cmp_pd_mask(cell, _mm512_set1_pd(static_cast<double>(hi)), _CMP_LE_OQ);
  if (ok == 0) return AxisRun{0, 0};
  const __m512d q = _mm512_div_pd(d, _mm512_set1_pd(table.step));
  // q >= 0 ? trunc(q) : 0, as KernelTable::index (NaN reads entry 0).
  const __m512d safe = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(q, _mm512_setzero_pd(), _CMP_GE_OQ), q);
  const __m256i index = _mm512_maskz_cvttpd_epi32(0xff, safe);
  const int first = __builtin_ctz(static_cast<unsigned>(ok));
  int count = __builtin_popcount(static_cast<unsigned>(ok));
  if (count > capacity) count = capacity;
  const __m128i packed = _mm256_cvtepi32_epi16(_mm256_maskz_compress_epi32(ok, index));
  _mm_mask_storeu_epi16(entries, static_cast<__mmask8>((1u << count) - 1u), packed);
  return AxisRun{lo + first, count};
}

bool cpu_has_avx512_runs() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw");
}
#else
AxisRun axis_run_wide(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                      std::int32_t capacity) {
  return axis_run(g, n, table, entries, capacity);
}
AxisRun axis_run_wide512(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                         std::int32_t capacity) {
  return axis_run(g, n, table, entries, capacity);
}
bool cpu_has_avx512_runs() { return false; }
#endif

namespace {

void candidate_cells_portable(const double* g, std::int64_t count, double hw, std::int32_t n, AxisRun* cells,
                              std::int64_t step) {
  for (std::int64_t k = 0; k < count; ++k) {
    std::int32_t lo, hi;
    cells[k * step] = candidate_range(g[k], hw, n, lo, hi) ? AxisRun{lo, hi - lo + 1} : AxisRun{0, 0};
  }
}

#if KBGRID_HAVE_AVX2_DISPATCH
// Both edges finite, and max(ceil(low), 1) <= min(floor(high), n): the same
// range as candidate_range, whose clamps and truncations come to these
// bounds, and whose early outs (low > n, high < 1) leave them crossed.
__attribute__((target("avx2"))) void candidate_cells_avx2(const double* g, std::int64_t count, double hw,
                                                         std::int32_t n, AxisRun* cells, std::int64_t step) {
  const __m256d half = _mm256_set1_pd(hw), one = _mm256_set1_pd(1.0), top = _mm256_set1_pd(static_cast<double>(n));
  const __m256d zero = _mm256_setzero_pd();
  std::int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d pos = _mm256_loadu_pd(g + k);
    const __m256d low = _mm256_sub_pd(pos, half), high = _mm256_add_pd(pos, half);
    const __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(low, low), zero, _CMP_EQ_OQ),
                                         _mm256_cmp_pd(_mm256_sub_pd(high, high), zero, _CMP_EQ_OQ));
    const __m256d l = _mm256_max_pd(_mm256_round_pd(low, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
    const __m256d h = _mm256_min_pd(_mm256_round_pd(high, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), top);
    const __m256d ok = _mm256_and_pd(finite, _mm256_cmp_pd(l, h, _CMP_LE_OQ));
    // Empty lanes become 0 .. -1, so their count is 0 and their first 0.
    const __m256d first = _mm256_and_pd(l, ok);
    const __m256d last = _mm256_blendv_pd(_mm256_set1_pd(-1.0), h, ok);
    const __m128i lo = _mm256_cvttpd_epi32(first);
    const __m128i length = _mm_sub_epi32(_mm_sub_epi32(_mm256_cvttpd_epi32(last), lo), _mm_set1_epi32(-1));
    alignas(16) std::int32_t a[4], b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), length);
    for (int j = 0; j < 4; ++j) cells[(k + j) * step] = AxisRun{a[j], b[j]};
  }
  candidate_cells_portable(g + k, count - k, hw, n, cells + k * step, step);
}

__attribute__((target("avx2"))) void grid_positions_avx2(const double* c, std::int64_t count, std::int32_t n,
                                                         double s, double* g) {
  const __m256d twice = _mm256_set1_pd(s * 2.0), cells = _mm256_set1_pd(static_cast<double>(n));
  const __m256d half = _mm256_set1_pd(static_cast<double>(n / 2)), point_five = _mm256_set1_pd(0.5);
  std::int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* at = c + 3 * k;
    const __m256d v = _mm256_set_pd(at[9], at[6], at[3], at[0]);
    const __m256d u = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(v, twice), cells), half), point_five);
    _mm256_storeu_pd(g + k, u);
  }
  for (; k < count; ++k) g[k] = to_grid_units(c[3 * k], n, s);
}
#endif

}  // namespace

void grid_positions(const double* c, std::int64_t count, std::int32_t n, double s, double* g, bool allow_avx2) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (allow_avx2 && cpu_has_avx2()) return grid_positions_avx2(c, count, n, s, g);
#endif
  (void)allow_avx2;
  for (std::int64_t k = 0; k < count; ++k) g[k] = to_grid_units(c[3 * k], n, s);
}

void candidate_cells(const double* g, std::int64_t count, double hw, std::int32_t n, AxisRun* cells,
                     std::int64_t step, bool allow_avx2) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (allow_avx2 && cpu_has_avx2()) return candidate_cells_avx2(g, count, hw, n, cells, step);
#endif
  (void)allow_avx2;
  candidate_cells_portable(g, count, hw, n, cells, step);
}

}  // namespace kbgrid::detail
