#pragma once

// One function per part of the module kbgrid._core; module.cpp calls them
// all. A new part (a plan of its own, say) adds a file and one line there.

#include <pybind11/pybind11.h>

namespace kbgrid::python {

void bind_gridder(pybind11::module_& m);
void bind_deapodize(pybind11::module_& m);
void bind_parameters(pybind11::module_& m);
void bind_nufft(pybind11::module_& m);

}  // namespace kbgrid::python
