#pragma once

// Interpolation of several samples side by side in vector registers, one
// sample per lane, in the plan's precision (Real: double or float). Each lane performs the operations of the one-sample loop
// in its order (cells z outermost, x innermost; w = ((fy * fx) * fz), then
// S = S + w * G from +0.0; no fused multiply-add), so every form gives the
// same bits.

#include <cstdint>

#include "gridding/detail/gridder_state.h"
#include "kbgrid/complex.h"

namespace kbgrid::detail {

enum class InterpolationForm {
  plain,   // portable C++, four samples interleaved in scalar registers
  avx2,    // four samples (eight floats) in the lanes of 256-bit registers
  avx512,  // eight samples (sixteen floats) in the lanes of 512-bit registers
};

// Runs on one axis that the vector forms take (their factors live in fixed
// room on the stack); plans with longer runs use the plain form.
inline constexpr std::int32_t kVectorMaxRun = 16;
template <typename Real>
inline constexpr int kMaxInterpolationLanes = static_cast<int>(64 / sizeof(Real));

// The widest form that the plan's tuning allows (allow_avx2, allow_avx512),
// the processor runs and the plan's run capacities fit.
InterpolationForm interpolation_form(const GridderState& s);

// Samples per group of the form: the lanes of its registers (4, or 8 for
// avx512, twice that for float); the plain form takes 4 at a time.
template <typename Real>
inline int interpolation_lanes(InterpolationForm form) {
  if (form == InterpolationForm::plain) return 4;
  return form == InterpolationForm::avx512 ? kMaxInterpolationLanes<Real> : kMaxInterpolationLanes<Real> / 2;
}

// Whether this processor runs the AVX-512 form (x86-64 builds with GCC or
// Clang carry it).
bool cpu_has_avx512();

// Interpolates the samples p[0..n) of the form's width n (interpolation_lanes),
// whose runs have the same lengths on every axis and a cell on each, from
// `grid` (any stride; a null imaginary plane reads zeros) into *re[l],
// *im[l]. Only where interpolation_form gives that form or a wider one.
template <typename Real>
void interpolate_lanes_avx2(const GridderState& s, const std::uint32_t* p, BasicComplexSpan<const Real> grid,
                            Real* const* re, Real* const* im);
template <typename Real>
void interpolate_lanes_avx512(const GridderState& s, const std::uint32_t* p, BasicComplexSpan<const Real> grid,
                              Real* const* re, Real* const* im);

// A copy of the cells of a box of a grid, in rows of its own strides:
// cell (lo[0] + x, lo[1] + y, lo[2] + z) at re[x * step_x + y * step_y +
// z * step_z], its imaginary part at the same place of im (null: a real
// grid, read as zeros). step_x is 1 (planes of real and imaginary parts) or
// 2 (pairs: im = re + 1). Every row stays readable kWindowSlack values past
// the box's last value on x, in both planes. The rows and planes lie apart
// by other than powers of two, so that a sample's rows spread over a
// cache's sets (those of a grid of 2^k cells a row share a few).
template <typename Real>
struct GridWindow {
  const Real* re;
  const Real* im;
  std::int64_t step_x, step_y, step_z;
  std::int32_t lo[3];
};
inline constexpr std::int32_t kWindowSlack = 8;

// The same sums from a window that holds every cell of the samples p[0..n).
template <typename Real>
void interpolate_lanes_avx2(const GridderState& s, const std::uint32_t* p, const GridWindow<Real>& window,
                            Real* const* re, Real* const* im);
template <typename Real>
void interpolate_lanes_avx512(const GridderState& s, const std::uint32_t* p, const GridWindow<Real>& window,
                              Real* const* re, Real* const* im);

}  // namespace kbgrid::detail
