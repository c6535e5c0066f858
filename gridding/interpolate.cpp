#include <algorithm>

#include "common/parallel.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/spans.h"

namespace kbgrid {
namespace detail {
namespace {

constexpr std::uint64_t kInterpolationBlock = 4096;

struct InterpolationScratch {
  Scratch<double> factors, xy;
};

// S[p] = sum over the cells p reaches, z outermost and x innermost (storage
// order), of ((fy * fx) * fz) * G[c], from +0.0. A real grid reads zeros.
template <bool kRealGrid>
void interpolate_sample(const GridderState& s, std::uint64_t p, ConstComplexSpan grid,
                        double* factor_room, double* xy, double& out_re, double& out_im) {
  const Footprints& f = s.footprints;
  const AxisRun* runs = f.runs_of(p);
  double sr = 0.0, si = 0.0;
  if (runs[0].count == 0 || runs[1].count == 0 || runs[2].count == 0) {
    out_re = sr;
    out_im = si;
    return;
  }
  double* factors[3] = {factor_room, factor_room + f.capacity[0],
                        factor_room + f.capacity[0] + f.capacity[1]};
  for (int a = 0; a < 3; ++a) {
    const std::uint16_t* e = f.entries_of(p, a);
    for (std::int32_t i = 0; i < runs[a].count; ++i) factors[a][i] = s.table.values[e[i]];
  }
  const std::int32_t nx = runs[0].count, ny = runs[1].count, nz = runs[2].count;
  for (std::int32_t y = 0; y < ny; ++y)
    for (std::int32_t x = 0; x < nx; ++x) xy[std::int64_t{y} * nx + x] = factors[1][y] * factors[0][x];
  const GridGeometry& g = s.geometry;
  const std::ptrdiff_t st = grid.stride;
  for (std::int32_t z = 0; z < nz; ++z) {
    const double fz = factors[2][z];
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::ptrdiff_t at =
          cell_offset(runs[0].first, runs[1].first + y, runs[2].first + z, g) * st;
      const double* gr = grid.re + at;
      const double* gi = kRealGrid ? nullptr : grid.im + at;
      const double* row = xy + std::int64_t{y} * nx;
      for (std::int32_t x = 0; x < nx; ++x) {
        const double w = row[x] * fz;
        sr = sr + w * gr[x * st];
        si = si + w * (kRealGrid ? 0.0 : gi[x * st]);
      }
    }
  }
  out_re = sr;
  out_im = si;
}

}  // namespace
}  // namespace detail

Status Gridder::interpolate(ConstComplexSpan grid, ComplexSpan samples) const {
  return interpolate_batch(grid, samples, 1);
}

Status Gridder::interpolate_batch(ConstComplexSpan grids, ComplexSpan samples,
                                  std::uint64_t sets) const {
  using namespace detail;
  if (!state_) return Status::invalid_argument("the plan is empty");
  const GridderState& s = *state_;
  if (sets > 0 && (s.count > UINT64_MAX / sets || s.cells > UINT64_MAX / sets))
    return Status::invalid_argument("too many sets");
  Status st = check_span(grids, s.cells * sets, "the grid is null", "the grid's stride is not positive");
  if (!st.ok()) return st;
  st = check_span(samples, s.count * sets, "the samples are null",
                  "the samples' stride is not positive");
  if (!st.ok()) return st;
  if (s.count * sets > 0 && !samples.im)
    return Status::invalid_argument("the samples have no imaginary plane");
  if (s.count == 0 || sets == 0) return Status::success();
  if (s.cells == 0) {
    // No cell to reach: every sample is +0.0.
    for (std::uint64_t k = 0; k < s.count * sets; ++k) {
      samples.re[static_cast<std::ptrdiff_t>(k) * samples.stride] = 0.0;
      samples.im[static_cast<std::ptrdiff_t>(k) * samples.stride] = 0.0;
    }
    return Status::success();
  }

  const Footprints& f = s.footprints;
  const auto blocks_per_set =
      static_cast<std::int64_t>((s.count + kInterpolationBlock - 1) / kInterpolationBlock);
  const std::int64_t items = blocks_per_set * static_cast<std::int64_t>(sets);
  const int workers = std::min(workers_for(s.threads, sets * s.count, s.tuning.work_per_thread), 256);
  InterpolationScratch scratch[256];
  for (int w = 0; w < workers; ++w) {
    scratch[w].factors = make_scratch_array<double>(static_cast<std::uint64_t>(f.stride));
    scratch[w].xy = make_scratch_array<double>(static_cast<std::uint64_t>(f.capacity[0]) *
                                               static_cast<std::uint64_t>(f.capacity[1]));
    if (!scratch[w].factors || !scratch[w].xy)
      return Status::out_of_memory("not enough memory for the interpolation scratch");
  }
  // Samples that reach no cell first; then each sample that reaches the grid
  // in the work item that holds its first cell, so that samples near one
  // another in the grid are interpolated one after another whatever their
  // order in the trajectory. Each sample's sum is the same either way.
  parallel_for(workers, items, [&](std::int64_t item, int) {
    const auto set = static_cast<std::uint64_t>(item / blocks_per_set);
    const std::uint64_t first = static_cast<std::uint64_t>(item % blocks_per_set) * kInterpolationBlock;
    const std::uint64_t last = std::min(s.count, first + kInterpolationBlock);
    const ComplexSpan out = samples.advanced(static_cast<std::ptrdiff_t>(set * s.count));
    for (std::uint64_t p = first; p < last; ++p) {
      const AxisRun* runs = f.runs_of(p);
      if (runs[0].count && runs[1].count && runs[2].count) continue;
      const auto at = static_cast<std::ptrdiff_t>(p) * out.stride;
      out.re[at] = 0.0;
      out.im[at] = 0.0;
    }
  });
  parallel_for(workers, s.work_items * static_cast<std::int64_t>(sets), [&](std::int64_t item, int worker) {
    const auto set = static_cast<std::uint64_t>(item / s.work_items);
    const WorkItem& unit = s.work[item % s.work_items];
    TileBox box = tile_box(unit.tile, s.layout, s.geometry);
    box.lo[2] = unit.z_lo;
    box.hi[2] = unit.z_hi;
    const ConstComplexSpan grid = grids.advanced(static_cast<std::ptrdiff_t>(set * s.cells));
    const ComplexSpan out = samples.advanced(static_cast<std::ptrdiff_t>(set * s.count));
    for (std::uint64_t k = unit.begin; k < unit.end; ++k) {
      const std::uint32_t p = s.work_samples[k];
      const AxisRun* runs = f.runs_of(p);
      if (runs[0].first < box.lo[0] || runs[1].first < box.lo[1] || runs[2].first < box.lo[2]) continue;
      const auto at = static_cast<std::ptrdiff_t>(p) * out.stride;
      if (grid.im)
        interpolate_sample<false>(s, p, grid, scratch[worker].factors.get(), scratch[worker].xy.get(),
                                  out.re[at], out.im[at]);
      else
        interpolate_sample<true>(s, p, grid, scratch[worker].factors.get(), scratch[worker].xy.get(),
                                 out.re[at], out.im[at]);
    }
  });
  return Status::success();
}

}  // namespace kbgrid
