#include "gridding/axis_footprint.h"

#include <cmath>

namespace kbgrid {

bool candidate_range(double g, double hw, std::int32_t n, std::int32_t& lo, std::int32_t& hi) {
  const double low_edge = g - hw;
  const double high_edge = g + hw;
  if (!std::isfinite(low_edge) || !std::isfinite(high_edge)) return false;
  // max(ceil(low_edge), 1) and min(floor(high_edge), n), with the rounding
  // done by truncation where the edge lies strictly between 1 and n, the
  // only place it can matter; the clamps come first, so nothing can wrap.
  const double top = static_cast<double>(n);
  double l = 1.0, h = top;
  if (low_edge > 1.0) {
    if (low_edge > top) return false;
    const double t = static_cast<double>(static_cast<std::int32_t>(low_edge));
    l = t < low_edge ? t + 1.0 : t;
  }
  if (high_edge < top) {
    if (high_edge < 1.0) return false;
    h = static_cast<double>(static_cast<std::int32_t>(high_edge));
  }
  if (l > h) return false;
  lo = static_cast<std::int32_t>(l);
  hi = static_cast<std::int32_t>(h);
  return true;
}

AxisFootprint axis_footprint(double g, double hw, double step, const double* table,
                             std::int32_t lo, std::int32_t hi, double* factors) {
  AxisFootprint f{0, 0};
  for (std::int32_t i = lo; i <= hi; ++i) {
    const double d = std::fabs(static_cast<double>(i) - g);
    if (!(hw > d)) {
      if (f.count > 0) break;  // past the run: every later cell is farther
      continue;
    }
    if (f.count == 0) f.first = i;
    factors[f.count++] = table[table_index(d, step)];
  }
  return f;
}

}  // namespace kbgrid
