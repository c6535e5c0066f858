// The inner loops of spreading and interpolation, one tile at a time. This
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
// +0.0): PiecewiseKernel::evaluate with the lane count fixed.
template <int L>
inline void horner(const double* coef, int degree, double s, double* weights) {
  const double x = 2.0 * s - 1.0;
  for (int i = 0; i < L; ++i) weights[i] = coef[i];
  for (int k = 1; k <= degree; ++k) {
    coef += L;
    for (int i = 0; i < L; ++i) weights[i] = weights[i] * x + coef[i];
  }
}

#if defined(__AVX2__)
// The same Horner steps four lanes at a time.
template <int L>
inline void horner_wide(const double* coef, int degree, double s, double* weights) {
  const __m256d x = _mm256_set1_pd(2.0 * s - 1.0);
  __m256d v[L / 4];
  for (int j = 0; j < L / 4; ++j) v[j] = _mm256_loadu_pd(coef + 4 * j);
  for (int k = 1; k <= degree; ++k) {
    coef += L;
    for (int j = 0; j < L / 4; ++j) v[j] = _mm256_add_pd(_mm256_mul_pd(v[j], x), _mm256_loadu_pd(coef + 4 * j));
  }
  for (int j = 0; j < L / 4; ++j) _mm256_store_pd(weights + 4 * j, v[j]);
}
#endif

// Adds the points of the job into its block of cells; each row of a point
// is 2R cells wide (complex interleaved: R vectors of two cells), the kernel
// evaluated in L lanes.
template <int R, int L = (2 * R + 3) / 4 * 4>
void spread_points(const TileJob& job) {
  double* sub = job.sub;
  const std::int64_t sx = job.dims[0], sy = job.dims[1];
  if (job.zero) {
    const std::int64_t total = 2 * sx * sy * job.dims[2];
    for (std::int64_t i = 0; i < total; ++i) sub[i] = 0.0;
  }
  const int w = job.width, degree = job.degree;
  alignas(32) double kx[L], ky[L], kz[L], kxc[4 * R];
  for (std::uint64_t p = job.first; p < job.last; ++p) {
    const Point& pt = job.points[p];
    if (p + kAhead < job.last) __builtin_prefetch(job.samples + 2 * job.points[p + kAhead].index);
#if defined(__AVX2__)
    horner_wide<L>(job.coef, degree, pt.s[0], kx);
    horner_wide<L>(job.coef, degree, pt.s[1], ky);
    horner_wide<L>(job.coef, degree, pt.s[2], kz);
#else
    horner<L>(job.coef, degree, pt.s[0], kx);
    horner<L>(job.coef, degree, pt.s[1], ky);
    horner<L>(job.coef, degree, pt.s[2], kz);
#endif
    const double* v = job.samples + 2 * pt.index;
    const double vr = v[0], vi = v[1];
    for (int i = 0; i < 2 * R; ++i) {
      kxc[2 * i] = kx[i] * vr;
      kxc[2 * i + 1] = kx[i] * vi;
    }
    double* base = sub + 2 * ((pt.offset[2] * sy + pt.offset[1]) * sx + pt.offset[0]);
#if defined(__AVX2__)
    __m256d k[R];
    for (int j = 0; j < R; ++j) k[j] = _mm256_load_pd(kxc + 4 * j);
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const __m256d f = _mm256_set1_pd(kz[z] * ky[y]);
        double* row = base + 2 * ((z * sy + y) * sx);
        for (int j = 0; j < R; ++j)
          _mm256_storeu_pd(row + 4 * j, _mm256_add_pd(_mm256_loadu_pd(row + 4 * j), _mm256_mul_pd(f, k[j])));
      }
    }
#else
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const double f = kz[z] * ky[y];
        double* row = base + 2 * ((z * sy + y) * sx);
        for (int i = 0; i < 4 * R; ++i) row[i] += f * kxc[i];
      }
    }
#endif
  }
}

// samples[index] = sum over the block's cells of weight * value, for the
// points of the job: rows first (z, then y, ascending), then the cells of
// the row.
template <int R, int L = (2 * R + 3) / 4 * 4>
void interpolate_points(const TileJob& job) {
  const double* sub = job.sub;
  const std::int64_t sx = job.dims[0], sy = job.dims[1];
  const int w = job.width, degree = job.degree;
  alignas(32) double kx[L], ky[L], kz[L], acc[4 * R];
  for (std::uint64_t p = job.first; p < job.last; ++p) {
    const Point& pt = job.points[p];
    if (p + kAhead < job.last) __builtin_prefetch(job.out + 2 * job.points[p + kAhead].index, 1);
    const double* base = sub + 2 * ((pt.offset[2] * sy + pt.offset[1]) * sx + pt.offset[0]);
#if defined(__AVX2__)
    horner_wide<L>(job.coef, degree, pt.s[0], kx);
    horner_wide<L>(job.coef, degree, pt.s[1], ky);
    horner_wide<L>(job.coef, degree, pt.s[2], kz);
    __m256d a[R];
    for (int j = 0; j < R; ++j) a[j] = _mm256_setzero_pd();
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const __m256d f = _mm256_set1_pd(kz[z] * ky[y]);
        const double* row = base + 2 * ((z * sy + y) * sx);
        for (int j = 0; j < R; ++j) a[j] = _mm256_add_pd(a[j], _mm256_mul_pd(f, _mm256_loadu_pd(row + 4 * j)));
      }
    }
    for (int j = 0; j < R; ++j) _mm256_store_pd(acc + 4 * j, a[j]);
#else
    horner<L>(job.coef, degree, pt.s[0], kx);
    horner<L>(job.coef, degree, pt.s[1], ky);
    horner<L>(job.coef, degree, pt.s[2], kz);
    for (int i = 0; i < 4 * R; ++i) acc[i] = 0.0;
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const double f = kz[z] * ky[y];
        const double* row = base + 2 * ((z * sy + y) * sx);
        for (int i = 0; i < 4 * R; ++i) acc[i] += f * row[i];
      }
    }
#endif
    double re = 0.0, im = 0.0;
    for (int i = 0; i < 2 * R; ++i) {
      re += kx[i] * acc[2 * i];
      im += kx[i] * acc[2 * i + 1];
    }
    double* out = job.out + 2 * pt.index;
    out[0] = re;
    out[1] = im;
  }
}

inline void spread_tile(const TileJob& job) {
  switch ((job.width + 1) / 2) {
    case 1: spread_points<1>(job); break;
    case 2: spread_points<2>(job); break;
    case 3: spread_points<3>(job); break;
    case 4: spread_points<4>(job); break;
    case 5: spread_points<5>(job); break;
    case 6: spread_points<6>(job); break;
    case 7: spread_points<7>(job); break;
    default: spread_points<8>(job); break;
  }
}

inline void interpolate_tile(const TileJob& job) {
  switch ((job.width + 1) / 2) {
    case 1: interpolate_points<1>(job); break;
    case 2: interpolate_points<2>(job); break;
    case 3: interpolate_points<3>(job); break;
    case 4: interpolate_points<4>(job); break;
    case 5: interpolate_points<5>(job); break;
    case 6: interpolate_points<6>(job); break;
    case 7: interpolate_points<7>(job); break;
    default: interpolate_points<8>(job); break;
  }
}

}  // namespace kbgrid::nufft::KBGRID_TILE_NAMESPACE
