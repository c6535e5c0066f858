#pragma once

#include <vector>

namespace kbgrid::nufft {

constexpr int kMaxWidth = 16;

// The spreading kernel, Kaiser-Bessel: phi(z) = I0(beta sqrt(1 - z^2)) / I0(beta)
// on |z| <= 1,
// over `width` cells: a sample at fine-grid position u reaches the cells
// i0 + i, i = 0 .. width-1, with i0 = ceil(u - width/2), and the weight of
// cell i0 + i is phi(2 (i + s - width/2) / width), s = i0 - (u - width/2) in
// [0, 1). Each of the `width` pieces is a polynomial in x = 2s - 1 fitted to
// phi once per plan, evaluated by Horner's rule lane by lane (one lane per
// cell), so every caller gets the same bits.
struct PiecewiseKernel {
  int width = 0;
  double beta = 0.0;
  int degree = 0;  // of every piece
  // Lanes of the evaluation: the width rounded up to whole 256-bit vectors
  // of doubles (4, 8, 12 or 16). Lanes past the width evaluate to +0.0.
  int lanes = 0;
  // coef[k * lanes + i]: coefficient of x^(degree - k) of piece i; zero for
  // lanes i >= width.
  std::vector<double> coef;
  double fit_error = 0.0;  // largest deviation from phi found when fitting

  // weights[i] for i < lanes (those past the width are +0.0). The spreading
  // loops evaluate the same expression in the same order.
  void evaluate(double s, double* weights) const {
    const double x = 2.0 * s - 1.0;
    const double* c = coef.data();
    for (int i = 0; i < lanes; ++i) weights[i] = c[i];
    for (int k = 1; k <= degree; ++k) {
      c += lanes;
      for (int i = 0; i < lanes; ++i) weights[i] = weights[i] * x + c[i];
    }
  }
};

// Fits the pieces of phi for `width` and `beta`, raising the degree until
// the largest deviation found on a fine check grid is below `target`
// (relative to phi(0) = 1) or the degree reaches its cap. False only when
// memory runs out.
bool fit_kernel(int width, double beta, double target, PiecewiseKernel& out) noexcept;

// The continuous Fourier transform of the fitted kernel (as spread, in
// fine-grid cells) at the frequencies xi[0 .. count-1] (cycles per cell),
// by Gauss-Legendre quadrature of every polynomial piece: the factor the
// transform of a spread grid carries at mode xi * N.
void kernel_transform(const PiecewiseKernel& k, const double* xi, int count, double* out);

}  // namespace kbgrid::nufft
