/*
 * Offers the core's parameter calculations to Python as functions on the module, plus one
 * constant. A function here repacks its arguments for the core, calls it with a local result
 * object, and hands the returned status to raise_unless_ok before that result is read. Results go
 * back as plain numbers, tuples, lists and a dict.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <utility>

#include "bindings.h"
#include "errors.h"
#include "kbgrid/parameters.h"

namespace kbgrid::python {

namespace py = pybind11;

void bind_parameters(py::module_& m) {
  m.def(
      "kaiser_bessel_beta",
      [](double width, double oversampling) {
        double beta = 0.0;
        raise_unless_ok(kaiser_bessel_beta(width, oversampling, beta));
        return beta;
      },
      py::arg("width"), py::arg("oversampling"));
  // Rows of (below, above) per axis for an (M, 3) C-contiguous float64 array.
  m.def(
      "measure_reach",
      [](const py::array& coords) {
        // The core receives a bare double pointer, so contiguous data of kind 'f' with 8-byte
        // items is required before the cast. The count passed on is the flat size over 3: a (4, 3)
        // array has 12 values, so 4 rows.
        if (!(coords.flags() & py::array::c_style) || coords.dtype().kind() != 'f' ||
            coords.dtype().itemsize() != 8)
          throw py::type_error("coords must be a C-contiguous float64 array");
        AxisReach r[3];
        raise_unless_ok(measure_reach(static_cast<const double*>(coords.data()),
                                      static_cast<std::uint64_t>(coords.size() / 3), r));
        std::array<std::pair<double, double>, 3> out;
        for (int a = 0; a < 3; ++a) out[a] = {r[a].below, r[a].above};
        return out;
      },
      py::arg("coords"));
  m.def(
      "choose_grid",
      [](std::array<std::int32_t, 3> image, std::array<std::pair<double, double>, 3> reach,
         double width, double oversampling, std::array<double, 3> voxel, std::uint64_t max_cells) {
        GridRequest request;
        // The pair order is (below, above), the order measure_reach returns, so its result can be
        // passed in unchanged.
        for (int a = 0; a < 3; ++a) {
          request.image[a] = image[a];
          request.reach[a] = {reach[a].first, reach[a].second};
          request.voxel[a] = voxel[a];
        }
        request.width = width;
        request.oversampling = oversampling;
        request.max_cells = max_cells;
        GridChoice choice;
        raise_unless_ok(choose_grid(request, choice));
        const GridGeometry& g = choice.geometry;
        py::dict out;
        out["shape"] = py::make_tuple(g.nx, g.ny, g.nz);
        out["extent"] = py::make_tuple(g.sx, g.sy, g.sz);
        out["beta"] = choice.beta;
        out["crop_start"] =
            py::make_tuple(choice.crop_start[0], choice.crop_start[1], choice.crop_start[2]);
        return out;
      },
      py::arg("image"), py::arg("reach"), py::arg("width"), py::arg("oversampling"),
      py::arg("voxel"), py::arg("max_cells"));
  m.attr("default_max_grid_cells") = kDefaultMaxGridCells;
}

}  // namespace kbgrid::python
