#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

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

// A read-only run of size() complex values in any of the layouts callers
// hold: element k < size() is (re[k * stride], im[k * stride]), or
// (re[k * stride], 0) when im is null (real data). Real data give the same
// bits as complex data with a zero imaginary part. A view is only a window
// onto memory the caller owns; the calls check its size against what they
// read or write (a view may hold more values than a call uses: the first
// ones are used).
class ConstComplexSpan {
 public:
  ConstComplexSpan() = default;  // no values

  static ConstComplexSpan planes(const double* re, const double* im, std::uint64_t count) {
    return {re, im, 1, count};
  }
  static ConstComplexSpan planes(ConstSplitComplex c, std::uint64_t count) { return {c.re, c.im, 1, count}; }
  static ConstComplexSpan interleaved(const std::complex<double>* data, std::uint64_t count) {
    // std::complex<double> is laid out as double[2] (real, imaginary).
    const double* d = reinterpret_cast<const double*>(data);
    return {d, d ? d + 1 : nullptr, 2, count};
  }
  static ConstComplexSpan real(const double* re, std::uint64_t count) { return {re, nullptr, 1, count}; }
  // Any other layout: element k at (re[k * stride], im[k * stride]).
  static ConstComplexSpan strided(const double* re, const double* im, std::ptrdiff_t stride,
                                  std::uint64_t count) {
    return {re, im, stride, count};
  }

  const double* re() const { return re_; }
  const double* im() const { return im_; }  // null for real data
  std::ptrdiff_t stride() const { return stride_; }
  std::uint64_t size() const { return count_; }

  // The `count` values from element `first` on (fewer where the view ends
  // sooner: the slice never reaches past it).
  ConstComplexSpan slice(std::uint64_t first, std::uint64_t count) const {
    if (first > count_) first = count_;
    if (count > count_ - first) count = count_ - first;
    const auto at = static_cast<std::ptrdiff_t>(first) * stride_;
    return {re_ ? re_ + at : nullptr, im_ ? im_ + at : nullptr, stride_, count};
  }
  // The values from element `first` on (the next coil).
  ConstComplexSpan advanced(std::uint64_t first) const { return slice(first, count_); }

 private:
  ConstComplexSpan(const double* re, const double* im, std::ptrdiff_t stride, std::uint64_t count)
      : re_(re), im_(im), stride_(stride), count_(count) {}
  friend class ComplexSpan;

  const double* re_ = nullptr;
  const double* im_ = nullptr;
  std::ptrdiff_t stride_ = 1;
  std::uint64_t count_ = 0;
};

// A writable run of size() complex values, separate planes or interleaved;
// both planes are written.
class ComplexSpan {
 public:
  ComplexSpan() = default;  // no values

  static ComplexSpan planes(double* re, double* im, std::uint64_t count) { return {re, im, 1, count}; }
  static ComplexSpan planes(SplitComplex c, std::uint64_t count) { return {c.re, c.im, 1, count}; }
  static ComplexSpan interleaved(std::complex<double>* data, std::uint64_t count) {
    double* d = reinterpret_cast<double*>(data);
    return {d, d ? d + 1 : nullptr, 2, count};
  }
  static ComplexSpan strided(double* re, double* im, std::ptrdiff_t stride, std::uint64_t count) {
    return {re, im, stride, count};
  }

  double* re() const { return re_; }
  double* im() const { return im_; }
  std::ptrdiff_t stride() const { return stride_; }
  std::uint64_t size() const { return count_; }

  ComplexSpan slice(std::uint64_t first, std::uint64_t count) const {
    if (first > count_) first = count_;
    if (count > count_ - first) count = count_ - first;
    const auto at = static_cast<std::ptrdiff_t>(first) * stride_;
    return {re_ ? re_ + at : nullptr, im_ ? im_ + at : nullptr, stride_, count};
  }
  ComplexSpan advanced(std::uint64_t first) const { return slice(first, count_); }

  operator ConstComplexSpan() const { return {re_, im_, stride_, count_}; }

 private:
  ComplexSpan(double* re, double* im, std::ptrdiff_t stride, std::uint64_t count)
      : re_(re), im_(im), stride_(stride), count_(count) {}

  double* re_ = nullptr;
  double* im_ = nullptr;
  std::ptrdiff_t stride_ = 1;
  std::uint64_t count_ = 0;
};

}  // namespace kbgrid
