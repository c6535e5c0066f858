// The inner loops of spreading and interpolation, one tile at a time, in
// double or in float. This
// file is included by two translation units, one built for the baseline
// instruction set and one for AVX2, each in its own namespace
// (KBGRID_TILE_NAMESPACE): the operations and their order are the same, so
// both give the same bits. It uses no library function, so nothing built
// for AVX2 can be shared with the baseline unit.

#include <cstdint>

#include "nufft/tile_job.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace kbgrid::nufft::KBGRID_TILE_NAMESPACE {

// Samples are read (spreading) or written (interpolation) in the caller's
// order, scattered: fetched this many points ahead.
constexpr std::uint64_t kAhead = 8;

// weights[i] = piece i of the kernel at fraction s (lanes past the width
// +0.0): PiecewiseKernel::evaluate with the lane count fixed, in Real.
template <typename Real, int L>
inline void horner(const Real* coef, int degree, Real s, Real* weights) {
  const Real x = Real(2) * s - Real(1);
  for (int i = 0; i < L; ++i) weights[i] = coef[i];
  for (int k = 1; k <= degree; ++k) {
    coef += L;
    for (int i = 0; i < L; ++i) weights[i] = weights[i] * x + coef[i];
  }
}

#if defined(__AVX2__)
// One 256-bit vector of Real: lane-wise products and sums, each rounded on
// its own as the scalar ones are.
template <typename Real>
struct Vec;
template <>
struct Vec<double> {
  using V = __m256d;
  static constexpr int lanes = 4;
  static V set1(double v) { return _mm256_set1_pd(v); }
  static V zero() { return _mm256_setzero_pd(); }
  static V load(const double* p) { return _mm256_load_pd(p); }
  static V loadu(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_store_pd(p, v); }
  static void storeu(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
};
template <>
struct Vec<float> {
  using V = __m256;
  static constexpr int lanes = 8;
  static V set1(float v) { return _mm256_set1_ps(v); }
  static V zero() { return _mm256_setzero_ps(); }
  static V load(const float* p) { return _mm256_load_ps(p); }
  static V loadu(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_store_ps(p, v); }
  static void storeu(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
};

// The same Horner steps a vector at a time.
template <typename Real, int L>
inline void horner_wide(const Real* coef, int degree, Real s, Real* weights) {
  using W = Vec<Real>;
  constexpr int N = L / W::lanes;
  const typename W::V x = W::set1(Real(2) * s - Real(1));
  typename W::V v[N];
  for (int j = 0; j < N; ++j) v[j] = W::loadu(coef + W::lanes * j);
  for (int k = 1; k <= degree; ++k) {
    coef += L;
    for (int j = 0; j < N; ++j) v[j] = W::add(W::mul(v[j], x), W::loadu(coef + W::lanes * j));
  }
  for (int j = 0; j < N; ++j) W::store(weights + W::lanes * j, v[j]);
}
#endif

// Lanes of the kernel's evaluation for rows of C cells: whole 256-bit
// vectors of Real (PlanState::coef_lanes).
template <typename Real, int C>
constexpr int kernel_lanes() {
  constexpr int v = 32 / sizeof(Real);
  return (C + v - 1) / v * v;
}

template <typename Real, int L>
inline void weights_at(const Real* coef, int degree, Real s, Real* weights) {
#if defined(__AVX2__)
  horner_wide<Real, L>(coef, degree, s, weights);
#else
  horner<Real, L>(coef, degree, s, weights);
#endif
}

// Adds the points of the job into its block of cells; each row of a point
// is C cells wide (complex interleaved: 2C values of Real), the kernel
// evaluated in L lanes.
template <typename Real, int C, int L = kernel_lanes<Real, C>()>
void spread_points(const TileJob<Real>& job) {
  Real* sub = job.sub;
  const std::int64_t sx = job.dims[0], sy = job.dims[1];
  if (job.zero) {
    const std::int64_t total = 2 * sx * sy * job.dims[2];
    for (std::int64_t i = 0; i < total; ++i) sub[i] = Real(0);
  }
  const int w = job.width, degree = job.degree;
  alignas(32) Real kx[L], ky[L], kz[L], kxc[2 * C];
  for (std::uint64_t p = job.first; p < job.last; ++p) {
    const Point<Real>& pt = job.points[p];
    if (p + kAhead < job.last) __builtin_prefetch(job.samples + 2 * job.points[p + kAhead].index);
    weights_at<Real, L>(job.coef, degree, pt.s[0], kx);
    weights_at<Real, L>(job.coef, degree, pt.s[1], ky);
    weights_at<Real, L>(job.coef, degree, pt.s[2], kz);
    const Real* v = job.samples + 2 * pt.index;
    const Real vr = v[0], vi = v[1];
    for (int i = 0; i < C; ++i) {
      kxc[2 * i] = kx[i] * vr;
      kxc[2 * i + 1] = kx[i] * vi;
    }
    Real* base = sub + 2 * ((pt.offset[2] * sy + pt.offset[1]) * sx + pt.offset[0]);
#if defined(__AVX2__)
    using W = Vec<Real>;
    constexpr int N = 2 * C / W::lanes;
    typename W::V k[N];
    for (int j = 0; j < N; ++j) k[j] = W::load(kxc + W::lanes * j);
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const typename W::V f = W::set1(kz[z] * ky[y]);
        Real* row = base + 2 * ((z * sy + y) * sx);
        for (int j = 0; j < N; ++j)
          W::storeu(row + W::lanes * j, W::add(W::loadu(row + W::lanes * j), W::mul(f, k[j])));
      }
    }
#else
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const Real f = kz[z] * ky[y];
        Real* row = base + 2 * ((z * sy + y) * sx);
        for (int i = 0; i < 2 * C; ++i) row[i] += f * kxc[i];
      }
    }
#endif
  }
}

// samples[index] = sum over the block's cells of weight * value, for the
// points of the job: rows first (z, then y, ascending), then the cells of
// the row.
template <typename Real, int C, int L = kernel_lanes<Real, C>()>
void interpolate_points(const TileJob<Real>& job) {
  const Real* sub = job.sub;
  const std::int64_t sx = job.dims[0], sy = job.dims[1];
  const int w = job.width, degree = job.degree;
  alignas(32) Real kx[L], ky[L], kz[L], acc[2 * C];
  for (std::uint64_t p = job.first; p < job.last; ++p) {
    const Point<Real>& pt = job.points[p];
    if (p + kAhead < job.last) __builtin_prefetch(job.out + 2 * job.points[p + kAhead].index, 1);
    const Real* base = sub + 2 * ((pt.offset[2] * sy + pt.offset[1]) * sx + pt.offset[0]);
    weights_at<Real, L>(job.coef, degree, pt.s[0], kx);
    weights_at<Real, L>(job.coef, degree, pt.s[1], ky);
    weights_at<Real, L>(job.coef, degree, pt.s[2], kz);
#if defined(__AVX2__)
    using W = Vec<Real>;
    constexpr int N = 2 * C / W::lanes;
    typename W::V a[N];
    for (int j = 0; j < N; ++j) a[j] = W::zero();
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const typename W::V f = W::set1(kz[z] * ky[y]);
        const Real* row = base + 2 * ((z * sy + y) * sx);
        for (int j = 0; j < N; ++j) a[j] = W::add(a[j], W::mul(f, W::loadu(row + W::lanes * j)));
      }
    }
    for (int j = 0; j < N; ++j) W::store(acc + W::lanes * j, a[j]);
#else
    for (int i = 0; i < 2 * C; ++i) acc[i] = Real(0);
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const Real f = kz[z] * ky[y];
        const Real* row = base + 2 * ((z * sy + y) * sx);
        for (int i = 0; i < 2 * C; ++i) acc[i] += f * row[i];
      }
    }
#endif
    Real re = Real(0), im = Real(0);
    for (int i = 0; i < C; ++i) {
      re += kx[i] * acc[2 * i];
      im += kx[i] * acc[2 * i + 1];
    }
    Real* out = job.out + 2 * pt.index;
    out[0] = re;
    out[1] = im;
  }
}

// Rows of 2, 4, .. 16 cells (double) or 4, 8, 12, 16 (float): row_cells,
// spelt out here so that this unit calls no function shared with another.
inline void spread_tile(const TileJob<double>& job) {
  switch ((job.width + 1) / 2 * 2) {
    case 2: spread_points<double, 2>(job); break;
    case 4: spread_points<double, 4>(job); break;
    case 6: spread_points<double, 6>(job); break;
    case 8: spread_points<double, 8>(job); break;
    case 10: spread_points<double, 10>(job); break;
    case 12: spread_points<double, 12>(job); break;
    case 14: spread_points<double, 14>(job); break;
    default: spread_points<double, 16>(job); break;
  }
}

inline void interpolate_tile(const TileJob<double>& job) {
  switch ((job.width + 1) / 2 * 2) {
    case 2: interpolate_points<double, 2>(job); break;
    case 4: interpolate_points<double, 4>(job); break;
    case 6: interpolate_points<double, 6>(job); break;
    case 8: interpolate_points<double, 8>(job); break;
    case 10: interpolate_points<double, 10>(job); break;
    case 12: interpolate_points<double, 12>(job); break;
    case 14: interpolate_points<double, 14>(job); break;
    default: interpolate_points<double, 16>(job); break;
  }
}

inline void spread_tile(const TileJob<float>& job) {
  switch ((job.width + 3) / 4 * 4) {
    case 4: spread_points<float, 4>(job); break;
    case 8: spread_points<float, 8>(job); break;
    case 12: spread_points<float, 12>(job); break;
    default: spread_points<float, 16>(job); break;
  }
}

inline void interpolate_tile(const TileJob<float>& job) {
  switch ((job.width + 3) / 4 * 4) {
    case 4: interpolate_points<float, 4>(job); break;
    case 8: interpolate_points<float, 8>(job); break;
    case 12: interpolate_points<float, 12>(job); break;
    default: interpolate_points<float, 16>(job); break;
  }
}

}  // namespace kbgrid::nufft::KBGRID_TILE_NAMESPACE
