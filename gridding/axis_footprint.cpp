#include "gridding/axis_footprint.h"

#include <algorithm>
#include <cmath>

namespace kbgrid {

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
