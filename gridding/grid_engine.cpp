#include "gridding/grid_engine.h"

#include <cmath>
#include <cstddef>

#include "common/scratch.h"
#include "gridding/kernel_table.h"
#include "gridding/spread_plan.h"
#include "gridding/tiled_spread.h"

namespace kbgrid {

double to_grid_units(double c, std::int32_t n, double s) {
  const double half = static_cast<double>(n / 2);
  return ((c / (s * 2.0)) * static_cast<double>(n) + half) + 0.5;
}

SpreadPlan default_spread_plan(const GridGeometry&) {
  // 32^3 cells: 512 KiB of values plus 256 KiB of weights, about what a
  // core's second-level cache holds; larger tiles mean fewer samples that
  // straddle two tiles and are visited twice.
  return SpreadPlan{32, 32, 32, true, std::uint64_t{1} << 22, true};
}

bool grid_samples_planned(ConstSplitComplex samples, const double* coords,
                          std::uint64_t sample_count, const GridGeometry& geometry, double width,
                          double beta, bool normalise, SplitComplex grid, const SpreadPlan& plan) {
  const double hw = width * 0.5;
  const double step = hw / 9999.0;
  // Nothing is spread onto a grid without cells, nor by a kernel whose width
  // is not positive and finite (no distance passes, or no range is finite),
  // and then normalising divides nothing either.
  if (geometry.nx <= 0 || geometry.ny <= 0 || geometry.nz <= 0) return true;
  if (!(hw > 0.0) || !std::isfinite(hw)) return true;
  ScratchBuffer table = make_scratch(kKernelTableSize);
  if (!table) return false;
  build_kernel_table(table.get(), width, beta, kKernelTableSize);
  return spread_tiled(samples, coords, sample_count, geometry, table.get(), hw, step, grid,
                      normalise, plan);
}

bool grid_samples(ConstSplitComplex samples, const double* coords, std::uint64_t sample_count,
                  const GridGeometry& geometry, double width, double beta, bool normalise,
                  SplitComplex grid) {
  return grid_samples_planned(samples, coords, sample_count, geometry, width, beta, normalise,
                              grid, default_spread_plan(geometry));
}

}  // namespace kbgrid
