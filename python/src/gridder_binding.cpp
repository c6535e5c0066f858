#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "bindings.h"
#include "errors.h"
#include "host/usage_checks.h"
#include "kbgrid/gridder.h"
#include "spans.h"

namespace kbgrid::python {

namespace py = pybind11;
namespace {

// A Gridder (double, or float for Real = float: coordinates float32, values
// complex64) with the GIL released in every call that runs the core. The
// arrays' references are held by the caller's frame for the whole call.
// Calls share the plan; set_points has it alone, taking its lock only once
// the GIL is released, so a call that holds the plan can always finish.
template <typename Real>
class Plan {
 public:
  Plan(std::array<std::int32_t, 3> shape, std::array<double, 3> extent, const py::array& coords,
       Kernel kernel, int threads, Boundary boundary) {
    std::uint64_t count = 0;
    const Real* data = positions(coords, count);
    const GridGeometry geometry{shape[0], shape[1], shape[2], extent[0], extent[1], extent[2]};
    GridderOptions options;
    options.threads = threads;
    options.boundary = boundary;
    Status st;
    {
      py::gil_scoped_release release;
      st = BasicGridder<Real>::create(geometry, kernel, data, count, options, gridder_);
    }
    raise_unless_ok(st);
  }

  // New positions on the plan, in its memory (BasicGridder::set_points).
  void set_points(const py::array& coords) {
    std::uint64_t count = 0;
    const Real* data = positions(coords, count);
    Status st;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::shared_mutex> alone(use_);
      st = gridder_.set_points(data, count);
    }
    raise_unless_ok(st);
  }

  bool empty() const {
    std::shared_lock<std::shared_mutex> shared(use_);
    return gridder_.empty();
  }
  std::uint64_t cells() const {
    std::shared_lock<std::shared_mutex> shared(use_);
    return cell_count(gridder_.geometry().size());
  }
  std::uint64_t samples() const { return samples_count(); }

  // `sets` sample vectors (M values each, one after another) into `out`,
  // sets grids of nx*ny*nz cells, x fastest.
  void spread(const py::array& samples, py::array& out, std::uint64_t sets, bool normalise) const {
    require_layout<Real>(samples, true, sets * samples_count(), "samples");
    require_layout<Real>(out, false, sets * cells(), "out");
    const auto in = const_span<Real>(samples);
    const auto grid = span<Real>(out);
    const Normalisation n = normalise ? Normalisation::by_weight : Normalisation::none;
    Status st;
    {
      py::gil_scoped_release release;
      std::shared_lock<std::shared_mutex> shared(use_);
      st = gridder_.spread_batch(in, grid, sets, n);
    }
    raise_unless_ok(st);
  }

  void interpolate(const py::array& grids, py::array& out, std::uint64_t sets) const {
    require_layout<Real>(grids, true, sets * cells(), "grid");
    require_layout<Real>(out, false, sets * samples_count(), "out");
    const auto in = const_span<Real>(grids);
    const auto samples = span<Real>(out);
    Status st;
    {
      py::gil_scoped_release release;
      std::shared_lock<std::shared_mutex> shared(use_);
      st = gridder_.interpolate_batch(in, samples, sets);
    }
    raise_unless_ok(st);
  }

  std::uint64_t samples_reaching_grid() const {
    std::shared_lock<std::shared_mutex> shared(use_);
    return gridder_.samples_reaching_grid();
  }

  // The plan's own counts of where its samples meet the grid.
  py::dict reach() const {
    SampleReach r;
    {
      std::shared_lock<std::shared_mutex> shared(use_);
      r = gridder_.reach();
    }
    py::dict out;
    out["on_grid"] = r.on_grid;
    out["cut_at_face"] = r.cut_at_face;
    out["cut_off_entirely"] = r.cut_off_entirely;
    out["non_finite"] = r.non_finite;
    return out;
  }

 private:
  // The positions of a C-contiguous 3 x count array of the plan's real type.
  static const Real* positions(const py::array& coords, std::uint64_t& count) {
    count = static_cast<std::uint64_t>(coords.size() / 3);
    require_layout<Real>(coords, true, 3 * count, "coords");
    if (coords.dtype().kind() != 'f')
      throw py::type_error(sizeof(Real) == sizeof(float) ? "coords must be a float32 array"
                                                         : "coords must be a float64 array");
    return static_cast<const Real*>(coords.data());
  }
  std::uint64_t samples_count() const {
    std::shared_lock<std::shared_mutex> shared(use_);
    return gridder_.sample_count();
  }
  BasicGridder<Real> gridder_;
  mutable std::shared_mutex use_;
};

template <typename Real>
void bind_plan(py::module_& m, const char* name) {
  using P = Plan<Real>;
  py::class_<P>(m, name)
      .def(py::init([](std::array<std::int32_t, 3> shape, std::array<double, 3> extent,
                       const py::array& coords, double width, double beta, int threads,
                       const std::string& boundary) {
             if (boundary != "cut" && boundary != "periodic")
               throw py::value_error("boundary must be \"cut\" or \"periodic\"");
             return std::make_unique<P>(shape, extent, coords, Kernel{width, beta}, threads,
                                        boundary == "periodic" ? Boundary::periodic : Boundary::cut);
           }),
           py::arg("shape"), py::arg("extent"), py::arg("coords"), py::arg("width"), py::arg("beta"),
           py::arg("threads"), py::arg("boundary"))
      .def("spread", &P::spread, py::arg("samples"), py::arg("out"), py::arg("sets"),
           py::arg("normalise"))
      .def("interpolate", &P::interpolate, py::arg("grids"), py::arg("out"), py::arg("sets"))
      .def("set_points", &P::set_points, py::arg("coords"))
      .def_property_readonly("empty", &P::empty)
      .def_property_readonly("sample_count", &P::samples)
      .def_property_readonly("samples_reaching_grid", &P::samples_reaching_grid)
      .def("reach", &P::reach);
}

}  // namespace

void bind_gridder(py::module_& m) {
  bind_plan<double>(m, "Plan");
  bind_plan<float>(m, "PlanF");
  // NaN or Inf among the values of a C-contiguous complex128 or float64
  // array (either part), counted on `threads` workers: the plug-ins' count.
  m.def(
      "count_non_finite",
      [](const py::array& values, int threads) {
        require_layout(values, true, static_cast<std::uint64_t>(values.size()), "values");
        const ConstComplexSpan v = const_span(values);
        py::gil_scoped_release release;
        return host::count_non_finite(v, static_cast<std::uint64_t>(values.size()), threads);
      },
      py::arg("values"), py::arg("threads"));
}

}  // namespace kbgrid::python
