#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kbgrid {

// Complex data as two planes of doubles, the way hosts with separate complex
// storage hand out arrays: element k is (re[k], im[k]).
struct SplitComplex {
  double* re;
  double* im;
};

// Read-only counterpart, for inputs that are never written.
struct ConstSplitComplex {
  const double* re;
  const double* im;
};

// The same in single precision.
struct SplitComplexF {
  float* re;
  float* im;
};

struct ConstSplitComplexF {
  const float* re;
  const float* im;
};

// A run of size() complex values in any of the layouts callers hold: element
// k < size() is (re[k * stride], im[k * stride]), or (re[k * stride], 0) when
// im is null (real data, for inputs only). Real data give the same bits as
// complex data with a zero imaginary part. A view is a window onto memory the
// caller owns; every call checks the view's size against what it reads or
// writes (a longer view is fine: its first values are used).
//
// Value is `const double` for inputs (ConstComplexSpan) and `double` for
// outputs (ComplexSpan, of which both planes are written); a writable view
// converts to a read-only one. `const float` and `float` are the single
// precision views (ConstComplexSpanF, ComplexSpanF), with the same rules.
template <typename Value>
class BasicComplexSpan {
  using Real = std::remove_const_t<Value>;
  static_assert(std::is_same_v<Real, double> || std::is_same_v<Real, float>, "views hold doubles or floats");
  using MutableSplit = std::conditional_t<std::is_same_v<Real, double>, SplitComplex, SplitComplexF>;
  using ConstSplit = std::conditional_t<std::is_same_v<Real, double>, ConstSplitComplex, ConstSplitComplexF>;
  using Split = std::conditional_t<std::is_const_v<Value>, ConstSplit, MutableSplit>;
  using Interleaved = std::conditional_t<std::is_const_v<Value>, const std::complex<Real>, std::complex<Real>>;

 public:
  using value_type = Value;

  BasicComplexSpan() = default;  // no values

  // A writable view read as a read-only one.
  template <typename Other, typename = std::enable_if_t<std::is_const_v<Value> && !std::is_const_v<Other> &&
                                                        std::is_same_v<Other, Real>>>
  BasicComplexSpan(const BasicComplexSpan<Other>& other)
      : re_(other.re()), im_(other.im()), stride_(other.stride()), count_(other.size()) {}

  static BasicComplexSpan planes(Value* re, Value* im, std::uint64_t count) { return {re, im, 1, count}; }
  static BasicComplexSpan planes(Split c, std::uint64_t count) { return {c.re, c.im, 1, count}; }
  static BasicComplexSpan interleaved(Interleaved* data, std::uint64_t count) {
    // std::complex<T> is laid out as T[2] (real, imaginary).
    Value* d = reinterpret_cast<Value*>(data);
    return {d, d ? d + 1 : nullptr, 2, count};
  }
  static BasicComplexSpan real(Value* re, std::uint64_t count) { return {re, nullptr, 1, count}; }
  // Any other layout: element k at (re[k * stride], im[k * stride]).
  static BasicComplexSpan strided(Value* re, Value* im, std::ptrdiff_t stride, std::uint64_t count) {
    return {re, im, stride, count};
  }

  Value* re() const { return re_; }
  Value* im() const { return im_; }  // null for real data
  std::ptrdiff_t stride() const { return stride_; }
  std::uint64_t size() const { return count_; }

  // The `count` values from element `first` on (fewer where the view ends
  // sooner: a slice never reaches past its view).
  BasicComplexSpan slice(std::uint64_t first, std::uint64_t count) const {
    if (first > count_) first = count_;
    if (count > count_ - first) count = count_ - first;
    const auto at = static_cast<std::ptrdiff_t>(first) * stride_;
    return {re_ ? re_ + at : nullptr, im_ ? im_ + at : nullptr, stride_, count};
  }
  // The values from element `first` on (the next coil).
  BasicComplexSpan advanced(std::uint64_t first) const { return slice(first, count_); }

 private:
  BasicComplexSpan(Value* re, Value* im, std::ptrdiff_t stride, std::uint64_t count)
      : re_(re), im_(im), stride_(stride), count_(count) {}

  Value* re_ = nullptr;
  Value* im_ = nullptr;
  std::ptrdiff_t stride_ = 1;
  std::uint64_t count_ = 0;
};

using ConstComplexSpan = BasicComplexSpan<const double>;
using ComplexSpan = BasicComplexSpan<double>;
using ConstComplexSpanF = BasicComplexSpan<const float>;
using ComplexSpanF = BasicComplexSpan<float>;

}  // namespace kbgrid
