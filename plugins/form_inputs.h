#pragma once

// What Regridding and Degridding share: a form is a table of what each input
// position means (its role, its name in messages, its axis), and the inputs
// that describe the grid, the trajectory and the kernel are read the same way
// in every form. Each entry point reads its own inputs (the samples or the
// volume, the normalise flag) through a callback.

#include <cstdint>

#include "host/host_error.h"
#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "common/scratch.h"
#include "kbgrid/geometry.h"
#include "kbgrid/gridder.h"
#include "mex.h"

namespace kbgrid::plugins {

// `data` is input 1: the samples of Regridding, the volume of Degridding.
enum class Role { data, size, coordinates, extent, width, beta, flag };

// What input `position` (1-based, its index in EntryForm::inputs plus one)
// means. `axis` is 0, 1 or 2 for a per-axis size or extent, -1 for one value
// shared by all three axes.
struct InputSlot {
  Role role;
  const char* name;
  int axis;
};

struct EntryForm {
  int input_count;
  const char* count_message;
  const char* cells_name;  // how the messages write the cell count: "N^3", "Nx*Ny*Nz"
  InputSlot inputs[11];
};

// The grid, the trajectory and the kernel of one call, read and checked.
struct GridInputs {
  host::RealView coords;
  int coords_position;  // 1-based, for messages
  std::uint64_t sample_count;
  GridGeometry geometry;
  double width, beta;
};

// Reads the form's inputs in position order, so that the first bad one is
// reported: the shared roles here, the others by read_own(slot, arg, err),
// which returns false with err filled. Then the sample count (whole x, y, z
// triples of the coordinates).
template <typename ReadOwn>
bool read_form_inputs(const char* function, const EntryForm& form, const mxArray* prhs[],
                      GridInputs& in, host::HostError& err, ReadOwn read_own) {
  std::int32_t n[3] = {0, 0, 0};
  double s[3] = {0.0, 0.0, 0.0};
  const auto set_axes = [](auto (&dst)[3], int axis, auto v) {
    for (int a = 0; a < 3; ++a)
      if (axis < 0 || axis == a) dst[a] = v;
  };
  for (int k = 0; k < form.input_count; ++k) {
    const InputSlot& slot = form.inputs[k];
    const host::Arg arg{prhs[k], k + 1, slot.name};
    bool ok = true;
    switch (slot.role) {
      case Role::coordinates:
        ok = host::read_real_plane(function, arg, in.coords, err);
        in.coords_position = k + 1;
        break;
      case Role::size: {
        std::int32_t v = 0;
        ok = host::read_grid_size(function, arg, v, err);
        set_axes(n, slot.axis, v);
        break;
      }
      case Role::extent: {
        double v = 0.0;
        ok = host::read_scalar(function, arg, v, err);
        set_axes(s, slot.axis, v);
        break;
      }
      case Role::width:
        ok = host::read_scalar(function, arg, in.width, err);
        break;
      case Role::beta:
        ok = host::read_scalar(function, arg, in.beta, err);
        break;
      case Role::data:
      case Role::flag:
        ok = read_own(slot, arg, err);
        break;
    }
    if (!ok) return false;
  }
  in.geometry = GridGeometry{n[0], n[1], n[2], s[0], s[1], s[2]};
  in.sample_count = host::sample_count_from_coords(in.coords.elements);
  return true;
}

// A failed plan or plan call as the host error of `function`: out of memory,
// or what the plan refused (`action` says what was being done).
inline bool fail_with(const char* function, const Status& st, const GridGeometry& g,
                      const char* action, host::HostError& err) {
  if (st.code == StatusCode::out_of_memory)
    return host::fail(err, function, "outOfMemory",
                      "not enough memory for the scratch of a %d x %d x %d grid (%s)", g.nx, g.ny,
                      g.nz, st.what);
  return host::fail(err, function, "tooManySamples", "cannot %s these samples: %s", action, st.what);
}

// The call's plan, on the threads the environment asks for. Complex
// coordinates under the interleaved API are read through a copy of their real
// parts, which lives only while the plan is made (it keeps what it needs).
inline bool make_plan(const char* function, const GridInputs& in, const char* action,
                      Gridder& plan, host::HostError& err) {
  const double* coords = in.coords.data;
  detail::Scratch<double> real_parts;
  if (in.coords.stride != 1 && in.sample_count > 0) {
    const std::uint64_t n = 3 * in.sample_count;
    real_parts = detail::make_scratch_array<double>(n);
    if (!real_parts)
      return host::fail(err, function, "outOfMemory",
                        "not enough memory for the real parts of input %d (coordinates)",
                        in.coords_position);
    for (std::uint64_t k = 0; k < n; ++k)
      real_parts[k] = in.coords.data[static_cast<std::ptrdiff_t>(k) * in.coords.stride];
    coords = real_parts.get();
  }
  GridderOptions options;
  options.threads = host::thread_count();
  const Status st = Gridder::create(in.geometry, Kernel{in.width, in.beta}, coords,
                                    in.sample_count, options, plan);
  return st.ok() || fail_with(function, st, in.geometry, action, err);
}

}  // namespace kbgrid::plugins
