#pragma once

// Random inputs for the oracle comparisons, biased towards the values that
// break things: sizes 0..24, kernel parameters of every sign and class,
// positions inside, on and far outside the grid, NaN and infinities.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kbgrid/geometry.h"

namespace kbgrid::testing {

class CaseGenerator {
 public:
  explicit CaseGenerator(std::uint64_t seed) : rng_(seed) {}

  std::int32_t size() { return pick(8) == 0 ? static_cast<std::int32_t>(pick(3)) : static_cast<std::int32_t>(pick(25)); }

  // A "special" value now and then, otherwise uniform in [lo, hi].
  double value(double lo, double hi) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const double specials[] = {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                      5e-324, -1e-310, 1e300, -1e300, 1.0, -1.0, 0.5};
    if (pick(20) == 0) return specials[pick(std::size(specials))];
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }

  double width() {
    static const double common[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 2.5, 0.0, -4.0};
    return pick(2) ? common[pick(std::size(common))] : value(-2.0, 12.0);
  }
  double beta() { return pick(4) == 0 ? 0.0 : value(-20.0, 30.0); }
  double extent() { return pick(3) ? 0.5 : value(-3.0, 3.0); }

  // A coordinate for extent s: mostly within (and a little past) -s..s, with
  // exact cell centres and edges, far-out values and specials mixed in.
  double coordinate(double s, std::int32_t n) {
    switch (pick(10)) {
      case 0: return value(-100.0 * s, 100.0 * s);
      case 1: {
        // Lands exactly on a cell position or half-way between two.
        const double cell = n > 0 ? 2.0 * s / n : 0.0;
        return (static_cast<double>(pick(2 * n + 3)) * 0.5 - 0.5 - n / 2) * cell;
      }
      default: return value(-1.3 * s, 1.3 * s);
    }
  }

  std::uint64_t pick(std::uint64_t n) { return n ? std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_) : 0; }

 private:
  std::mt19937_64 rng_;
};

}  // namespace kbgrid::testing
