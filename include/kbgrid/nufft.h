#pragma once

#include <complex>
#include <cstdint>

#include "kbgrid/status.h"

namespace kbgrid {

namespace nufft {
struct PlanState;
struct NormalState;
}  // namespace nufft

// Voxels of the image along each axis.
struct ImageSize {
  std::int32_t nx = 0, ny = 0, nz = 0;
};

struct NufftOptions {
  // Requested relative l2 error of adjoint and forward against the exact
  // sums, from 1e-12 to 1e-1. It picks the kernel: down to 1e-4 a grid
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

// A non-uniform FFT plan for one trajectory of M samples and one image size.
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
// M values in the order of the coordinates; both std::complex<double>.
//
// Calls are const and keep their scratch to themselves, so one plan may
// serve several threads at once. Nothing throws; failures come back as a
// Status with the outputs untouched. Inputs are only read; inputs and
// outputs must not overlap.
class Nufft {
 public:
  Nufft() noexcept;  // an empty plan: every call reports invalid_argument
  ~Nufft();
  Nufft(Nufft&& other) noexcept;
  Nufft& operator=(Nufft&& other) noexcept;
  Nufft(const Nufft&) = delete;
  Nufft& operator=(const Nufft&) = delete;

  // Builds the plan into `plan` (replacing what it held). coords (3 x count,
  // all finite) is only read and need not outlive the call.
  [[nodiscard]] static Status create(const ImageSize& size, const double* coords, std::uint64_t count,
                                     const NufftOptions& options, Nufft& plan);

  [[nodiscard]] Status adjoint(const std::complex<double>* samples, std::complex<double>* image) const;
  [[nodiscard]] Status forward(const std::complex<double>* image, std::complex<double>* samples) const;
  // `coils` sets one after another (M samples or nx * ny * nz voxels each):
  // set c gives exactly what the single call gives for it.
  [[nodiscard]] Status adjoint_batch(const std::complex<double>* samples, std::complex<double>* images,
                                     std::uint64_t coils) const;
  [[nodiscard]] Status forward_batch(const std::complex<double>* images, std::complex<double>* samples,
                                     std::uint64_t coils) const;

  bool empty() const { return state_ == nullptr; }
  std::uint64_t sample_count() const;
  ImageSize image_size() const;
  ImageSize grid_size() const;  // the oversampled grid
  int width() const;
  double beta() const;
  double tolerance() const;  // as asked (0 for an explicit kernel)
  int threads() const;

 private:
  friend struct nufft::NormalState;
  nufft::PlanState* state_ = nullptr;
};

// The normal operator A'WA of a plan (A = forward, W = diagonal sample
// weights, 1 when none are given), image -> image, through a Toeplitz
// embedding: its point-spread kernel is computed once, on a grid of twice
// the image size, and every application costs two FFTs of that grid.
// Agrees with adjoint(W forward(x)) to the plan's tolerance. The kernel's
// transform is kept in single precision for plans of a tolerance of 1e-5 or
// coarser (its rounding stays below 1 per cent of the tolerance), in double
// otherwise. Calls are const
// and thread-safe, as Nufft's.
class NufftNormal {
 public:
  NufftNormal() noexcept;
  ~NufftNormal();
  NufftNormal(NufftNormal&& other) noexcept;
  NufftNormal& operator=(NufftNormal&& other) noexcept;
  NufftNormal(const NufftNormal&) = delete;
  NufftNormal& operator=(const NufftNormal&) = delete;

  // weights: M real values in the plan's sample order, or null for all 1.
  [[nodiscard]] static Status create(const Nufft& plan, const double* weights, NufftNormal& normal);

  [[nodiscard]] Status apply(const std::complex<double>* image, std::complex<double>* out) const;
  [[nodiscard]] Status apply_batch(const std::complex<double>* images, std::complex<double>* out,
                                   std::uint64_t coils) const;

  bool empty() const { return state_ == nullptr; }
  ImageSize image_size() const;

 private:
  nufft::NormalState* state_ = nullptr;
};

}  // namespace kbgrid
