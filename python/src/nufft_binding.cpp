#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>

#include "bindings.h"
#include "errors.h"
#include "kbgrid/nufft.h"

namespace kbgrid::python {

namespace py = pybind11;
namespace {

// What the Python names and error messages of a precision say.
template <typename Real>
struct Names;
template <>
struct Names<double> {
  static constexpr const char* real = "float64";
  static constexpr const char* complex = "complex128";
};
template <>
struct Names<float> {
  static constexpr const char* real = "float32";
  static constexpr const char* complex = "complex64";
};

// True when `a` is C-contiguous, in native byte order, of kind `kind` and
// items of `bytes` bytes.
bool has_layout(const py::array& a, char kind, py::ssize_t bytes) {
  if (!(a.flags() & py::array::c_style)) return false;
  const py::dtype d = a.dtype();
  return d.attr("isnative").cast<bool>() && d.kind() == kind && d.itemsize() == bytes;
}

// Raises TypeError unless `a` is C-contiguous native std::complex<Real> data
// of exactly `elements` values.
template <typename Real>
void require_complex(const py::array& a, std::uint64_t elements, const char* what) {
  if (!has_layout(a, 'c', 2 * sizeof(Real)))
    throw py::type_error(std::string(what) + " must be a C-contiguous native-order " + Names<Real>::complex +
                         " array");
  if (static_cast<std::uint64_t>(a.size()) != elements)
    throw py::value_error(std::string(what) + " holds " + std::to_string(a.size()) + " values where " +
                          std::to_string(elements) + " are needed");
}

std::uint64_t voxels(const ImageSize& s) {
  return static_cast<std::uint64_t>(s.nx) * static_cast<std::uint64_t>(s.ny) *
         static_cast<std::uint64_t>(s.nz);
}

// A plan of one precision with the GIL released in every call that runs the
// core. The arrays' references are held by the caller's frame for the whole
// call.
template <typename Real>
class NufftPlan {
 public:
  using C = std::complex<Real>;

  NufftPlan(std::array<std::int32_t, 3> shape, const py::array& coords, const NufftOptions& options) {
    if (!has_layout(coords, 'f', sizeof(Real)) || coords.ndim() != 2 || coords.shape(1) != 3)
      throw py::type_error(std::string("coords must be a C-contiguous (M, 3) ") + Names<Real>::real + " array");
    const ImageSize size{shape[0], shape[1], shape[2]};
    const Real* data = static_cast<const Real*>(coords.data());
    const auto count = static_cast<std::uint64_t>(coords.shape(0));
    Status st;
    {
      py::gil_scoped_release release;
      st = BasicNufft<Real>::create(size, data, count, options, plan_);
    }
    raise_unless_ok(st);
  }

  // `sets` sample vectors (M values each, one after another) into `sets`
  // images (x fastest), and back.
  void adjoint(const py::array& samples, py::array& out, std::uint64_t sets) const {
    require_complex<Real>(samples, sets * plan_.sample_count(), "samples");
    require_complex<Real>(out, sets * voxels(plan_.image_size()), "out");
    // The pointers are taken while the GIL is held: reading an array's flags
    // is a Python call.
    const auto* in = static_cast<const C*>(samples.data());
    auto* to = static_cast<C*>(out.mutable_data());
    run([&] { return plan_.adjoint_batch(in, to, sets); });
  }

  void forward(const py::array& images, py::array& out, std::uint64_t sets) const {
    require_complex<Real>(images, sets * voxels(plan_.image_size()), "image");
    require_complex<Real>(out, sets * plan_.sample_count(), "out");
    const auto* in = static_cast<const C*>(images.data());
    auto* to = static_cast<C*>(out.mutable_data());
    run([&] { return plan_.forward_batch(in, to, sets); });
  }

  const BasicNufft<Real>& plan() const { return plan_; }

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
  BasicNufft<Real> plan_;
};

// The normal operator of a plan for one set of sample weights (Real values).
// It keeps no reference to the plan: its kernel is complete once made.
template <typename Real>
class NormalPlan {
 public:
  using C = std::complex<Real>;

  NormalPlan(const NufftPlan<Real>& plan, const py::object& weights) {
    const Real* w = nullptr;
    py::array held;
    if (!weights.is_none()) {
      held = py::array::ensure(weights);
      if (!held || !has_layout(held, 'f', sizeof(Real)))
        throw py::type_error(std::string("weights must be a C-contiguous ") + Names<Real>::real + " array");
      if (static_cast<std::uint64_t>(held.size()) != plan.plan().sample_count())
        throw py::value_error("weights must hold one value per sample");
      w = static_cast<const Real*>(held.data());
    }
    Status st;
    {
      py::gil_scoped_release release;
      st = BasicNufftNormal<Real>::create(plan.plan(), w, normal_);
    }
    raise_unless_ok(st);
  }

  void apply(const py::array& images, py::array& out, std::uint64_t sets) const {
    const std::uint64_t n = voxels(normal_.image_size());
    require_complex<Real>(images, sets * n, "image");
    require_complex<Real>(out, sets * n, "out");
    const auto* in = static_cast<const C*>(images.data());
    auto* to = static_cast<C*>(out.mutable_data());
    Status st;
    {
      py::gil_scoped_release release;
      st = normal_.apply_batch(in, to, sets);
    }
    raise_unless_ok(st);
  }

 private:
  BasicNufftNormal<Real> normal_;
};

template <typename Real>
void bind_precision(py::module_& m, const char* plan_name, const char* normal_name) {
  using Plan = NufftPlan<Real>;
  py::class_<Plan>(m, plan_name)
      .def(py::init([](std::array<std::int32_t, 3> shape, const py::array& coords, double tolerance,
                       int width, double beta, double oversampling, int threads, int sign) {
             NufftOptions o;
             o.tolerance = tolerance;
             o.width = width;
             o.beta = beta;
             o.oversampling = oversampling;
             o.threads = threads;
             o.sign = sign;
             return std::make_unique<Plan>(shape, coords, o);
           }),
           py::arg("shape"), py::arg("coords"), py::arg("tolerance"), py::arg("width"),
           py::arg("beta"), py::arg("oversampling"), py::arg("threads"), py::arg("sign"))
      .def("adjoint", &Plan::adjoint, py::arg("samples"), py::arg("out"), py::arg("sets"))
      .def("forward", &Plan::forward, py::arg("images"), py::arg("out"), py::arg("sets"))
      .def_property_readonly("grid_shape", &Plan::grid_shape)
      .def_property_readonly("width", [](const Plan& p) { return p.plan().width(); })
      .def_property_readonly("beta", [](const Plan& p) { return p.plan().beta(); })
      .def_property_readonly("sample_count", [](const Plan& p) { return p.plan().sample_count(); });
  py::class_<NormalPlan<Real>>(m, normal_name)
      .def(py::init<const Plan&, const py::object&>(), py::arg("plan"), py::arg("weights"))
      .def("apply", &NormalPlan<Real>::apply, py::arg("images"), py::arg("out"), py::arg("sets"));
}

}  // namespace

void bind_nufft(py::module_& m) {
  bind_precision<double>(m, "NufftPlan", "NormalPlan");
  bind_precision<float>(m, "NufftPlanF", "NormalPlanF");
}

}  // namespace kbgrid::python
