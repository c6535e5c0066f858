#include "gridding/detail/interpolate_simd.h"

#include "gridding/detail/spans.h"
#include "gridding/detail/spread_block.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
// GCC takes the undefined upper halves of widened registers (_mm512_castpd256_pd512),
// which the code always fills, for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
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

// kRun: 0, or the length of every run of every lane (known when compiled).
template <int L, int kRun>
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
      const std::int32_t count = kRun ? kRun : runs[a].count;
      for (std::int32_t i = 0; i < count; ++i) out[i * L] = values[e[i]];
    }
    lf.corner[l] = cell_offset(runs[0].first, runs[1].first, runs[2].first, s.geometry) * stride;
  }
}

// How the grid's cells are read: gathered one at a time at any stride; two
// neighbours on x at a time from contiguous planes (stride 1); or a cell's
// real and imaginary parts together from interleaved values (stride 2, the
// imaginary part right after the real one).
enum class Access { gather, planes, interleaved };

// Lane l of lo and hi: at[l][0] and at[l][1] (four lanes), read as pairs and
// interleaved by unpacking.
__attribute__((target("avx2"), always_inline)) inline void pairs4(const double* const* at, std::int64_t offset,
                                                                  __m256d& lo, __m256d& hi) {
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at[0] + offset)),
                                         _mm_loadu_pd(at[2] + offset), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at[1] + offset)),
                                         _mm_loadu_pd(at[3] + offset), 1);
  lo = _mm256_unpacklo_pd(a, b);
  hi = _mm256_unpackhi_pd(a, b);
}

// Lane l: at[l][0], nothing past it read.
__attribute__((target("avx2"), always_inline)) inline __m256d singles4(const double* const* at,
                                                                       std::int64_t offset) {
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(at[0] + offset)),
                                         _mm_load_sd(at[2] + offset), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(at[1] + offset)),
                                         _mm_load_sd(at[3] + offset), 1);
  return _mm256_unpacklo_pd(a, b);
}

__attribute__((target("avx512f"), always_inline)) inline void pairs8(const double* const* at, std::int64_t offset,
                                                                     __m512d& lo, __m512d& hi) {
  __m256d a0, a1, b0, b1;
  const double* even[4] = {at[0], at[2], at[4], at[6]};
  const double* odd[4] = {at[1], at[3], at[5], at[7]};
  a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(even[0] + offset)), _mm_loadu_pd(even[1] + offset), 1);
  a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(even[2] + offset)), _mm_loadu_pd(even[3] + offset), 1);
  b0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(odd[0] + offset)), _mm_loadu_pd(odd[1] + offset), 1);
  b1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(odd[2] + offset)), _mm_loadu_pd(odd[3] + offset), 1);
  const __m512d a = _mm512_insertf64x4(_mm512_castpd256_pd512(a0), a1, 1);
  const __m512d b = _mm512_insertf64x4(_mm512_castpd256_pd512(b0), b1, 1);
  lo = _mm512_unpacklo_pd(a, b);
  hi = _mm512_unpackhi_pd(a, b);
}

__attribute__((target("avx512f"), always_inline)) inline __m512d singles8(const double* const* at,
                                                                          std::int64_t offset) {
  __m256d a0, a1, b0, b1;
  a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(at[0] + offset)), _mm_load_sd(at[2] + offset), 1);
  a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(at[4] + offset)), _mm_load_sd(at[6] + offset), 1);
  b0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(at[1] + offset)), _mm_load_sd(at[3] + offset), 1);
  b1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(at[5] + offset)), _mm_load_sd(at[7] + offset), 1);
  const __m512d a = _mm512_insertf64x4(_mm512_castpd256_pd512(a0), a1, 1);
  const __m512d b = _mm512_insertf64x4(_mm512_castpd256_pd512(b0), b1, 1);
  return _mm512_unpacklo_pd(a, b);
}

// One cell of every lane: S = S + ((fy * fx) * fz) * G, from the products
// fy * fx at xy.
__attribute__((target("avx2"), always_inline)) inline void add4(const double* xy, __m256d fz, __m256d vr, __m256d vi,
                                                              __m256d& sr, __m256d& si) {
  const __m256d w = _mm256_mul_pd(_mm256_load_pd(xy), fz);
  sr = _mm256_add_pd(sr, _mm256_mul_pd(w, vr));
  si = _mm256_add_pd(si, _mm256_mul_pd(w, vi));
}

// One cell of every lane: S = S + ((fy * fx) * fz) * G, from the products
// fy * fx at xy.
__attribute__((target("avx512f"), always_inline)) inline void add8(const double* xy, __m512d fz, __m512d vr, __m512d vi,
                                                              __m512d& sr, __m512d& si) {
  const __m512d w = _mm512_mul_pd(_mm512_load_pd(xy), fz);
  sr = _mm512_add_pd(sr, _mm512_mul_pd(w, vr));
  si = _mm512_add_pd(si, _mm512_mul_pd(w, vi));
}

// kReal: the grid has no imaginary plane (each lane adds w * 0.0 there, as
// the one-sample loop does).
template <bool kReal, Access kAccess, int kRun>
__attribute__((target("avx2"))) void lanes_avx2(const GridderState& s, const std::uint32_t* p,
                                                ConstComplexSpan grid, double* const* re,
                                                double* const* im) {
  constexpr int L = 4;
  LaneFactors<L> lf;
  const std::ptrdiff_t st = grid.stride();
  fetch_factors<L, kRun>(s, p, st, lf);
  const std::int32_t nx = kRun ? kRun : lf.nx, ny = kRun ? kRun : lf.ny, nz = kRun ? kRun : lf.nz;
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m256d fy = _mm256_load_pd(lf.y + y * L);
    for (std::int32_t x = 0; x < nx; ++x)
      _mm256_store_pd(lf.xy + (y * nx + x) * L, _mm256_mul_pd(fy, _mm256_load_pd(lf.x + x * L)));
  }
  const std::int64_t step_y = s.geometry.nx, step_z = step_y * s.geometry.ny;
  const __m256i corner = _mm256_load_si256(reinterpret_cast<const __m256i*>(lf.corner));
  const double* re_at[L];
  const double* im_at[L];
  for (int l = 0; l < L; ++l) {
    re_at[l] = grid.re() + lf.corner[l];
    im_at[l] = kReal ? nullptr : grid.im() + lf.corner[l];
  }
  const __m256d zero = _mm256_setzero_pd();
  __m256d sr = zero, si = zero;
  for (std::int32_t z = 0; z < nz; ++z) {
    const __m256d fz = _mm256_load_pd(lf.z + z * L);
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t row = (y * step_y + z * step_z) * st;
      const double* xy = lf.xy + y * nx * L;
      if constexpr (kAccess == Access::planes) {
        std::int32_t x = 0;
        for (; x + 2 <= nx; x += 2) {
          __m256d r0, r1, i0 = zero, i1 = zero;
          pairs4(re_at, row + x, r0, r1);
          if constexpr (!kReal) pairs4(im_at, row + x, i0, i1);
          add4(xy + x * L, fz, r0, i0, sr, si);
          add4(xy + (x + 1) * L, fz, r1, i1, sr, si);
        }
        if (x < nx) add4(xy + x * L, fz, singles4(re_at, row + x), kReal ? zero : singles4(im_at, row + x), sr, si);
      } else if constexpr (kAccess == Access::interleaved) {
        for (std::int32_t x = 0; x < nx; ++x) {
          __m256d vr, vi;
          pairs4(re_at, row + 2 * x, vr, vi);
          add4(xy + x * L, fz, vr, vi, sr, si);
        }
      } else {
        const double* gr = grid.re() + row;
        const double* gi = kReal ? nullptr : grid.im() + row;
        for (std::int32_t x = 0; x < nx; ++x)
          add4(xy + x * L, fz, _mm256_i64gather_pd(gr + x * st, corner, 8),
              kReal ? zero : _mm256_i64gather_pd(gi + x * st, corner, 8), sr, si);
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

template <bool kReal, Access kAccess, int kRun>
__attribute__((target("avx512f"))) void lanes_avx512(const GridderState& s, const std::uint32_t* p,
                                                     ConstComplexSpan grid, double* const* re,
                                                     double* const* im) {
  constexpr int L = 8;
  LaneFactors<L> lf;
  const std::ptrdiff_t st = grid.stride();
  fetch_factors<L, kRun>(s, p, st, lf);
  const std::int32_t nx = kRun ? kRun : lf.nx, ny = kRun ? kRun : lf.ny, nz = kRun ? kRun : lf.nz;
  for (std::int32_t y = 0; y < ny; ++y) {
    const __m512d fy = _mm512_load_pd(lf.y + y * L);
    for (std::int32_t x = 0; x < nx; ++x)
      _mm512_store_pd(lf.xy + (y * nx + x) * L, _mm512_mul_pd(fy, _mm512_load_pd(lf.x + x * L)));
  }
  const std::int64_t step_y = s.geometry.nx, step_z = step_y * s.geometry.ny;
  const __m512i corner = _mm512_load_si512(lf.corner);
  const double* re_at[L];
  const double* im_at[L];
  for (int l = 0; l < L; ++l) {
    re_at[l] = grid.re() + lf.corner[l];
    im_at[l] = kReal ? nullptr : grid.im() + lf.corner[l];
  }
  const __m512d zero = _mm512_setzero_pd();
  __m512d sr = zero, si = zero;
  for (std::int32_t z = 0; z < nz; ++z) {
    const __m512d fz = _mm512_load_pd(lf.z + z * L);
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t row = (y * step_y + z * step_z) * st;
      const double* xy = lf.xy + y * nx * L;
      if constexpr (kAccess == Access::planes) {
        std::int32_t x = 0;
        for (; x + 2 <= nx; x += 2) {
          __m512d r0, r1, i0 = zero, i1 = zero;
          pairs8(re_at, row + x, r0, r1);
          if constexpr (!kReal) pairs8(im_at, row + x, i0, i1);
          add8(xy + x * L, fz, r0, i0, sr, si);
          add8(xy + (x + 1) * L, fz, r1, i1, sr, si);
        }
        if (x < nx) add8(xy + x * L, fz, singles8(re_at, row + x), kReal ? zero : singles8(im_at, row + x), sr, si);
      } else if constexpr (kAccess == Access::interleaved) {
        for (std::int32_t x = 0; x < nx; ++x) {
          __m512d vr, vi;
          pairs8(re_at, row + 2 * x, vr, vi);
          add8(xy + x * L, fz, vr, vi, sr, si);
        }
      } else {
        const double* gr = grid.re() + row;
        const double* gi = kReal ? nullptr : grid.im() + row;
        for (std::int32_t x = 0; x < nx; ++x)
          add8(xy + x * L, fz, _mm512_mask_i64gather_pd(zero, 0xFF, corner, gr + x * st, 8),
              kReal ? zero : _mm512_mask_i64gather_pd(zero, 0xFF, corner, gi + x * st, 8), sr, si);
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


// The form's kernel for the grid's layout.
template <template <bool, Access> class Kernel>
void dispatch(ConstComplexSpan grid, const GridderState& s, const std::uint32_t* p, double* const* re,
              double* const* im) {
  if (!grid.im()) {
    if (grid.stride() == 1) return Kernel<true, Access::planes>::run(s, p, grid, re, im);
    return Kernel<true, Access::gather>::run(s, p, grid, re, im);
  }
  if (grid.stride() == 1) return Kernel<false, Access::planes>::run(s, p, grid, re, im);
  if (grid.stride() == 2 && grid.im() == grid.re() + 1) return Kernel<false, Access::interleaved>::run(s, p, grid, re, im);
  Kernel<false, Access::gather>::run(s, p, grid, re, im);
}

// The lengths of the runs of W = 4 and W = 6 kernels away from the faces,
// compiled into the loops.
inline int common_run(const GridderState& s, const std::uint32_t* p) {
  const AxisRun* r = s.footprints.runs_of(p[0]);
  if (r[0].count != r[1].count || r[0].count != r[2].count) return 0;
  return r[0].count == 4 || r[0].count == 6 ? r[0].count : 0;
}

template <bool kReal, Access kAccess>
struct Avx2Kernel {
  static void run(const GridderState& s, const std::uint32_t* p, ConstComplexSpan grid, double* const* re,
                  double* const* im) {
    switch (common_run(s, p)) {
      case 4: return lanes_avx2<kReal, kAccess, 4>(s, p, grid, re, im);
      case 6: return lanes_avx2<kReal, kAccess, 6>(s, p, grid, re, im);
      default: return lanes_avx2<kReal, kAccess, 0>(s, p, grid, re, im);
    }
  }
};

template <bool kReal, Access kAccess>
struct Avx512Kernel {
  static void run(const GridderState& s, const std::uint32_t* p, ConstComplexSpan grid, double* const* re,
                  double* const* im) {
    switch (common_run(s, p)) {
      case 4: return lanes_avx512<kReal, kAccess, 4>(s, p, grid, re, im);
      case 6: return lanes_avx512<kReal, kAccess, 6>(s, p, grid, re, im);
      default: return lanes_avx512<kReal, kAccess, 0>(s, p, grid, re, im);
    }
  }
};

}  // namespace

void interpolate_lanes_avx2(const GridderState& s, const std::uint32_t* p, ConstComplexSpan grid,
                            double* const* re, double* const* im) {
  dispatch<Avx2Kernel>(grid, s, p, re, im);
}

void interpolate_lanes_avx512(const GridderState& s, const std::uint32_t* p, ConstComplexSpan grid,
                              double* const* re, double* const* im) {
  dispatch<Avx512Kernel>(grid, s, p, re, im);
}

#else

void interpolate_lanes_avx2(const GridderState&, const std::uint32_t*, ConstComplexSpan, double* const*,
                            double* const*) {}
void interpolate_lanes_avx512(const GridderState&, const std::uint32_t*, ConstComplexSpan, double* const*,
                              double* const*) {}

#endif

}  // namespace kbgrid::detail
