#include "errors.h"

#include <pybind11/numpy.h>

#include <string>

#include "spans.h"

namespace kbgrid::python {

void raise_unless_ok(const Status& status) {
  if (status.ok()) return;
  if (status.code == StatusCode::out_of_memory) {
    PyErr_SetString(PyExc_MemoryError, status.what);
    throw py::error_already_set();
  }
  throw py::value_error(status.what);
}

void require_layout(const py::array& a, bool real_ok, std::uint64_t elements, const char* what) {
  if (!is_core_layout(a, real_ok))
    throw py::type_error(std::string(what) + (real_ok ? " must be a C-contiguous native-order complex128 or float64 array"
                                                      : " must be a C-contiguous native-order complex128 array"));
  if (static_cast<std::uint64_t>(a.size()) != elements)
    throw py::value_error(std::string(what) + " holds " + std::to_string(a.size()) +
                          " values where " + std::to_string(elements) + " are needed");
}

}  // namespace kbgrid::python
