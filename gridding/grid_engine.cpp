/*
 * Grids in one call by building a plan from the coordinates, spreading the samples through it once
 * and dropping it on return.
 */
#include "gridding/grid_engine.h"

#include "kbgrid/gridder.h"

namespace kbgrid {

bool grid_samples(ConstSplitComplex samples, const double* coords, std::uint64_t sample_count,
                  const GridGeometry& geometry, double width, double beta, bool normalise,
                  SplitComplex grid) {
  // An empty grid counts as success, and no plan is built for it.
  if (geometry.nx <= 0 || geometry.ny <= 0 || geometry.nz <= 0) return true;
  Gridder plan;
  if (!Gridder::create(geometry, Kernel{width, beta}, coords, sample_count, GridderOptions{}, plan).ok())
    return false;
  // A failure here, as in create, reaches the caller only as false.
  return plan
      .spread(ConstComplexSpan::planes(samples), ComplexSpan::planes(grid),
              normalise ? Normalisation::by_weight : Normalisation::none)
      .ok();
}

}  // namespace kbgrid
