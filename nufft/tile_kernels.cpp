// Sends each tile to the AVX2 or the baseline build of the same loops, asking the processor on
// every call. The macro must precede the include, which compiles this unit's copy into namespace
// baseline.
#define KBGRID_TILE_NAMESPACE baseline
#include "nufft/tile_kernels.h"

namespace kbgrid::nufft {

#if KBGRID_NUFFT_AVX2
// Instantiated only for double and float, in the AVX2 unit; another Real would not link.
template <typename Real>
void spread_tile_avx2(const TileJob<Real>& job);
template <typename Real>
void interpolate_tile_avx2(const TileJob<Real>& job);
namespace {
bool has_avx2() {
  // Fills the CPU data the next line reads, even before constructors have run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace
void spread_tile(const TileJob<double>& job) {
  if (has_avx2()) return spread_tile_avx2(job);
  baseline::spread_tile(job);
}
void interpolate_tile(const TileJob<double>& job) {
  if (has_avx2()) return interpolate_tile_avx2(job);
  baseline::interpolate_tile(job);
}
void spread_tile(const TileJob<float>& job) {
  if (has_avx2()) return spread_tile_avx2(job);
  baseline::spread_tile(job);
}
void interpolate_tile(const TileJob<float>& job) {
  if (has_avx2()) return interpolate_tile_avx2(job);
  baseline::interpolate_tile(job);
}
#else
// Without KBGRID_NUFFT_AVX2 nothing here refers to the AVX2 unit's symbols.
void spread_tile(const TileJob<double>& job) { baseline::spread_tile(job); }
void interpolate_tile(const TileJob<double>& job) { baseline::interpolate_tile(job); }
void spread_tile(const TileJob<float>& job) { baseline::spread_tile(job); }
void interpolate_tile(const TileJob<float>& job) { baseline::interpolate_tile(job); }
#endif

}  // namespace kbgrid::nufft
