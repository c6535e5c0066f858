/*
 * Turns failed core statuses and unsuitable arrays into Python exceptions, so that bindings can
 * check before and after a core call.
 */
#include "errors.h"

#include <pybind11/numpy.h>

#include <string>

#include "spans.h"

namespace kbgrid::python {

void raise_unless_ok(const Status& status) {
  if (status.ok()) return;
  if (status.code == StatusCode::out_of_memory) {
    // Set first, since error_already_set takes over the pending Python error.
    PyErr_SetString(PyExc_MemoryError, status.what);
    throw py::error_already_set();
  }
  throw py::value_error(status.what);
}

template <typename Real>
void require_layout(const py::array& a, bool real_ok, std::uint64_t elements, const char* what) {
  const bool single = sizeof(Real) == sizeof(float);
  // Layout comes before count, so a wrong type raises TypeError even when the size is wrong too.
  if (!is_core_layout<Real>(a, real_ok))
    throw py::type_error(std::string(what) + " must be a C-contiguous native-order " +
                         (single ? "complex64" : "complex128") +
                         (real_ok ? (single ? " or float32 array" : " or float64 array") : " array"));
  if (static_cast<std::uint64_t>(a.size()) != elements)
    throw py::value_error(std::string(what) + " holds " + std::to_string(a.size()) +
                          " values where " + std::to_string(elements) + " are needed");
}

// The template's body is visible only here, so another Real needs its own line.
template void require_layout<double>(const py::array&, bool, std::uint64_t, const char*);
template void require_layout<float>(const py::array&, bool, std::uint64_t, const char*);

}  // namespace kbgrid::python
