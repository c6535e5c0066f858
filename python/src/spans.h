#pragma once

// The core's views of NumPy arrays. Every array handed to the core goes
// through these two functions, so a change in how the core's views are made
// is a change here only.

#include <pybind11/numpy.h>

#include <complex>
#include <cstdint>

#include "kbgrid/complex.h"

namespace kbgrid::python {

namespace py = pybind11;

// True for a C-contiguous array of native-order complex128 or, where
// `real_ok`, float64.
bool is_core_layout(const py::array& a, bool real_ok);

// The read-only view of a C-contiguous complex128 or float64 array: element
// k of the flattened array (real arrays read with a zero imaginary part).
// The array must stay alive and unchanged while the view is used.
inline ConstComplexSpan const_span(const py::array& a) {
  if (a.dtype().kind() == 'c')
    return ConstComplexSpan::interleaved(static_cast<const std::complex<double>*>(a.data()),
                                         static_cast<std::uint64_t>(a.size()));
  return ConstComplexSpan::real(static_cast<const double*>(a.data()), static_cast<std::uint64_t>(a.size()));
}

// The writable view of a C-contiguous complex128 array.
inline ComplexSpan span(py::array& a) {
  return ComplexSpan::interleaved(static_cast<std::complex<double>*>(a.mutable_data()),
                                  static_cast<std::uint64_t>(a.size()));
}

}  // namespace kbgrid::python
