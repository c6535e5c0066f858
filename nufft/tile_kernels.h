// The inner loops of spreading and interpolation, one tile at a time. This
// file is included by two translation units, one built for the baseline
// instruction set and one for AVX2, each in its own namespace
// (KBGRID_TILE_NAMESPACE): the operations and their order are the same, so
// both give the same bits. It uses no library function, so nothing built
// for AVX2 can be shared with the baseline unit.

#include <cstdint>

#include "nufft/tile_job.h"

namespace kbgrid::nufft::KBGRID_TILE_NAMESPACE {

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

// Adds the points of the job into its subgrid (zeroed here first); rows are
// L cells wide, complex interleaved.
template <int L>
void spread_points(const TileJob& job) {
  double* sub = job.sub;
  const std::int64_t sx = job.dims[0], sy = job.dims[1];
  const std::int64_t total = 2 * sx * sy * job.dims[2];
  for (std::int64_t i = 0; i < total; ++i) sub[i] = 0.0;
  const int w = job.width, degree = job.degree;
  alignas(32) double kx[L], ky[L], kz[L], kxc[2 * L];
  for (std::uint64_t p = job.first; p < job.last; ++p) {
    const Point& pt = job.points[p];
    horner<L>(job.coef, degree, pt.s[0], kx);
    horner<L>(job.coef, degree, pt.s[1], ky);
    horner<L>(job.coef, degree, pt.s[2], kz);
    const double* v = job.samples + 2 * pt.index;
    const double vr = v[0], vi = v[1];
    for (int i = 0; i < L; ++i) {
      kxc[2 * i] = kx[i] * vr;
      kxc[2 * i + 1] = kx[i] * vi;
    }
    double* base = sub + 2 * ((pt.offset[2] * sy + pt.offset[1]) * sx + pt.offset[0]);
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const double f = kz[z] * ky[y];
        double* row = base + 2 * ((z * sy + y) * sx);
        for (int i = 0; i < 2 * L; ++i) row[i] += f * kxc[i];
      }
    }
  }
}

// samples[index] = sum over the subgrid's cells of weight * value, for the
// points of the job: rows first (z, then y, ascending), then the lanes.
template <int L>
void interpolate_points(const TileJob& job) {
  const double* sub = job.sub;
  const std::int64_t sx = job.dims[0], sy = job.dims[1];
  const int w = job.width, degree = job.degree;
  alignas(32) double kx[L], ky[L], kz[L], acc[2 * L];
  for (std::uint64_t p = job.first; p < job.last; ++p) {
    const Point& pt = job.points[p];
    horner<L>(job.coef, degree, pt.s[0], kx);
    horner<L>(job.coef, degree, pt.s[1], ky);
    horner<L>(job.coef, degree, pt.s[2], kz);
    for (int i = 0; i < 2 * L; ++i) acc[i] = 0.0;
    const double* base = sub + 2 * ((pt.offset[2] * sy + pt.offset[1]) * sx + pt.offset[0]);
    for (int z = 0; z < w; ++z) {
      for (int y = 0; y < w; ++y) {
        const double f = kz[z] * ky[y];
        const double* row = base + 2 * ((z * sy + y) * sx);
        for (int i = 0; i < 2 * L; ++i) acc[i] += f * row[i];
      }
    }
    double re = 0.0, im = 0.0;
    for (int i = 0; i < L; ++i) {
      re += kx[i] * acc[2 * i];
      im += kx[i] * acc[2 * i + 1];
    }
    double* out = job.out + 2 * pt.index;
    out[0] = re;
    out[1] = im;
  }
}

inline void spread_tile(const TileJob& job) {
  switch (job.lanes) {
    case 4: spread_points<4>(job); break;
    case 8: spread_points<8>(job); break;
    case 12: spread_points<12>(job); break;
    default: spread_points<16>(job); break;
  }
}

inline void interpolate_tile(const TileJob& job) {
  switch (job.lanes) {
    case 4: interpolate_points<4>(job); break;
    case 8: interpolate_points<8>(job); break;
    case 12: interpolate_points<12>(job); break;
    default: interpolate_points<16>(job); break;
  }
}

}  // namespace kbgrid::nufft::KBGRID_TILE_NAMESPACE
