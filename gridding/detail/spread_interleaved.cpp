#include "gridding/detail/spread_interleaved.h"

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
  xf[0] = _mm256_permutevar8x32_ps(xw, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  if constexpr (kGroups == 2) xf[1] = _mm256_permutevar8x32_ps(xw, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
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
      float* row = values + 2 * cell;
      for (int k = 0; k < kGroups; ++k) {
        const __m256 w = _mm256_mul_ps(yx[k], fz);
        _mm256_storeu_ps(row + 8 * k, _mm256_add_ps(_mm256_loadu_ps(row + 8 * k), _mm256_mul_ps(w, value)));
      }
      if constexpr (kWeights) {
        float* wr = weights + cell;
        if constexpr (kGroups == 1) {
          const __m128 w = _mm_mul_ps(_mm256_castps256_ps128(yx_weights), _mm256_castps256_ps128(fz));
          _mm_storeu_ps(wr, _mm_add_ps(_mm_loadu_ps(wr), w));
        } else {
          const __m256 w = _mm256_mul_ps(yx_weights, fz);
          _mm256_storeu_ps(wr, _mm256_add_ps(_mm256_loadu_ps(wr), w));
        }
      }
    }
  }
}
#endif

}  // namespace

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
