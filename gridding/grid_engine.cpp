#include "gridding/grid_engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/scratch.h"
#include "gridding/kernel_table.h"

namespace kbgrid {
namespace {

// Inclusive range of cells on one axis that may lie within hw of position g,
// clamped to 1..n. Empty (false) for a non-finite position or half-width; the
// clamping happens in double so that far-away positions cannot wrap.
bool candidate_range(double g, double hw, std::int32_t n, std::int32_t& lo, std::int32_t& hi) {
  const double low_edge = g - hw;
  const double high_edge = g + hw;
  if (!std::isfinite(low_edge) || !std::isfinite(high_edge)) return false;
  const double l = std::max(std::ceil(low_edge), 1.0);
  const double h = std::min(std::floor(high_edge), static_cast<double>(n));
  if (l > h) return false;
  lo = static_cast<std::int32_t>(l);
  hi = static_cast<std::int32_t>(h);
  return true;
}

// Table entry for a distance below the half-width. The quotient stays within
// 0..9999 except for 0/0, when the step underflows to zero for a vanishingly
// small kernel: distance 0 belongs to the first bin.
std::int32_t table_index(double distance, double step) {
  const double q = std::floor(distance / step);
  return q >= 0.0 ? static_cast<std::int32_t>(q) : 0;
}

}  // namespace

double to_grid_units(double c, std::int32_t n, double s) {
  const double half = static_cast<double>(n / 2);
  return ((c / (s * 2.0)) * static_cast<double>(n) + half) + 0.5;
}

bool grid_samples(ConstSplitComplex samples, const double* coords, std::uint64_t sample_count,
                  const GridGeometry& geometry, double width, double beta, bool normalise,
                  SplitComplex grid) {
  const double hw = width * 0.5;
  const double step = hw / 9999.0;
  const std::int32_t nx = geometry.nx, ny = geometry.ny, nz = geometry.nz;
  const std::size_t cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) *
                            static_cast<std::size_t>(nz);

  ScratchBuffer table = make_scratch(kKernelTableSize);
  // Weights are only ever read to normalise.
  ScratchBuffer weights = normalise ? make_zeroed_scratch(cells) : ScratchBuffer();
  if (!table || (normalise && !weights)) return false;
  build_kernel_table(table.get(), width, beta, kKernelTableSize);
  const double* T = table.get();

  for (std::uint64_t p = 0; p < sample_count; ++p) {
    const double gx = to_grid_units(coords[3 * p], nx, geometry.sx);
    const double gy = to_grid_units(coords[3 * p + 1], ny, geometry.sy);
    const double gz = to_grid_units(coords[3 * p + 2], nz, geometry.sz);
    std::int32_t lox, hix, loy, hiy, loz, hiz;
    if (!candidate_range(gx, hw, nx, lox, hix) || !candidate_range(gy, hw, ny, loy, hiy) ||
        !candidate_range(gz, hw, nz, loz, hiz))
      continue;
    const double sr = samples.re[p], si = samples.im[p];
    for (std::int32_t ix = lox; ix <= hix; ++ix) {
      const double dx = std::fabs(static_cast<double>(ix) - gx);
      if (!(hw > dx)) continue;
      for (std::int32_t iy = loy; iy <= hiy; ++iy) {
        const double dy = std::fabs(static_cast<double>(iy) - gy);
        if (!(hw > dy)) continue;
        for (std::int32_t iz = loz; iz <= hiz; ++iz) {
          const double dz = std::fabs(static_cast<double>(iz) - gz);
          if (!(hw > dz)) continue;
          const double w = (T[table_index(dy, step)] * T[table_index(dx, step)]) *
                           T[table_index(dz, step)];
          const std::int64_t i = grid_linear_index(ix, iy, iz, nx, ny);
          grid.re[i] = grid.re[i] + w * sr;
          if (normalise) weights[i] = weights[i] + w;
          grid.im[i] = grid.im[i] + w * si;
        }
      }
    }
  }
  table.reset();

  if (normalise) {
    for (std::size_t i = 0; i < cells; ++i) {
      if (weights[i] != 0.0) {
        grid.re[i] = grid.re[i] / weights[i];
        grid.im[i] = grid.im[i] / weights[i];
      }
    }
  }
  return true;
}

}  // namespace kbgrid
