#pragma once

#include <cstdint>

namespace kbgrid {

// Inclusive range of cells on one axis that may lie within hw of position g,
// clamped to 1..n. Empty (false) for a non-finite position or half-width; the
// clamping happens in double so that far-away positions cannot wrap.
bool candidate_range(double g, double hw, std::int32_t n, std::int32_t& lo, std::int32_t& hi);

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
AxisFootprint axis_footprint(double g, double hw, double step, const double* table,
                             std::int32_t lo, std::int32_t hi, double* factors);

}  // namespace kbgrid
