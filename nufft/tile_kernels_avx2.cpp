// Built with AVX2 (and without FMA: every product and sum rounded on its own).
#define KBGRID_TILE_NAMESPACE avx2
#include "nufft/tile_kernels.h"

namespace kbgrid::nufft {
void spread_tile_avx2(const TileJob& job) { avx2::spread_tile(job); }
void interpolate_tile_avx2(const TileJob& job) { avx2::interpolate_tile(job); }
}  // namespace kbgrid::nufft
