#pragma once

// Complex values held as two planes, the same values interleaved, and a
// random case of a plan (positions, grid, kernel), in either precision.

#include <complex>
#include <cstddef>
#include <vector>

#include "kbgrid/kbgrid.h"

namespace kbgrid::testing {

template <typename Real>
struct Planes {
  std::vector<Real> re, im;
};

template <typename Real>
std::vector<std::complex<Real>> interleave(const Planes<Real>& v) {
  std::vector<std::complex<Real>> out(v.re.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {v.re[i], v.im[i]};
  return out;
}

template <typename Real>
Planes<Real> split(const std::vector<std::complex<Real>>& c) {
  Planes<Real> v{std::vector<Real>(c.size()), std::vector<Real>(c.size())};
  for (std::size_t i = 0; i < c.size(); ++i) {
    v.re[i] = c[i].real();
    v.im[i] = c[i].imag();
  }
  return v;
}

template <typename Real>
struct PlanCase {
  std::vector<Real> coords;
  GridGeometry geometry;
  Kernel kernel;
  std::size_t cells() const { return cell_count(geometry.size()); }
  std::size_t samples() const { return coords.size() / 3; }
};

}  // namespace kbgrid::testing
