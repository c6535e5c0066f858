/*
 * Builds the piecewise-polynomial kernel and computes its Fourier transform. fit_kernel tries
 * rising degrees; for each, fit_degree samples phi in long double, solves one linear system per
 * cell and measures the error through PiecewiseKernel::evaluate itself, so fit_error covers the
 * rounding of the double evaluation too. kernel_transform then integrates those fitted pieces, not
 * the exact phi, and so needs a kernel already filled by fit_kernel.
 */
#include "nufft/kernel.h"

#include <cmath>
#include <new>

namespace kbgrid::nufft {
namespace {

// The modified Bessel function of the first kind, order 0, by its series.
long double bessel_i0(long double x) {
  const long double q = x * x / 4.0L;
  long double term = 1.0L, sum = 1.0L;
  for (int k = 1; k < 500; ++k) {
    // Term k is q^k / (k!)^2, so each follows from the last by a factor q / k^2. For x = 2, q = 1
    // and the terms run 1, 1, 1/4, 1/36.
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
    if (term < sum * 1e-21L) break;
  }
  return sum;
}

// I0(beta sqrt(1 - z^2)) / I0(beta) is a power series in 1 - z^2, so every
// piece is an entire function: polynomials of modest degree fit it to
// rounding.
long double phi(long double z, long double beta) {
  const long double q = 1.0L - z * z;
  return q < 0.0L ? 0.0L : bessel_i0(beta * std::sqrt(q)) / bessel_i0(beta);
}

// Solves a (n x n, row-major) * x = b in place by Gaussian elimination with
// partial pivoting; b holds x on return.
void solve(long double* a, long double* b, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    if (p != c) {
      for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
      std::swap(b[c], b[p]);
    }
    for (int r = c + 1; r < n; ++r) {
      const long double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    long double v = b[c];
    for (int k = c + 1; k < n; ++k) v -= a[c * n + k] * b[k];
    b[c] = v / a[c * n + c];
  }
}

// Pieces of degree d interpolating phi at the Chebyshev points of each cell.
void fit_degree(int width, double beta, int d, PiecewiseKernel& k) {
  k.degree = d;
  // Zeroing everything also clears the previous degree's coefficients and leaves the lanes past
  // the width at zero.
  k.coef.assign(static_cast<std::size_t>(d + 1) * k.lanes, 0.0);
  const int n = d + 1;
  std::vector<long double> a(static_cast<std::size_t>(n) * n), b(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int i = 0; i < width; ++i) {
    for (int j = 0; j < n; ++j) {
      const long double x = std::cos(pi * (j + 0.5L) / n);
      const long double s = (x + 1.0L) / 2.0L;
      long double p = 1.0L;
      for (int e = 0; e < n; ++e, p *= x) a[j * n + e] = p;
      b[j] = phi(2.0L * (i + s - width / 2.0L) / width, beta);
    }
    solve(a.data(), b.data(), n);
    // b[e] multiplies x^e, but evaluate starts from the highest power, so the rows are stored in
    // reverse.
    for (int e = 0; e < n; ++e) k.coef[static_cast<std::size_t>(d - e) * k.lanes + i] = static_cast<double>(b[e]);
  }
  double worst = 0.0;
  // evaluate writes `lanes` values, so the width must not exceed kMaxWidth: 17 would already need
  // 20.
  double w[kMaxWidth];
  constexpr int kChecks = 97;
  for (int c = 0; c <= kChecks; ++c) {
    // The factor keeps the last check point just below 1, inside the half-open range of s.
    const double s = static_cast<double>(c) / kChecks * (1.0 - 1e-12);
    k.evaluate(s, w);
    for (int i = 0; i < width; ++i) {
      const double e = std::fabs(w[i] - static_cast<double>(phi(2.0L * (i + s - width / 2.0L) / width, beta)));
      if (e > worst) worst = e;
    }
  }
  k.fit_error = worst;
}

// Gauss-Legendre nodes and weights on [0, 1].
constexpr int kQuadrature = 24;
struct Quadrature {
  double x[kQuadrature], w[kQuadrature];
  Quadrature() {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int i = 0; i < kQuadrature; ++i) {
      // Starting guess for the i-th root of the Legendre polynomial, refined below by Newton
      // steps.
      long double t = std::cos(pi * (i + 0.75L) / (kQuadrature + 0.5L)), dp = 1.0L;
      for (int it = 0; it < 100; ++it) {
        long double p0 = 1.0L, p1 = t;
        for (int k = 2; k <= kQuadrature; ++k) {
          const long double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = kQuadrature * (t * p1 - p0) / (t * t - 1.0L);
        const long double step = p1 / dp;
        t -= step;
        if (std::fabs(step) < 1e-19L) break;
      }
      x[i] = static_cast<double>((t + 1.0L) / 2.0L);
      // The usual weight on [-1, 1] has a 2 on top; mapping to [0, 1] halves it.
      w[i] = static_cast<double>(1.0L / ((1.0L - t * t) * dp * dp));
    }
  }
};

}  // namespace

bool fit_kernel(int width, double beta, double target, PiecewiseKernel& out) noexcept {
  try {
    PiecewiseKernel k;
    k.width = width;
    k.beta = beta;
    // Width 5 gives 8 / 4 * 4 = 8 lanes.
    k.lanes = (width + 3) / 4 * 4;
    const int cap = width + 10 < 24 ? width + 10 : 24;
    PiecewiseKernel best;
    for (int d = width; d <= cap; ++d) {
      fit_degree(width, beta, d, k);
      // A higher degree may fit worse once rounding dominates, so the best one is kept; missing
      // the target still returns true, with fit_error telling how close it came.
      if (best.coef.empty() || k.fit_error < best.fit_error) best = k;
      if (k.fit_error <= target) break;
    }
    // `out` is written only here, so running out of memory earlier leaves it untouched.
    out = std::move(best);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void kernel_transform(const PiecewiseKernel& k, const double* xi, int count, double* out) {
  const Quadrature q;
  const long double two_pi = 6.283185307179586476925286766559005768L;
  double w[kQuadrature][kMaxWidth];
  for (int g = 0; g < kQuadrature; ++g) k.evaluate(q.x[g], w[g]);
  for (int m = 0; m < count; ++m) {
    long double sum = 0.0L;
    // The kernel is even about its centre up to the fit error, so the sine part cancels and the
    // transform is real.
    for (int g = 0; g < kQuadrature; ++g)
      for (int i = 0; i < k.width; ++i)
        sum += q.w[g] * static_cast<long double>(w[g][i]) *
               std::cos(two_pi * xi[m] * (i + q.x[g] - k.width / 2.0L));
    out[m] = static_cast<double>(sum);
  }
}

}  // namespace kbgrid::nufft
