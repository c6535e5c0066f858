#include "host/usage_checks.h"

#include <algorithm>

#include "common/parallel.h"

#include <cmath>

#include "gridding/detail/axis_footprint.h"

namespace kbgrid::host {
namespace {

using detail::candidate_range;
using detail::to_grid_units;

// The engine's strict test for the cell at position i: |i - g| < hw.
inline bool within(double i, double g, double hw) { return hw > std::fabs(i - g); }

struct AxisReach {
  bool inside;   // some cell 1..n passes the test
  bool outside;  // some cell position <= 0 or >= n + 1 would pass it
};

// Rounded, fl(|i - g|) still falls as i nears g and rises after, so among
// any run of integers the one or two nearest to g decide: inside the grid
// the two around g clamped to the candidate range, beyond the faces 0 and
// n + 1, or the two around g where g itself lies beyond a face.
inline AxisReach axis_reach(double g, double hw, std::int32_t n) {
  AxisReach r{false, false};
  if (!std::isfinite(g)) return r;
  std::int32_t lo = 0, hi = 0;
  if (candidate_range(g, hw, n, lo, hi)) {
    const double l = lo, h = hi;
    const double c = g < l ? l : (g > h ? h : g);
    const double t = static_cast<double>(static_cast<std::int32_t>(c));  // floor, as c >= 1
    r.inside = within(t, g, hw) || (t < h && within(t + 1.0, g, hw));
  }
  const double top = static_cast<double>(n) + 1.0;
  if (g >= 0.0 && g <= top) {
    r.outside = within(0.0, g, hw) || within(top, g, hw);
  } else {
    const double f = std::floor(g);
    r.outside = within(f, g, hw) || within(f + 1.0, g, hw);
  }
  return r;
}

// Samples whose every axis is fully inside keep their whole kernel weight.
inline bool fully_inside(double g, double hw, std::int32_t n) {
  const AxisReach r = axis_reach(g, hw, n);
  return r.inside && !r.outside;
}

// Coordinates lo..hi of one axis whose samples reach a cell and reach no
// position beyond a face, so that most samples are decided without their
// grid positions; empty (lo > hi) where no such range is worked out.
//
// For W/2 > 1/2, a grid position g is fully inside exactly when
// W/2 <= g and W/2 <= n + 1 - g as rounded (then a cell lies within 1/2 of
// g): one interval of g. to_grid_units is monotone in the coordinate, so the
// coordinates form one interval too, and two coordinates that are fully
// inside enclose only such coordinates. The ends below come from the
// inverse of the conversion, moved inward by a billionth of the range, and
// stand only if the engine's own conversion puts both inside.
struct AxisRange {
  double lo, hi;
};
AxisRange fully_inside_range(std::int32_t n, double s, double hw) {
  const AxisRange none{1.0, 0.0};
  if (!(hw > 0.5) || !std::isfinite(hw) || n < 1 || !std::isfinite(s) || s == 0.0) return none;
  const double half = static_cast<double>(n / 2);
  auto coordinate = [&](double g) { return (g - 0.5 - half) / n * (s * 2.0); };
  const double a = coordinate(hw), b = coordinate(static_cast<double>(n) + 1.0 - hw);
  const double inward = (b - a) * 1e-9;
  const double lo = std::fmin(a + inward, b - inward), hi = std::fmax(a + inward, b - inward);
  if (!(lo <= hi) || !fully_inside(to_grid_units(lo, n, s), hw, n) ||
      !fully_inside(to_grid_units(hi, n, s), hw, n))
    return none;
  return {lo, hi};
}

GridReach count_block(const double* coords, std::ptrdiff_t stride, std::uint64_t first, std::uint64_t last,
                      const std::int32_t n[3], const double s[3], double hw, const AxisRange fast[3]) {
  GridReach r{0, 0, 0};
  for (std::uint64_t p = first; p < last; ++p) {
    const double k[3] = {coords[static_cast<std::ptrdiff_t>(3 * p) * stride],
                         coords[static_cast<std::ptrdiff_t>(3 * p + 1) * stride],
                         coords[static_cast<std::ptrdiff_t>(3 * p + 2) * stride]};
    if (k[0] >= fast[0].lo && k[0] <= fast[0].hi && k[1] >= fast[1].lo && k[1] <= fast[1].hi &&
        k[2] >= fast[2].lo && k[2] <= fast[2].hi) {
      ++r.on_grid;
      continue;
    }
    // The kernel's footprint on an endless grid is the product of the three
    // axes' cells; it is cut at a face when it is not empty and one axis
    // reaches beyond the grid.
    bool inside = true, somewhere = true, beyond = false;
    for (int a = 0; a < 3; ++a) {
      const AxisReach axis = axis_reach(to_grid_units(k[a], n[a], s[a]), hw, n[a]);
      inside &= axis.inside;
      somewhere &= axis.inside | axis.outside;
      beyond |= axis.outside;
    }
    const bool cut = somewhere & beyond;
    r.on_grid += inside;
    r.cut_at_face += cut;
    r.cut_off_entirely += cut & !inside;
  }
  return r;
}


}  // namespace

bool kernel_is_empty(double width) { return !(width > 0.0) || std::isinf(width); }

GridReach count_grid_reach(const double* coords, std::uint64_t sample_count,
                           const GridGeometry& geometry, double width, int threads,
                           std::ptrdiff_t stride) {
  const double hw = width * 0.5;
  const std::int32_t n[3] = {geometry.nx, geometry.ny, geometry.nz};
  const double s[3] = {geometry.sx, geometry.sy, geometry.sz};
  AxisRange fast[3];
  for (int a = 0; a < 3; ++a) fast[a] = fully_inside_range(n[a], s[a], hw);
  // Blocks of samples counted apart and added up: whole numbers, so the sum
  // does not depend on how the blocks were shared out.
  constexpr std::uint64_t kBlock = 65536;
  constexpr std::int64_t kMaxBlocks = 1024;
  const std::int64_t blocks = static_cast<std::int64_t>(std::min<std::uint64_t>(
      (sample_count + kBlock - 1) / kBlock, kMaxBlocks));
  const std::uint64_t per_block = blocks ? (sample_count + blocks - 1) / blocks : 0;
  GridReach partial[kMaxBlocks];
  detail::parallel_for(detail::resolve_threads(threads), blocks, [&](std::int64_t b, int) {
    const std::uint64_t first = static_cast<std::uint64_t>(b) * per_block;
    const std::uint64_t last = std::min(sample_count, first + per_block);
    partial[b] = count_block(coords, stride, first, last, n, s, hw, fast);
  });
  GridReach r{0, 0, 0};
  for (std::int64_t b = 0; b < blocks; ++b) {
    r.on_grid += partial[b].on_grid;
    r.cut_at_face += partial[b].cut_at_face;
    r.cut_off_entirely += partial[b].cut_off_entirely;
  }
  return r;
}

GriddingWarnings check_gridding_use(const GriddingUse& use) {
  GriddingWarnings w{};
  const ArrayShape& shape = use.coordinate_shape;
  w.coordinate_layout = shape.dimensions == 2 && shape.columns == 3 && shape.rows != 3 &&
                        shape.rows > 1;
  w.extra_samples = use.sample_elements > use.sample_count;
  if (kernel_is_empty(use.width)) {
    w.empty_kernel = true;
    return w;
  }
  const GridGeometry& g = use.geometry;
  if (use.sample_count == 0 || g.nx == 0 || g.ny == 0 || g.nz == 0) return w;
  w.reach = count_grid_reach(use.coords, use.sample_count, g, use.width, use.threads,
                             use.coords_stride);
  w.no_sample_on_grid = w.reach.on_grid == 0;
  // More than 1 %: cut * 100 > M, without the product.
  w.cut_at_face = !w.no_sample_on_grid && w.reach.cut_at_face > use.sample_count / 100;
  return w;
}

}  // namespace kbgrid::host
