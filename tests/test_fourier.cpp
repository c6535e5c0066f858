#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "kbgrid/kbgrid.h"

// The gridding chain against the Fourier sums it approximates. On an n^3
// grid of extent s = 1/2 (one cell 1/n wide in k), image point i of an axis
// lies at x = i + 1/2 - n/2 (the cell centres that the roll-off profiles
// use), and grid cell c (1-based) at k = (c - n/2 - 1/2) / n. Then
//
//   deapodize(DFT+(spread(d))) / rolloff_scale  ~  f(x) = sum_j d_j exp(+2 pi i k_j . x)
//   interpolate(DFT-(deapodize(u) / rolloff_scale)) ~  F(k_j) = sum_x u(x) exp(-2 pi i k_j . x)
//
// inside the central half of the image on each axis (oversampling 2), where
// the kernel's aliasing and its tabulation are the only errors.

namespace kbgrid {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

struct Chain {
  std::int32_t n;
  std::vector<double> coords;  // 3 x M
  std::vector<Complex> values;
};

double image_position(std::int32_t i, std::int32_t n) { return i + 0.5 - n / 2; }
double cell_k(std::int32_t c, std::int32_t n) { return (c - n / 2 - 0.5) / n; }

// One axis of a separable plain DFT over a column-major n^3 volume:
// out[.., m, ..] = sum_c in[.., c, ..] exp(sign 2 pi i k_c x_m).
std::vector<Complex> dft_axis(const std::vector<Complex>& in, std::int32_t n, int axis, int sign) {
  std::vector<Complex> phase(static_cast<std::size_t>(n) * n);
  for (std::int32_t m = 0; m < n; ++m)
    for (std::int32_t c = 1; c <= n; ++c)
      phase[m * n + (c - 1)] = std::polar(1.0, sign * kTwoPi * cell_k(c, n) * image_position(m, n));
  const std::int64_t step = axis == 0 ? 1 : axis == 1 ? n : std::int64_t{n} * n;
  std::vector<Complex> out(in.size());
  for (std::int64_t e = 0; e < static_cast<std::int64_t>(in.size()); ++e) {
    const std::int64_t m = (e / step) % n, base = e - m * step;
    Complex sum = 0.0;
    for (std::int32_t c = 0; c < n; ++c) sum += in[base + c * step] * phase[m * n + c];
    out[e] = sum;
  }
  return out;
}

std::vector<Complex> dft(std::vector<Complex> v, std::int32_t n, int sign) {
  for (int axis = 0; axis < 3; ++axis) v = dft_axis(v, n, axis, sign);
  return v;
}

bool central(std::int64_t e, std::int32_t n) {
  const std::int64_t idx[3] = {e % n, (e / n) % n, e / (std::int64_t{n} * n)};
  for (std::int64_t i : idx)
    if (i < n / 4 || i >= 3 * n / 4) return false;
  return true;
}

Complex phase_sum(const Chain& c, std::size_t j, std::int64_t e, int sign) {
  const std::int32_t n = c.n;
  const double x[3] = {image_position(static_cast<std::int32_t>(e % n), n),
                       image_position(static_cast<std::int32_t>((e / n) % n), n),
                       image_position(static_cast<std::int32_t>(e / (std::int64_t{n} * n)), n)};
  const double arg = c.coords[3 * j] * x[0] + c.coords[3 * j + 1] * x[1] + c.coords[3 * j + 2] * x[2];
  return std::polar(1.0, sign * kTwoPi * arg);
}

TEST(FourierSums, GriddingChainMatchesTheDirectSums) {
  // Kernels for oversampling 2 and the error each may leave, relative to the
  // sum of the magnitudes (the largest value either sum can take); measured:
  // 6.7e-4 and 8.5e-5 (W = 4), 1.3e-4 and 2.7e-5 (W = 6), the kernel's
  // aliasing and the table's bins of W/2 / 9999 cells.
  const struct { Kernel kernel; double tolerance; } kernels[] = {
      {{4.0, 8.0}, 2e-3}, {{6.0, 13.9}, 5e-4},
  };
  const std::int32_t n = 24;
  const GridGeometry geometry{n, n, n, 0.5, 0.5, 0.5};
  const std::uint64_t cells = cell_count(geometry.size());
  std::mt19937_64 rng(1234);
  std::uniform_real_distribution<double> k(-0.3, 0.3), v(-1.0, 1.0);
  Chain chain{n, {}, {}};
  for (int j = 0; j < 80; ++j) {
    chain.coords.insert(chain.coords.end(), {k(rng), k(rng), k(rng)});
    chain.values.emplace_back(v(rng), v(rng));
  }
  const std::size_t m = chain.values.size();
  std::vector<Complex> image(cells);
  double image_bound = 0.0;
  for (std::uint64_t e = 0; e < cells; ++e)
    if (central(static_cast<std::int64_t>(e), n)) {
      image[e] = {v(rng), v(rng)};
      image_bound += std::abs(image[e]);
    }
  double sample_bound = 0.0;
  for (const Complex& d : chain.values) sample_bound += std::abs(d);

  for (const auto& kc : kernels) {
    SCOPED_TRACE(::testing::Message() << "W=" << kc.kernel.width << " beta=" << kc.kernel.beta);
    Gridder plan;
    ASSERT_TRUE(Gridder::create(geometry, kc.kernel, chain.coords.data(), m, {}, plan).ok());
    const double scale = rolloff_scale(geometry.size(), kc.kernel);

    // Samples to image.
    std::vector<Complex> grid(cells);
    ASSERT_TRUE(plan.spread(ConstComplexSpan::interleaved(chain.values.data(), m),
                            ComplexSpan::interleaved(grid.data(), cells), Normalisation::none).ok());
    const std::vector<Complex> raw = dft(grid, n, +1);
    std::vector<Complex> corrected(cells);
    ASSERT_TRUE(deapodize(ConstComplexSpan::interleaved(raw.data(), cells),
                          ComplexSpan::interleaved(corrected.data(), cells), geometry.size(), kc.kernel).ok());
    double worst = 0.0;
    for (std::uint64_t e = 0; e < cells; ++e) {
      if (!central(static_cast<std::int64_t>(e), n)) continue;
      Complex direct = 0.0;
      for (std::size_t j = 0; j < m; ++j) direct += chain.values[j] * phase_sum(chain, j, e, +1);
      worst = std::max(worst, std::abs(corrected[e] / scale - direct));
    }
    EXPECT_LE(worst, kc.tolerance * sample_bound) << "samples to image: " << worst / sample_bound;

    // Image to samples.
    std::vector<Complex> weighted(cells);
    ASSERT_TRUE(deapodize(ConstComplexSpan::interleaved(image.data(), cells),
                          ComplexSpan::interleaved(weighted.data(), cells), geometry.size(), kc.kernel).ok());
    for (Complex& c : weighted) c /= scale;
    const std::vector<Complex> spectrum = dft(weighted, n, -1);
    std::vector<Complex> samples(m);
    ASSERT_TRUE(plan.interpolate(ConstComplexSpan::interleaved(spectrum.data(), cells),
                                 ComplexSpan::interleaved(samples.data(), m)).ok());
    worst = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      Complex direct = 0.0;
      for (std::uint64_t e = 0; e < cells; ++e)
        if (image[e] != 0.0) direct += image[e] * phase_sum(chain, j, static_cast<std::int64_t>(e), -1);
      worst = std::max(worst, std::abs(samples[j] - direct));
    }
    EXPECT_LE(worst, kc.tolerance * image_bound) << "image to samples: " << worst / image_bound;
  }
}

}  // namespace
}  // namespace kbgrid
