#include "gridding/detail/interpolate_simd.h"

#include "gridding/detail/spans.h"
#include "gridding/detail/spread_block.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace kbgrid::detail {

bool cpu_has_avx512() {
#if KBGRID_HAVE_AVX2_DISPATCH
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

InterpolationForm interpolation_form(const GridderState& s) {
  const Footprints& f = s.footprints;
  const bool fits = f.capacity[0] <= kVectorMaxRun && f.capacity[1] <= kVectorMaxRun &&
                    f.capacity[2] <= kVectorMaxRun;
  if (!fits || !s.tuning.allow_avx2 || !cpu_has_avx2()) return InterpolationForm::plain;
  if (s.tuning.allow_avx512 && cpu_has_avx512()) return InterpolationForm::avx512;
  return InterpolationForm::avx2;
}

#if KBGRID_HAVE_AVX2_DISPATCH
namespace {

// One group's kernel factors, lane-minor: axis value i of lane l at [i * L + l].
// xy holds the products fy * fx, row y of x values after row y - 1.
template <int L>
struct LaneFactors {
  alignas(64) double x[kVectorMaxRun * L];
  alignas(64) double y[kVectorMaxRun * L];
  alignas(64) double z[kVectorMaxRun * L];
  alignas(64) double xy[kVectorMaxRun * kVectorMaxRun * L];
  // Each lane's first cell, in elements of the grid (stride included).
  alignas(64) std::int64_t corner[L];
  std::int32_t nx, ny, nz;
};

template <int L>
inline void fetch_factors(const GridderState& s, const std::uint32_t* p, std::ptrdiff_t stride,
                          LaneFactors<L>& lf) {
  const Footprints& f = s.footprints;
  const AxisRun* r0 = f.runs_of(p[0]);
  lf.nx = r0[0].count;
  lf.ny = r0[1].count;
  lf.nz = r0[2].count;
  double* axis[3] = {lf.x, lf.y, lf.z};
  const double* values = s.table.values;
  for (int l = 0; l < L; ++l) {
    const AxisRun* runs = f.runs_of(p[l]);
    for (int a = 0; a < 3; ++a) {
      const std::uint16_t* e = f.entries_of(p[l], a);
      double* out = axis[a] + l;
      for (std::int32_t i = 0; i < runs[a].count; ++i) out[i * L] = values[e[i]];
    }
    lf.corner[l] = cell_offset(runs[0].first, runs[1].first, runs[2].first, s.geometry) * stride;
  }
}

// Rows of four contiguous cells, one row per lane, turned into four vectors
// of one cell each: out[k] lane l = rows[l][k].
__attribute__((target("avx2"), always_inline)) inline void transpose4(__m256d r0, __m256d r1, __m256d r2,
                                                                      __m256d r3, __m256d out[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four contiguous cells from `at`, or the first n < 4 of them (the others
// read as zero): only the row's own cells are read, as the row may end the grid.
__attribute__((target("avx2"), always_inline)) inline __m256d load_block(const double* at, std::int32_t n,
                                                                         __m256i mask) {
  return n == 4 ? _mm256_loadu_pd(at) : _mm256_maskload_pd(at, mask);
}

// kReal: the grid has no imaginary plane (each lane adds w * 0.0 there, as
// the one-sample loop does). kRows: the grid's cells are contiguous (stride
// 1), read four at a time per lane and transposed; otherwise each cell is
// gathered.
template <bool kReal, bool kRows>
__attribute__((target("avx2"))) void lanes_avx2(const GridderState& s, const std::uint32_t* p,
                                                ConstComplexSpan grid, double* const* re,
                                                double* const* im) {
  constexpr int L = 4;
  LaneFactors<L> lf;
  const std::ptrdiff_t st = grid.stride;
  fetch_factors<L>(s, p, st, lf);
  const std::int32_t nx = lf.nx, ny = lf.ny, nz = lf.nz;
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m256d fy = _mm256_load_pd(lf.y + y * L);
    for (std::int32_t x = 0; x < nx; ++x)
      _mm256_store_pd(lf.xy + (y * nx + x) * L, _mm256_mul_pd(fy, _mm256_load_pd(lf.x + x * L)));
  }
  const std::int64_t step_y = s.geometry.nx, step_z = step_y * s.geometry.ny;
  const __m256i corner = _mm256_load_si256(reinterpret_cast<const __m256i*>(lf.corner));
  // Lanes of the last, partial block of four cells of a row.
  const std::int32_t tail = nx % 4;
  const __m256i tail_mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(tail), _mm256_set_epi64x(3, 2, 1, 0));
  const __m256d zero = _mm256_setzero_pd();
  __m256d sr = zero, si = zero;
  for (std::int32_t z = 0; z < nz; ++z) {
    const __m256d fz = _mm256_load_pd(lf.z + z * L);
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t row = (y * step_y + z * step_z) * st;
      const double* gr = grid.re + row;
      const double* gi = kReal ? nullptr : grid.im + row;
      const double* xy = lf.xy + y * nx * L;
      if constexpr (kRows) {
        for (std::int32_t x0 = 0; x0 < nx; x0 += 4) {
          const std::int32_t n = nx - x0 < 4 ? nx - x0 : 4;
          __m256d cr[4], ci[4];
          const std::int64_t* c = lf.corner;
          transpose4(load_block(gr + c[0] + x0, n, tail_mask), load_block(gr + c[1] + x0, n, tail_mask),
                     load_block(gr + c[2] + x0, n, tail_mask), load_block(gr + c[3] + x0, n, tail_mask), cr);
          if constexpr (!kReal)
            transpose4(load_block(gi + c[0] + x0, n, tail_mask), load_block(gi + c[1] + x0, n, tail_mask),
                       load_block(gi + c[2] + x0, n, tail_mask), load_block(gi + c[3] + x0, n, tail_mask), ci);
          for (int k = 0; k < 4; ++k) {
            if (k == n) break;
            const __m256d w = _mm256_mul_pd(_mm256_load_pd(xy + (x0 + k) * L), fz);
            sr = _mm256_add_pd(sr, _mm256_mul_pd(w, cr[k]));
            si = _mm256_add_pd(si, _mm256_mul_pd(w, kReal ? zero : ci[k]));
          }
        }
      } else {
        for (std::int32_t x = 0; x < nx; ++x) {
          const __m256d w = _mm256_mul_pd(_mm256_load_pd(xy + x * L), fz);
          sr = _mm256_add_pd(sr, _mm256_mul_pd(w, _mm256_i64gather_pd(gr + x * st, corner, 8)));
          si = _mm256_add_pd(
              si, _mm256_mul_pd(w, kReal ? zero : _mm256_i64gather_pd(gi + x * st, corner, 8)));
        }
      }
    }
  }
  alignas(32) double out_r[L], out_i[L];
  _mm256_store_pd(out_r, sr);
  _mm256_store_pd(out_i, si);
  for (int l = 0; l < L; ++l) {
    *re[l] = out_r[l];
    *im[l] = out_i[l];
  }
}

template <bool kReal>
__attribute__((target("avx512f"))) void lanes_avx512(const GridderState& s, const std::uint32_t* p,
                                                     ConstComplexSpan grid, double* const* re,
                                                     double* const* im) {
  constexpr int L = 8;
  LaneFactors<L> lf;
  const std::ptrdiff_t st = grid.stride;
  fetch_factors<L>(s, p, st, lf);
  const std::int32_t nx = lf.nx, ny = lf.ny, nz = lf.nz;
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m512d fy = _mm512_load_pd(lf.y + y * L);
    for (std::int32_t x = 0; x < nx; ++x)
      _mm512_store_pd(lf.xy + (y * nx + x) * L, _mm512_mul_pd(fy, _mm512_load_pd(lf.x + x * L)));
  }
  const std::int64_t step_y = s.geometry.nx, step_z = step_y * s.geometry.ny;
  const __m512i corner = _mm512_load_si512(lf.corner);
  const __m512d zero = _mm512_setzero_pd();
  __m512d sr = zero, si = zero;
  for (std::int32_t z = 0; z < nz; ++z) {
    const __m512d fz = _mm512_load_pd(lf.z + z * L);
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t row = (y * step_y + z * step_z) * st;
      const double* gr = grid.re + row;
      const double* gi = kReal ? nullptr : grid.im + row;
      const double* xy = lf.xy + y * nx * L;
      for (std::int32_t x = 0; x < nx; ++x) {
        const __m512d w = _mm512_mul_pd(_mm512_load_pd(xy + x * L), fz);
        sr = _mm512_add_pd(sr, _mm512_mul_pd(w, _mm512_mask_i64gather_pd(zero, 0xFF, corner, gr + x * st, 8)));
        si = _mm512_add_pd(si, _mm512_mul_pd(w, kReal ? zero : _mm512_mask_i64gather_pd(zero, 0xFF, corner, gi + x * st, 8)));
      }
    }
  }
  alignas(64) double out_r[L], out_i[L];
  _mm512_store_pd(out_r, sr);
  _mm512_store_pd(out_i, si);
  for (int l = 0; l < L; ++l) {
    *re[l] = out_r[l];
    *im[l] = out_i[l];
  }
}

}  // namespace

void interpolate_lanes_avx2(const GridderState& s, const std::uint32_t* p, ConstComplexSpan grid,
                            double* const* re, double* const* im) {
  if (grid.stride == 1) {
    if (grid.im) return lanes_avx2<false, true>(s, p, grid, re, im);
    return lanes_avx2<true, true>(s, p, grid, re, im);
  }
  if (grid.im) return lanes_avx2<false, false>(s, p, grid, re, im);
  lanes_avx2<true, false>(s, p, grid, re, im);
}

void interpolate_lanes_avx512(const GridderState& s, const std::uint32_t* p, ConstComplexSpan grid,
                              double* const* re, double* const* im) {
  if (grid.im) return lanes_avx512<false>(s, p, grid, re, im);
  lanes_avx512<true>(s, p, grid, re, im);
}

#else

void interpolate_lanes_avx2(const GridderState&, const std::uint32_t*, ConstComplexSpan, double* const*,
                            double* const*) {}
void interpolate_lanes_avx512(const GridderState&, const std::uint32_t*, ConstComplexSpan, double* const*,
                              double* const*) {}

#endif

}  // namespace kbgrid::detail
