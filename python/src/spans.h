#pragma once

// The core's views of NumPy arrays. Every array handed to the core goes
// through these functions, so a change in how the core's views are made is a
// change here only.

#include <pybind11/numpy.h>

#include <complex>
#include <cstdint>

#include "kbgrid/complex.h"

namespace kbgrid::python {

namespace py = pybind11;

// True for a C-contiguous array of native-order complex Real values
// (complex128 for double, complex64 for float) or, where `real_ok`, of Real
// values (float64, float32).
template <typename Real = double>
bool is_core_layout(const py::array& a, bool real_ok);

// The read-only view of such an array: element k of the flattened array
// (real arrays read with a zero imaginary part). The array must stay alive
// and unchanged while the view is used.
template <typename Real = double>
inline BasicComplexSpan<const Real> const_span(const py::array& a) {
  using Span = BasicComplexSpan<const Real>;
  if (a.dtype().kind() == 'c')
    return Span::interleaved(static_cast<const std::complex<Real>*>(a.data()), static_cast<std::uint64_t>(a.size()));
  return Span::real(static_cast<const Real*>(a.data()), static_cast<std::uint64_t>(a.size()));
}

// The writable view of a C-contiguous complex array of the precision.
template <typename Real = double>
inline BasicComplexSpan<Real> span(py::array& a) {
  return BasicComplexSpan<Real>::interleaved(static_cast<std::complex<Real>*>(a.mutable_data()),
                                             static_cast<std::uint64_t>(a.size()));
}

}  // namespace kbgrid::python
