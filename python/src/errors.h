#pragma once

// Statuses of the core as Python exceptions carrying the core's sentence.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "kbgrid/status.h"

namespace kbgrid::python {

// Raises ValueError (invalid_argument) or MemoryError (out_of_memory) unless
// the status is ok. Call with the GIL held.
void raise_unless_ok(const Status& status);

// Raises TypeError unless `a` is a C-contiguous complex128 array (or float64
// where real_ok) of exactly `elements` values; `what` names it. With Real =
// float: complex64 (or float32).
template <typename Real = double>
void require_layout(const pybind11::array& a, bool real_ok, std::uint64_t elements, const char* what);

}  // namespace kbgrid::python
