#pragma once
// The sums a NUFFT approximates, computed plainly (one exponential at a
// time, phases in long double), the random data the NUFFT tests use, and
// plans of either precision over it.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <ostream>
#include <random>
#include <vector>

#include "kbgrid/nufft.h"

namespace kbgrid {
// Image sizes in test names, as nx x ny x nz.
inline void PrintTo(const ImageSize& s, std::ostream* os) { *os << s.nx << 'x' << s.ny << 'x' << s.nz; }
}  // namespace kbgrid

namespace kbgrid_test::nufft_sums {

// One parameterised case: an image size and a requested tolerance.
struct Case {
  kbgrid::ImageSize size;
  double tolerance;
};
inline void PrintTo(const Case& c, std::ostream* os) {
  kbgrid::PrintTo(c.size, os);
  *os << "_tol_" << c.tolerance;
}

using kbgrid::ImageSize;
using cvec = std::vector<std::complex<double>>;

// The sums themselves, one exponential at a time, phases in long double.
inline long double voxel_position(int j, int n) { return static_cast<long double>(j - n / 2) / n; }

inline cvec direct_adjoint(const ImageSize& s, const std::vector<double>& k, const cvec& c, int sign) {
  cvec f(static_cast<std::size_t>(s.nx) * s.ny * s.nz);
  const long double two_pi = 6.283185307179586476925286766559005768L;
  for (int z = 0; z < s.nz; ++z)
    for (int y = 0; y < s.ny; ++y)
      for (int x = 0; x < s.nx; ++x) {
        std::complex<long double> sum = 0;
        for (std::size_t p = 0; p < c.size(); ++p) {
          const long double ph = sign * two_pi *
                                 (k[3 * p] * voxel_position(x, s.nx) + k[3 * p + 1] * voxel_position(y, s.ny) +
                                  k[3 * p + 2] * voxel_position(z, s.nz));
          sum += std::complex<long double>(c[p].real(), c[p].imag()) *
                 std::complex<long double>(std::cos(ph), std::sin(ph));
        }
        f[x + s.nx * (y + static_cast<std::size_t>(s.ny) * z)] = {static_cast<double>(sum.real()),
                                                                  static_cast<double>(sum.imag())};
      }
  return f;
}

inline cvec direct_forward(const ImageSize& s, const std::vector<double>& k, const cvec& f, int sign) {
  const std::size_t m = k.size() / 3;
  cvec c(m);
  const long double two_pi = 6.283185307179586476925286766559005768L;
  for (std::size_t p = 0; p < m; ++p) {
    std::complex<long double> sum = 0;
    for (int z = 0; z < s.nz; ++z)
      for (int y = 0; y < s.ny; ++y)
        for (int x = 0; x < s.nx; ++x) {
          const long double ph = -sign * two_pi *
                                 (k[3 * p] * voxel_position(x, s.nx) + k[3 * p + 1] * voxel_position(y, s.ny) +
                                  k[3 * p + 2] * voxel_position(z, s.nz));
          const auto v = f[x + s.nx * (y + static_cast<std::size_t>(s.ny) * z)];
          sum += std::complex<long double>(v.real(), v.imag()) * std::complex<long double>(std::cos(ph), std::sin(ph));
        }
    c[p] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
  }
  return c;
}

inline double relative_error(const cvec& a, const cvec& ref) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num += std::norm(a[i] - ref[i]);
    den += std::norm(ref[i]);
  }
  return std::sqrt(num / den);
}

inline std::complex<double> dot(const cvec& a, const cvec& b) {  // sum conj(a) b
  std::complex<double> s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += std::conj(a[i]) * b[i];
  return s;
}

inline cvec random_values(std::size_t count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  cvec out(count);
  for (auto& x : out) x = {v(rng), v(rng)};
  return out;
}

// Positions over the Nyquist range of each axis, some exactly on +-n/2 and
// some beyond it (they wrap).
inline std::vector<double> positions(const ImageSize& s, std::size_t count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const int n[3] = {s.nx, s.ny, s.nz};
  std::vector<double> k(3 * count);
  for (std::size_t p = 0; p < count; ++p)
    for (int a = 0; a < 3; ++a) k[3 * p + a] = u(rng) * n[a];
  for (int a = 0; a < 3; ++a) {
    k[3 * 0 + a] = -n[a] / 2.0;
    k[3 * 1 + a] = n[a] / 2.0;
    k[3 * 2 + a] = 1.75 * n[a] + 0.3;
    k[3 * 3 + a] = -2.6 * n[a];
  }
  return k;
}

inline std::size_t voxels(const ImageSize& s) { return static_cast<std::size_t>(s.nx) * s.ny * s.nz; }

// A trajectory that crowds some tiles and leaves others empty: two thirds
// in a tight ball (more points than one tile is spread in at a time), the
// rest spread widely and wrapping.
inline std::vector<double> clustered(const ImageSize& s, std::size_t count, std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  const int n[3] = {s.nx, s.ny, s.nz};
  std::vector<double> k(3 * count);
  for (std::size_t p = 0; p < count; ++p)
    for (int a = 0; a < 3; ++a) k[3 * p + a] = p % 3 ? n[a] * (0.1 + 0.01 * g(rng)) : 0.4 * n[a] * g(rng);
  return k;
}

// Values rounded to Real, and values of Real widened to double for the
// comparisons with the sums.
template <typename Real>
std::vector<std::complex<Real>> rounded(const cvec& v) {
  std::vector<std::complex<Real>> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::complex<Real>(v[i]);
  return out;
}
template <typename Real>
cvec widened(const std::vector<std::complex<Real>>& v) {
  cvec out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::complex<double>(v[i]);
  return out;
}

// A plan of the given precision over the positions rounded to it.
template <typename Real = double>
kbgrid::BasicNufft<Real> make_plan(const ImageSize& s, const std::vector<double>& k, double tol, int threads) {
  kbgrid::NufftOptions o;
  o.tolerance = tol;
  o.threads = threads;
  kbgrid::BasicNufft<Real> plan;
  const std::vector<Real> kr(k.begin(), k.end());
  EXPECT_TRUE(kbgrid::BasicNufft<Real>::create(s, kr.data(), kr.size() / 3, o, plan).ok());
  return plan;
}

// What make(s) gives, made once per image size and kept for every case of
// that size (a map: references to what it holds stay valid).
template <typename Made, typename Make>
const Made& made_once(const ImageSize& s, Make make) {
  static std::map<std::vector<int>, Made> made;
  const std::vector<int> key = {s.nx, s.ny, s.nz};
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, make(s)).first;
  return it->second;
}

}  // namespace kbgrid_test::nufft_sums
