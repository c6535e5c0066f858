/*
 * Gives Python the core's roll-off correction and two roll-off queries. A correction checks sizes
 * and arrays under the GIL, runs the core without it, writing into the caller's array, and turns a
 * failed status into an exception once the GIL is held again.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>

#include "bindings.h"
#include "errors.h"
#include "kbgrid/deapodize.h"
#include "spans.h"

namespace kbgrid::python {

namespace py = pybind11;
namespace {

// One nx*ny*nz volume (x fastest) into `out`, the GIL released.
void deapodize_volume(const py::array& image, py::array& out, std::array<std::int32_t, 3> shape,
                      double width, double beta, int threads) {
  const GridSize size{shape[0], shape[1], shape[2]};
  // Precedes cell_count, so no negative size reaches the count that both arrays must match: shape
  // (4, 3, 2) asks for 24 values in each.
  if (size.nx < 0 || size.ny < 0 || size.nz < 0) throw py::value_error("a grid size is negative");
  require_layout(image, true, cell_count(size), "image");
  require_layout(out, false, cell_count(size), "out");
  const ConstComplexSpan in = const_span(image);
  const ComplexSpan o = span(out);
  DeapodizeOptions options;
  options.threads = threads;
  // Declared outside the block below, because raising from it needs the GIL back.
  Status st;
  {
    py::gil_scoped_release release;
    st = deapodize(in, o, size, Kernel{width, beta}, options);
  }
  raise_unless_ok(st);
}

}  // namespace

void bind_deapodize(py::module_& m) {
  m.def("deapodize", &deapodize_volume, py::arg("image"), py::arg("out"), py::arg("shape"),
        py::arg("width"), py::arg("beta"), py::arg("threads"));
  m.def(
      "rolloff_scale",
      [](std::array<std::int32_t, 3> shape, double width, double beta) {
        return rolloff_scale(GridSize{shape[0], shape[1], shape[2]}, Kernel{width, beta});
      },
      py::arg("shape"), py::arg("width"), py::arg("beta"));
  m.def(
      "rolloff_profile",
      [](std::int32_t n, double width, double beta) {
        // A negative n yields an empty array, though the core still gets n itself.
        py::array_t<double> p(n > 0 ? n : 0);
        rolloff_profile(p.mutable_data(), n, width, beta);
        return p;
      },
      py::arg("n"), py::arg("width"), py::arg("beta"));
}

}  // namespace kbgrid::python
