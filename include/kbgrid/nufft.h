#pragma once

#include <complex>
#include <cstdint>
#include <type_traits>

#include "kbgrid/status.h"

namespace kbgrid {

namespace nufft {
template <typename Real>
struct PlanState;
template <typename Real>
struct NormalState;
}  // namespace nufft

// Voxels of the image along each axis.
struct ImageSize {
  std::int32_t nx = 0, ny = 0, nz = 0;
};

struct NufftOptions {
  // Requested relative l2 error of adjoint and forward against the exact
  // sums, from 1e-12 (1e-5 for a float plan) to 1e-1. It picks the kernel: down to 1e-4 a grid
  // oversampled 1.5 times and 4 to 6 cells of width, below that a grid
  // oversampled twice and about ceil(-log10(tolerance)) + 1 cells (the
  // narrowest width measured to reach the tolerance; docs/nufft.md).
  double tolerance = 1e-6;
  // An explicit kernel instead: width in cells (2 .. 16; 0 = from the
  // tolerance), its shape beta (0 = the usual one for the width and the
  // oversampling) and the oversampling of the grid (1.25 .. 3; 0 = 2).
  // With a width given, the tolerance is not used and nothing is promised.
  int width = 0;
  double beta = 0.0;
  double oversampling = 0.0;
  // Worker threads per call: 1 runs on the calling thread, 0 uses every CPU
  // the process may run on. Results are the same bits for any count.
  int threads = 1;
  // Sign of the adjoint's exponent: +1 or -1 (forward has the other).
  int sign = +1;
};

// A non-uniform FFT plan for one trajectory of M samples and one image size,
// in double (Nufft) or in single precision (NufftF): Real is the type of the
// coordinates, and std::complex<Real> that of the samples and the images.
//
// Sample p lies at k_p = (coords[3p], coords[3p + 1], coords[3p + 2]) in
// cycles per field of view: along an axis of n voxels, -n/2 .. n/2 spans the
// Nyquist range, and positions beyond wrap periodically (k and k + n are the
// same sample). Voxel j (0-based) of an n-voxel axis sits at
// x_j = (j - floor(n/2)) / n, the plain FFT's centring. With s = sign,
//
//   adjoint:  f_j = sum_p c_p exp(+s 2 pi i k_p . x_j)     (samples -> image)
//   forward:  c_p = sum_j f_j exp(-s 2 pi i k_p . x_j)     (image -> samples)
//
// each to the plan's tolerance in relative l2 norm; forward is the adjoint
// of adjoint to rounding. Images are nx * ny * nz values, x fastest; samples
// M values in the order of the coordinates.
//
// Single precision (NufftF). The sums are the same; what is done in float:
//  - the kernel: its piecewise polynomial coefficients (fitted in long
//    double, as for double) rounded to float and evaluated by Horner's rule
//    in float, 8 lanes to an AVX2 vector where the processor has AVX2;
//  - spreading and interpolation: every product and every sum in float, in
//    the same fixed order as the double plan's;
//  - the line FFTs (FFTW's single-precision library) and the deapodizing
//    correction (computed in double, rounded to float).
// The grid coordinate of each position, the first cell it reaches and its
// fraction are formed in double from the float coordinate, so a position
// keeps sub-cell accuracy on any grid; the fraction is then kept in float.
// As in double, the bits do not depend on the thread count.
//
// Tolerance of a float plan: 1e-5 to 1e-1 (float rounding, about 6e-8 a
// step, leaves no room below 1e-5); a smaller one is refused with
// invalid_argument, and so is the default 1e-6 of NufftOptions. The kernel
// is chosen as for double. Relative l2 error of adjoint and forward against
// the exact sums in long double, measured on a 20 x 16 x 13 image (400
// random samples, some wrapping): 2.6e-3 at 1e-2, 4.1e-4 at 1e-3, 6.2e-5 at
// 1e-4, 7.7e-6 at 1e-5 (8.4e-6 on 32 x 30 x 28), the double plan's figures
// to within 1e-8: the kernel's error dominates. The plan's own float
// rounding stays small on large grids too: on 2,048,000 radial samples the
// float adjoint and forward lie 4.5e-7 and 1.4e-7 (128^3), 3.5e-7 and
// 1.3e-7 (256^3) from a double plan of the same float data. (Data first
// held in double and rounded to float move further, by the rounding of the
// positions: 1.8e-6 and 7.4e-6 for that adjoint; docs/nufft.md.)
// tests/test_nufft_float.cpp holds 1e-2 .. 1e-5.
//
// Calls are const and keep their scratch to themselves, so one plan may
// serve several threads at once. Nothing throws; failures come back as a
// Status with the outputs untouched. Inputs are only read; inputs and
// outputs must not overlap.
template <typename Real>
class BasicNufft {
  static_assert(std::is_same<Real, double>::value || std::is_same<Real, float>::value,
                "a NUFFT plan is in double or in float");

 public:
  using real_type = Real;
  using complex_type = std::complex<Real>;

  BasicNufft() noexcept;  // an empty plan: every call reports invalid_argument
  ~BasicNufft();
  BasicNufft(BasicNufft&& other) noexcept;
  BasicNufft& operator=(BasicNufft&& other) noexcept;
  BasicNufft(const BasicNufft&) = delete;
  BasicNufft& operator=(const BasicNufft&) = delete;

  // Builds the plan into `plan` (replacing what it held). coords (3 x count,
  // all finite) is only read and need not outlive the call.
  [[nodiscard]] static Status create(const ImageSize& size, const Real* coords, std::uint64_t count,
                                     const NufftOptions& options, BasicNufft& plan);

  [[nodiscard]] Status adjoint(const complex_type* samples, complex_type* image) const;
  [[nodiscard]] Status forward(const complex_type* image, complex_type* samples) const;
  // `coils` sets one after another (M samples or nx * ny * nz voxels each):
  // set c gives exactly what the single call gives for it.
  [[nodiscard]] Status adjoint_batch(const complex_type* samples, complex_type* images, std::uint64_t coils) const;
  [[nodiscard]] Status forward_batch(const complex_type* images, complex_type* samples, std::uint64_t coils) const;

  bool empty() const { return state_ == nullptr; }
  std::uint64_t sample_count() const;
  ImageSize image_size() const;
  ImageSize grid_size() const;  // the oversampled grid
  int width() const;
  double beta() const;
  double tolerance() const;  // as asked (0 for an explicit kernel)
  int threads() const;

 private:
  template <typename>
  friend struct nufft::NormalState;
  nufft::PlanState<Real>* state_ = nullptr;
};

using Nufft = BasicNufft<double>;
using NufftF = BasicNufft<float>;
extern template class BasicNufft<double>;
extern template class BasicNufft<float>;

// The normal operator A'WA of a plan (A = forward, W = diagonal sample
// weights, 1 when none are given), image -> image, through a Toeplitz
// embedding: its point-spread kernel is computed once, on a grid of twice
// the image size, and every application costs two FFTs of that grid.
// Agrees with adjoint(W forward(x)) to the plan's tolerance. In the plan's
// precision: NufftNormalF works in float throughout (the kernel's spectrum,
// the FFTs, the product), its weights are float. NufftNormal keeps the
// kernel's spectrum in single precision too for plans of a tolerance of 1e-5
// or coarser (its rounding stays below 1 per cent of the tolerance), in
// double otherwise. Calls are const and thread-safe, as the plan's.
template <typename Real>
class BasicNufftNormal {
 public:
  using real_type = Real;
  using complex_type = std::complex<Real>;

  BasicNufftNormal() noexcept;
  ~BasicNufftNormal();
  BasicNufftNormal(BasicNufftNormal&& other) noexcept;
  BasicNufftNormal& operator=(BasicNufftNormal&& other) noexcept;
  BasicNufftNormal(const BasicNufftNormal&) = delete;
  BasicNufftNormal& operator=(const BasicNufftNormal&) = delete;

  // weights: M real values in the plan's sample order, or null for all 1.
  [[nodiscard]] static Status create(const BasicNufft<Real>& plan, const Real* weights, BasicNufftNormal& normal);

  [[nodiscard]] Status apply(const complex_type* image, complex_type* out) const;
  [[nodiscard]] Status apply_batch(const complex_type* images, complex_type* out, std::uint64_t coils) const;

  bool empty() const { return state_ == nullptr; }
  ImageSize image_size() const;

 private:
  nufft::NormalState<Real>* state_ = nullptr;
};

using NufftNormal = BasicNufftNormal<double>;
using NufftNormalF = BasicNufftNormal<float>;
extern template class BasicNufftNormal<double>;
extern template class BasicNufftNormal<float>;

}  // namespace kbgrid
