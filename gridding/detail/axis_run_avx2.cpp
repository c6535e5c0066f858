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
#else
AxisRun axis_run_wide(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                      std::int32_t capacity) {
  return axis_run(g, n, table, entries, capacity);
}
#endif

}  // namespace kbgrid::detail
