#include "gridding/detail/spread_block.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace kbgrid::detail {
namespace {

// One row. Each lane is an independent cell, so the compiler may vectorise
// freely: the operations per cell stay the ones of the literal loop.
template <bool kWeights>
[[gnu::always_inline]] inline void spread_row(const double* __restrict xy, double fz, double sr,
                                              double si, std::int32_t n, double* __restrict re,
                                              double* __restrict im, double* __restrict weight) {
  for (std::int32_t x = 0; x < n; ++x) {
    const double w = xy[x] * fz;
    re[x] = re[x] + w * sr;
    if constexpr (kWeights) weight[x] = weight[x] + w;
    im[x] = im[x] + w * si;
  }
}

// Rows of exactly the box's cells.
template <bool kWeights>
void spread_rows(const double* xy, std::int32_t nx, std::int32_t ny, const double* fz,
                 std::int32_t nz, double sr, double si, const CellBlock& b) {
  for (std::int32_t z = 0; z < nz; ++z)
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t cell = y * b.step_y + z * b.step_z;
      spread_row<kWeights>(xy + std::int64_t{y} * nx, fz[z], sr, si, nx, b.re + cell, b.im + cell,
                           kWeights ? b.weight + cell : nullptr);
    }
}

// Rows of whole lane groups. Stores and later loads of a cell then cover the same aligned group, which
// keeps store-to-load forwarding working between neighbouring samples (a load
// of a group half-covered by an earlier store stalls).
template <bool kWeights>
[[gnu::always_inline]] inline void spread_groups(const double* xy, std::int32_t groups,
                                                 std::int32_t ny, const double* fz, std::int32_t nz,
                                                 double sr, double si, const CellBlock& b) {
  const std::int32_t n = groups * kLaneGroup;
  for (std::int32_t z = 0; z < nz; ++z)
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t cell = y * b.step_y + z * b.step_z;
      spread_row<kWeights>(xy + std::int64_t{y} * n, fz[z], sr, si, n, b.re + cell, b.im + cell,
                           kWeights ? b.weight + cell : nullptr);
    }
}

[[gnu::always_inline]] inline void padded_products(const double* fx, std::int32_t nx,
                                                   std::int32_t lead, std::int32_t row_cells,
                                                   const double* fy, std::int32_t ny, double* xy) {
  // The last row holds the padded x factors; with finite y factors their
  // products with the zeros stay zeros.
  double* padded = xy + std::int64_t{ny} * row_cells;
  for (std::int32_t x = 0; x < row_cells; ++x) padded[x] = 0.0;
  for (std::int32_t x = 0; x < nx; ++x) padded[lead + x] = fx[x];
  for (std::int32_t y = 0; y < ny; ++y) {
    double* __restrict row = xy + std::int64_t{y} * row_cells;
    const double f = fy[y];
    for (std::int32_t x = 0; x < row_cells; ++x) row[x] = f * padded[x];
  }
}

[[gnu::always_inline]] inline void spread_padded(const double* fx, std::int32_t nx,
                                                 std::int32_t lead, std::int32_t row_cells,
                                                 const double* fy, std::int32_t ny, const double* fz,
                                                 std::int32_t nz, double sr, double si, double* xy,
                                                 const CellBlock& block) {
  padded_products(fx, nx, lead, row_cells, fy, ny, xy);
  const std::int32_t groups = row_cells / kLaneGroup;
  if (block.weight)
    spread_groups<true>(xy, groups, ny, fz, nz, sr, si, block);
  else
    spread_groups<false>(xy, groups, ny, fz, nz, sr, si, block);
}

#if KBGRID_HAVE_AVX2_DISPATCH
// The same source compiled for AVX2: a lane group is one 256-bit register.
// FMA stays off (it is a separate feature, and contraction is disabled).
// Rows of one to three lane groups, the common case of small kernels, held in
// registers: the same products and sums per lane as spread_padded.
template <bool kWeights, int kGroups, bool kAligned = true>
__attribute__((target("avx2"), always_inline)) inline void spread_short_rows_avx2(
    const __m256d* x_factors, const double* fy, std::int32_t ny, const double* fz,
    std::int32_t nz, double sr, double si, const CellBlock& b) {
  const __m256d vr = _mm256_set1_pd(sr), vi = _mm256_set1_pd(si);
  // The planes in locals: stores through them cannot then be taken to change
  // the block's own fields, which would be reloaded after every store.
  double* const re_plane = b.re;
  double* const im_plane = b.im;
  double* const weight_plane = b.weight;
  const std::int64_t step_y = b.step_y, step_z = b.step_z;
  for (std::int32_t z = 0; z < nz; ++z) {
    const __m256d f = _mm256_set1_pd(fz[z]);
    for (std::int32_t y = 0; y < ny; ++y) {
      const __m256d fyv = _mm256_set1_pd(fy[y]);
      const std::int64_t cell = y * step_y + z * step_z;
      for (int k = 0; k < kGroups; ++k) {
        const __m256d w = _mm256_mul_pd(_mm256_mul_pd(fyv, x_factors[k]), f);
        double* re = re_plane + cell + 4 * k;
        double* im = im_plane + cell + 4 * k;
        if constexpr (kAligned) {
          _mm256_store_pd(re, _mm256_add_pd(_mm256_load_pd(re), _mm256_mul_pd(w, vr)));
          if constexpr (kWeights) {
            double* weight = weight_plane + cell + 4 * k;
            _mm256_store_pd(weight, _mm256_add_pd(_mm256_load_pd(weight), w));
          }
          _mm256_store_pd(im, _mm256_add_pd(_mm256_load_pd(im), _mm256_mul_pd(w, vi)));
        } else {
          _mm256_storeu_pd(re, _mm256_add_pd(_mm256_loadu_pd(re), _mm256_mul_pd(w, vr)));
          if constexpr (kWeights) {
            double* weight = weight_plane + cell + 4 * k;
            _mm256_storeu_pd(weight, _mm256_add_pd(_mm256_loadu_pd(weight), w));
          }
          _mm256_storeu_pd(im, _mm256_add_pd(_mm256_loadu_pd(im), _mm256_mul_pd(w, vi)));
        }
      }
    }
  }
}

__attribute__((target("avx2"))) void spread_padded_avx2(
    const double* fx, std::int32_t nx, std::int32_t lead, std::int32_t row_cells, const double* fy,
    std::int32_t ny, const double* fz, std::int32_t nz, double sr, double si, double* xy,
    const CellBlock& block) {
  // A row of at most one group's cells that starts off a group boundary would
  // take two aligned groups; one unaligned group at its first cell does the
  // same sums (the lanes past the row add +-0, as the padding does, to cells
  // of the copy or its slack) at half the work, which outweighs the loads
  // that then straddle an earlier sample's stores.
  if (nx <= kLaneGroup && lead != 0) {
    alignas(32) double padded[kLaneGroup];
    _mm256_store_pd(padded, _mm256_setzero_pd());
    for (std::int32_t x = 0; x < nx; ++x) padded[x] = fx[x];
    const __m256d x_factors[1] = {_mm256_load_pd(padded)};
    const CellBlock at{block.re + lead, block.im + lead, block.weight ? block.weight + lead : nullptr,
                       block.step_y, block.step_z};
    if (block.weight) return spread_short_rows_avx2<true, 1, false>(x_factors, fy, ny, fz, nz, sr, si, at);
    return spread_short_rows_avx2<false, 1, false>(x_factors, fy, ny, fz, nz, sr, si, at);
  }
  if (row_cells <= 3 * kLaneGroup) {
    alignas(32) double padded[3 * kLaneGroup];
    // Zeroed by three stores: an initialiser becomes a string store here,
    // slow to start for so few bytes.
    _mm256_store_pd(padded, _mm256_setzero_pd());
    _mm256_store_pd(padded + kLaneGroup, _mm256_setzero_pd());
    _mm256_store_pd(padded + 2 * kLaneGroup, _mm256_setzero_pd());
    for (std::int32_t x = 0; x < nx; ++x) padded[lead + x] = fx[x];
    const __m256d x_factors[3] = {_mm256_load_pd(padded), _mm256_load_pd(padded + kLaneGroup),
                                  _mm256_load_pd(padded + 2 * kLaneGroup)};
    if (row_cells == kLaneGroup) {
      if (block.weight) return spread_short_rows_avx2<true, 1>(x_factors, fy, ny, fz, nz, sr, si, block);
      return spread_short_rows_avx2<false, 1>(x_factors, fy, ny, fz, nz, sr, si, block);
    }
    if (row_cells == 2 * kLaneGroup) {
      if (block.weight) return spread_short_rows_avx2<true, 2>(x_factors, fy, ny, fz, nz, sr, si, block);
      return spread_short_rows_avx2<false, 2>(x_factors, fy, ny, fz, nz, sr, si, block);
    }
    if (block.weight) return spread_short_rows_avx2<true, 3>(x_factors, fy, ny, fz, nz, sr, si, block);
    return spread_short_rows_avx2<false, 3>(x_factors, fy, ny, fz, nz, sr, si, block);
  }
  spread_padded(fx, nx, lead, row_cells, fy, ny, fz, nz, sr, si, xy, block);
}
#endif

}  // namespace

bool cpu_has_avx2() {
#if KBGRID_HAVE_AVX2_DISPATCH
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void spread_block(const BoxFactors& f, SampleValue value, double* xy, const CellBlock& block) {
  const double *fx = f.x, *fy = f.y, *fz = f.z;
  const std::int32_t nx = f.nx, ny = f.ny, nz = f.nz;
  const double sr = value.re, si = value.im;
  for (std::int32_t y = 0; y < ny; ++y)
    for (std::int32_t x = 0; x < nx; ++x) xy[std::int64_t{y} * nx + x] = fy[y] * fx[x];
  if (block.weight)
    spread_rows<true>(xy, nx, ny, fz, nz, sr, si, block);
  else
    spread_rows<false>(xy, nx, ny, fz, nz, sr, si, block);
}

void spread_block_padded(const BoxFactors& f, LaneRows rows, SampleValue value, double* xy,
                         const CellBlock& block, VectorForm form) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (form == VectorForm::avx2)
    return spread_padded_avx2(f.x, f.nx, rows.lead, rows.row_cells, f.y, f.ny, f.z, f.nz, value.re,
                              value.im, xy, block);
#endif
  (void)form;
  spread_padded(f.x, f.nx, rows.lead, rows.row_cells, f.y, f.ny, f.z, f.nz, value.re, value.im, xy,
                block);
}

}  // namespace kbgrid::detail
