#pragma once

#include <complex>
#include <cstddef>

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

// A read-only run of complex values in any of the layouts callers hold:
// element k is (re[k * stride], im[k * stride]), or (re[k * stride], 0) when
// im is null (real data). Real data give the same bits as complex data with a
// zero imaginary part.
struct ConstComplexSpan {
  const double* re = nullptr;
  const double* im = nullptr;
  std::ptrdiff_t stride = 1;

  static ConstComplexSpan planes(const double* re, const double* im) { return {re, im, 1}; }
  static ConstComplexSpan planes(ConstSplitComplex c) { return {c.re, c.im, 1}; }
  static ConstComplexSpan interleaved(const std::complex<double>* data) {
    // std::complex<double> is laid out as double[2] (real, imaginary).
    const double* d = reinterpret_cast<const double*>(data);
    return {d, d + 1, 2};
  }
  static ConstComplexSpan real(const double* re) { return {re, nullptr, 1}; }

  // The span that starts `elements` values further on (the next coil).
  ConstComplexSpan advanced(std::ptrdiff_t elements) const {
    return {re + elements * stride, im ? im + elements * stride : nullptr, stride};
  }
};

// A writable run of complex values, separate planes or interleaved.
struct ComplexSpan {
  double* re = nullptr;
  double* im = nullptr;
  std::ptrdiff_t stride = 1;

  static ComplexSpan planes(double* re, double* im) { return {re, im, 1}; }
  static ComplexSpan planes(SplitComplex c) { return {c.re, c.im, 1}; }
  static ComplexSpan interleaved(std::complex<double>* data) {
    double* d = reinterpret_cast<double*>(data);
    return {d, d + 1, 2};
  }

  ComplexSpan advanced(std::ptrdiff_t elements) const {
    return {re + elements * stride, im + elements * stride, stride};
  }
  operator ConstComplexSpan() const { return {re, im, stride}; }
};

}  // namespace kbgrid
