#pragma once

// The benchmark inputs: a 3-D radial ("kooshball") trajectory and the same
// number of uniformly random positions, both spanning -s..s on every axis,
// with random complex values.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kbgrid::bench {

struct Samples {
  std::vector<double> re, im, coords;
  std::uint64_t count() const { return re.size(); }
};

inline void random_values(Samples& s, std::uint64_t count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  s.re.resize(count);
  s.im.resize(count);
  for (std::uint64_t p = 0; p < count; ++p) {
    s.re[p] = v(rng);
    s.im[p] = v(rng);
  }
}

// Spokes through the centre along directions spread evenly over the sphere
// (a Fibonacci spiral), readout points evenly from -s to +s on each.
inline Samples kooshball(std::int32_t spokes, std::int32_t readout, double s) {
  Samples out;
  out.coords.reserve(3 * static_cast<std::size_t>(spokes) * readout);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (std::int32_t k = 0; k < spokes; ++k) {
    const double z = 1.0 - (k + 0.5) / spokes;  // upper hemisphere: spokes run both ways
    const double r = std::sqrt(1.0 - z * z);
    const double phi = golden * k;
    const double dir[3] = {r * std::cos(phi), r * std::sin(phi), z};
    for (std::int32_t i = 0; i < readout; ++i) {
      const double t = s * (2.0 * i / (readout - 1) - 1.0);
      out.coords.insert(out.coords.end(), {t * dir[0], t * dir[1], t * dir[2]});
    }
  }
  std::mt19937_64 rng(1);
  random_values(out, out.coords.size() / 3, rng);
  return out;
}

inline Samples uniform_random(std::uint64_t count, double s) {
  Samples out;
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> c(-s, s);
  out.coords.resize(3 * count);
  for (double& x : out.coords) x = c(rng);
  random_values(out, count, rng);
  return out;
}

}  // namespace kbgrid::bench
