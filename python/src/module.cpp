// kbgrid._core: the C++ core for the kbgrid package. The Python layer
// (kbgrid/*.py) checks and converts the arguments; these functions take
// arrays in the core's layout only, and release the GIL while the core runs.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_core, m) {
  m.doc() = "The kbgrid C++ core; use the kbgrid package instead.";
  kbgrid::python::bind_gridder(m);
  kbgrid::python::bind_deapodize(m);
  kbgrid::python::bind_parameters(m);
  kbgrid::python::bind_nufft(m);
}
