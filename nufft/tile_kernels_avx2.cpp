// Built with AVX2 (and without FMA: every product and sum rounded on its own).
#define KBGRID_TILE_NAMESPACE avx2
#include "nufft/tile_kernels.h"

namespace kbgrid::nufft {
template <typename Real>
void spread_tile_avx2(const TileJob<Real>& job) {
  avx2::spread_tile(job);
}
template <typename Real>
void interpolate_tile_avx2(const TileJob<Real>& job) {
  avx2::interpolate_tile(job);
}
template void spread_tile_avx2(const TileJob<double>&);
template void spread_tile_avx2(const TileJob<float>&);
template void interpolate_tile_avx2(const TileJob<double>&);
template void interpolate_tile_avx2(const TileJob<float>&);
}  // namespace kbgrid::nufft
