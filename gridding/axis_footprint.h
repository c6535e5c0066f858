#pragma once

#include <cmath>
#include <cstdint>

namespace kbgrid {

// Everything here runs for every sample and every tile the sample reaches,
// hence inline.

// Inclusive range of cells on one axis that may lie within hw of position g,
// clamped to 1..n. Empty (false) for a non-finite position or half-width; the
// clamping happens in double so that far-away positions cannot wrap.
inline bool candidate_range(double g, double hw, std::int32_t n, std::int32_t& lo, std::int32_t& hi) {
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

// Table entry for a distance below the half-width: the floor of
// distance / step. The quotient lies in 0..9999.x, where truncation is the
// floor (and spares a library call per contribution), except for 0/0 when the
// step underflows to zero for a vanishingly small kernel: distance 0 belongs
// to the first bin.
inline std::int32_t table_index(double distance, double step) {
  const double q = distance / step;
  return q >= 0.0 ? static_cast<std::int32_t>(q) : 0;
}

// The cells lo..hi of one axis that lie strictly within hw of g, and the
// kernel factor of each. Distances fall and then rise along the axis, so the
// cells that pass form one run: first is its first cell (1-based), count its
// length (0 if none passes), factors[0..count) its table values.
struct AxisFootprint {
  std::int32_t first;
  std::int32_t count;
};
inline AxisFootprint axis_footprint(double g, double hw, double step, const double* table,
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
