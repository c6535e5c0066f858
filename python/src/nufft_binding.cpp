#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <complex>
#include <cstdint>
#include <memory>

#include "bindings.h"
#include "errors.h"
#include "kbgrid/nufft.h"

namespace kbgrid::python {

namespace py = pybind11;
namespace {

using cplx = std::complex<double>;

// The C-contiguous complex128 data of an array checked by require_layout.
const cplx* read_of(const py::array& a) { return static_cast<const cplx*>(a.data()); }
cplx* write_of(py::array& a) { return static_cast<cplx*>(a.mutable_data()); }

std::uint64_t voxels(const ImageSize& s) {
  return static_cast<std::uint64_t>(s.nx) * static_cast<std::uint64_t>(s.ny) *
         static_cast<std::uint64_t>(s.nz);
}

// A Nufft with the GIL released in every call that runs the core. The
// arrays' references are held by the caller's frame for the whole call.
class NufftPlan {
 public:
  NufftPlan(std::array<std::int32_t, 3> shape, const py::array& coords, const NufftOptions& options) {
    if (!(coords.flags() & py::array::c_style) || coords.dtype().kind() != 'f' ||
        coords.dtype().itemsize() != 8 || coords.ndim() != 2 || coords.shape(1) != 3)
      throw py::type_error("coords must be a C-contiguous (M, 3) float64 array");
    const ImageSize size{shape[0], shape[1], shape[2]};
    const double* data = static_cast<const double*>(coords.data());
    const auto count = static_cast<std::uint64_t>(coords.shape(0));
    Status st;
    {
      py::gil_scoped_release release;
      st = Nufft::create(size, data, count, options, plan_);
    }
    raise_unless_ok(st);
  }

  // `sets` sample vectors (M values each, one after another) into `sets`
  // images (x fastest), and back.
  void adjoint(const py::array& samples, py::array& out, std::uint64_t sets) const {
    require_layout(samples, false, sets * plan_.sample_count(), "samples");
    require_layout(out, false, sets * voxels(plan_.image_size()), "out");
    // The pointers are taken while the GIL is held: reading an array's flags
    // is a Python call.
    const auto* in = read_of(samples);
    auto* to = write_of(out);
    run([&] { return plan_.adjoint_batch(in, to, sets); });
  }

  void forward(const py::array& images, py::array& out, std::uint64_t sets) const {
    require_layout(images, false, sets * voxels(plan_.image_size()), "image");
    require_layout(out, false, sets * plan_.sample_count(), "out");
    const auto* in = read_of(images);
    auto* to = write_of(out);
    run([&] { return plan_.forward_batch(in, to, sets); });
  }

  const Nufft& plan() const { return plan_; }

  std::array<std::int32_t, 3> grid_shape() const {
    const ImageSize g = plan_.grid_size();
    return {g.nx, g.ny, g.nz};
  }

 private:
  template <class Call>
  static void run(Call call) {
    Status st;
    {
      py::gil_scoped_release release;
      st = call();
    }
    raise_unless_ok(st);
  }
  Nufft plan_;
};

// The normal operator of a plan for one set of sample weights. It keeps no
// reference to the plan: its kernel is complete once made.
class NormalPlan {
 public:
  NormalPlan(const NufftPlan& plan, const py::object& weights) {
    const double* w = nullptr;
    py::array held;
    if (!weights.is_none()) {
      held = py::array::ensure(weights);
      if (!held || !(held.flags() & py::array::c_style) || held.dtype().kind() != 'f' ||
          held.dtype().itemsize() != 8)
        throw py::type_error("weights must be a C-contiguous float64 array");
      if (static_cast<std::uint64_t>(held.size()) != plan.plan().sample_count())
        throw py::value_error("weights must hold one value per sample");
      w = static_cast<const double*>(held.data());
    }
    Status st;
    {
      py::gil_scoped_release release;
      st = NufftNormal::create(plan.plan(), w, normal_);
    }
    raise_unless_ok(st);
  }

  void apply(const py::array& images, py::array& out, std::uint64_t sets) const {
    const std::uint64_t n = voxels(normal_.image_size());
    require_layout(images, false, sets * n, "image");
    require_layout(out, false, sets * n, "out");
    const auto* in = read_of(images);
    auto* to = write_of(out);
    Status st;
    {
      py::gil_scoped_release release;
      st = normal_.apply_batch(in, to, sets);
    }
    raise_unless_ok(st);
  }

 private:
  NufftNormal normal_;
};

}  // namespace

void bind_nufft(py::module_& m) {
  py::class_<NufftPlan>(m, "NufftPlan")
      .def(py::init([](std::array<std::int32_t, 3> shape, const py::array& coords, double tolerance,
                       int width, double beta, double oversampling, int threads, int sign) {
             NufftOptions o;
             o.tolerance = tolerance;
             o.width = width;
             o.beta = beta;
             o.oversampling = oversampling;
             o.threads = threads;
             o.sign = sign;
             return std::make_unique<NufftPlan>(shape, coords, o);
           }),
           py::arg("shape"), py::arg("coords"), py::arg("tolerance"), py::arg("width"),
           py::arg("beta"), py::arg("oversampling"), py::arg("threads"), py::arg("sign"))
      .def("adjoint", &NufftPlan::adjoint, py::arg("samples"), py::arg("out"), py::arg("sets"))
      .def("forward", &NufftPlan::forward, py::arg("images"), py::arg("out"), py::arg("sets"))
      .def_property_readonly("grid_shape", &NufftPlan::grid_shape)
      .def_property_readonly("width", [](const NufftPlan& p) { return p.plan().width(); })
      .def_property_readonly("beta", [](const NufftPlan& p) { return p.plan().beta(); })
      .def_property_readonly("sample_count", [](const NufftPlan& p) { return p.plan().sample_count(); });
  py::class_<NormalPlan>(m, "NormalPlan")
      .def(py::init<const NufftPlan&, const py::object&>(), py::arg("plan"), py::arg("weights"))
      .def("apply", &NormalPlan::apply, py::arg("images"), py::arg("out"), py::arg("sets"));
}

}  // namespace kbgrid::python
