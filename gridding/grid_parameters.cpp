#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gridding/detail/axis_footprint.h"
#include "kbgrid/parameters.h"

namespace kbgrid {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLargestSize = 2147483647.0;  // 2^31 - 1
constexpr double kEpsilon = 2.220446049250313e-16;

// Whether coordinate k keeps its whole kernel weight on an axis of q cells and
// extent s: neither position 0 nor q + 1 (one cell beyond each face) lies
// strictly within W/2 of its grid position, in the plan's arithmetic.
bool keeps_weight(double k, std::int32_t q, double s, double width) {
  const double half = width * 0.5;
  const double g = detail::to_grid_units(k, q, s);
  return !(half > std::fabs(0.0 - g)) && !(half > std::fabs((static_cast<double>(q) + 1.0) - g));
}

bool keeps_both(const AxisReach& r, std::int32_t q, double s, double width) {
  return keeps_weight(-r.below, q, s, width) && keeps_weight(r.above, q, s, width);
}

// The smallest extent, to rounding, that keeps -below and +above inside the
// margin of an axis of q cells.
Status extent_for(std::int32_t q, const AxisReach& r, double width, double& s) {
  const double h = static_cast<double>(q / 2);
  const double qd = static_cast<double>(q);
  const double below = 2.0 * h + 1.0 - width;       // -lo >= -s * below / q
  const double above = 2.0 * qd + 1.0 - width - 2.0 * h;  // hi <= s * above / q
  if (!(below > 0.0))
    return Status::invalid_argument(
        "the grid is too small for the kernel width: raise the image size or the oversampling");
  if (r.below == 0.0 && r.above == 0.0)
    return Status::invalid_argument("the data do not leave k = 0 on an axis, so they set no extent");
  double e = std::max(r.below * qd / below, r.above * qd / above);
  // The closed form is exact up to rounding; a few ulps settle it.
  for (int step = 0; step < 64 && !keeps_both(r, q, e, width); ++step) e *= 1.0 + 4.0 * kEpsilon;
  if (!keeps_both(r, q, e, width) || !std::isfinite(e))
    return Status::invalid_argument("no extent keeps the data inside the face margin");
  s = e;
  return Status::success();
}

// The smallest size of q's parity, from q up, that keeps the data inside the
// extent s. With r = |k| / s, an even size needs q >= (W - 1) / (1 - r) on
// both sides; an odd one q >= W / (1 - r) below zero and (W - 2) / (1 - r)
// above. The search starts just under that bound and walks up the few sizes
// rounding may add.
Status size_for(std::int32_t& q, double s, const AxisReach& r, double width) {
  if (!(std::max(r.below, r.above) < s))
    return Status::invalid_argument(
        "the data reach the extent of the requested voxel size: take a voxel smaller than "
        "1 / (2 max|k|)");
  const double lo = 1.0 - r.below / s, hi = 1.0 - r.above / s;
  const bool odd = (q % 2) != 0;
  const double bound = odd ? std::max(width / lo, (width - 2.0) / hi)
                           : std::max((width - 1.0) / lo, (width - 1.0) / hi);
  if (!(bound <= kLargestSize))
    return Status::invalid_argument("no grid size below 2^31 keeps the data inside the extent");
  double start = std::max(static_cast<double>(q), std::floor(bound) - 4.0);
  if (std::fmod(start - static_cast<double>(q), 2.0) != 0.0) start -= 1.0;
  for (double c = start; c <= kLargestSize; c += 2.0) {
    const auto candidate = static_cast<std::int32_t>(c);
    if (keeps_both(r, candidate, s, width)) {
      q = candidate;
      return Status::success();
    }
    if (c > bound + 64.0) break;  // far past the bound: rounding cannot explain it
  }
  return Status::invalid_argument("no grid size below 2^31 keeps the data inside the extent");
}

bool reach_is_valid(const AxisReach& r) {
  return std::isfinite(r.below) && std::isfinite(r.above) && r.below >= 0.0 && r.above >= 0.0;
}

}  // namespace

Status kaiser_bessel_beta(double width, double oversampling, double& beta) {
  if (!std::isfinite(width) || !(width > 0.0))
    return Status::invalid_argument("the kernel width must be finite and above 0");
  if (!std::isfinite(oversampling) || !(oversampling > 0.5))
    return Status::invalid_argument("the oversampling must be finite and above 1/2");
  const double a = oversampling - 0.5;
  const double r = width * width / (oversampling * oversampling) * (a * a) - 0.8;
  if (!(r > 0.0))
    return Status::invalid_argument(
        "W^2 / alpha^2 * (alpha - 1/2)^2 must exceed 0.8: widen the kernel or raise the "
        "oversampling");
  beta = kPi * std::sqrt(r);
  return Status::success();
}

Status measure_reach(const double* coords, std::uint64_t count, AxisReach reach[3]) {
  if (count > 0 && !coords) return Status::invalid_argument("the coordinates are null");
  AxisReach r[3];
  for (std::uint64_t p = 0; p < count; ++p) {
    for (int a = 0; a < 3; ++a) {
      const double k = coords[3 * p + static_cast<std::uint64_t>(a)];
      if (!std::isfinite(k)) return Status::invalid_argument("a coordinate is not finite");
      r[a].below = std::max(r[a].below, -k);
      r[a].above = std::max(r[a].above, k);
    }
  }
  for (int a = 0; a < 3; ++a) reach[a] = r[a];
  return Status::success();
}

Status choose_grid(const GridRequest& request, GridChoice& choice) {
  const double width = request.width;
  if (!std::isfinite(width) || !(width > 1.0))
    return Status::invalid_argument("the kernel width must be finite and above 1");
  if (!std::isfinite(request.oversampling) || !(request.oversampling >= 1.0))
    return Status::invalid_argument("the oversampling must be finite and at least 1");
  for (int a = 0; a < 3; ++a) {
    if (request.image[a] < 1) return Status::invalid_argument("an image size is below 1");
    if (!reach_is_valid(request.reach[a]))
      return Status::invalid_argument("a reach of the data is negative or not finite");
    if (!std::isfinite(request.voxel[a]) || request.voxel[a] < 0.0)
      return Status::invalid_argument("a voxel size is negative or not finite");
  }

  std::int32_t sizes[3];
  double extents[3];
  double smallest_ratio = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double n = static_cast<double>(request.image[a]);
    double q = std::ceil(request.oversampling * n);
    if (std::fmod(q - n, 2.0) != 0.0) q += 1.0;
    if (!(q <= kLargestSize))
      return Status::invalid_argument("the grid would exceed 2^31 - 1 cells on an axis");
    auto size = static_cast<std::int32_t>(q);
    double s = 0.0;
    if (request.voxel[a] > 0.0) {
      s = 1.0 / (2.0 * request.voxel[a]);
      if (!std::isfinite(s))
        return Status::invalid_argument("the extent of the requested voxel size is not finite");
      const Status st = size_for(size, s, request.reach[a], width);
      if (!st.ok()) return st;
    } else {
      const Status st = extent_for(size, request.reach[a], width, s);
      if (!st.ok()) return st;
    }
    if (!std::isfinite(s) || !(s > 0.0))
      return Status::invalid_argument("the extent of the requested voxel size is not finite");
    sizes[a] = size;
    extents[a] = s;
    const double ratio = static_cast<double>(size) / n;
    smallest_ratio = a == 0 ? ratio : std::min(smallest_ratio, ratio);
  }
  const GridSize size{sizes[0], sizes[1], sizes[2]};
  const double cells = static_cast<double>(sizes[0]) * sizes[1] * static_cast<double>(sizes[2]);
  if (cells > static_cast<double>(request.max_cells) || cell_count(size) > request.max_cells)
    return Status::invalid_argument(
        "the grid would have more cells than allowed: take a larger voxel, a smaller image or "
        "raise the cell limit");
  double beta = 0.0;
  const Status st = kaiser_bessel_beta(width, smallest_ratio, beta);
  if (!st.ok()) return st;

  choice.geometry = {sizes[0], sizes[1], sizes[2], extents[0], extents[1], extents[2]};
  choice.beta = beta;
  for (int a = 0; a < 3; ++a) choice.crop_start[a] = (sizes[a] - request.image[a]) / 2;
  return Status::success();
}

}  // namespace kbgrid
