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

// The two input layouts that Regridding and Degridding share. Input 1 is the
// data (the samples, the volume). The cube form goes on with one size, the
// coordinates and one extent; the box form with three sizes and the
// coordinates, and takes its three extents last. W and beta follow the
// coordinates (and the cube form's extent), then the normalise flag where the
// plug-in has one.
enum class Layout { cube, box };
enum class NormaliseInput { absent, present };

// The host's message for a call with another number of inputs than the
// layout's: 6, 7, 10 or 11.
constexpr const char* count_message(int input_count) {
  switch (input_count) {
    case 6: return "Six input arguments required.";
    case 7: return "Seven input arguments required.";
    case 10: return "Ten input arguments required.";
    case 11: return "Eleven input arguments required.";
    default: return "Wrong number of input arguments.";
  }
}

constexpr EntryForm entry_form(Layout layout, const char* data_name, NormaliseInput flag) {
  EntryForm form{};
  int count = 0;
  const auto add = [&form, &count](Role role, const char* name, int axis) {
    form.inputs[count++] = InputSlot{role, name, axis};
  };
  const bool cube = layout == Layout::cube;
  add(Role::data, data_name, -1);
  if (cube) {
    add(Role::size, "N", -1);
  } else {
    add(Role::size, "Nx", 0);
    add(Role::size, "Ny", 1);
    add(Role::size, "Nz", 2);
  }
  add(Role::coordinates, "coordinates", -1);
  if (cube) add(Role::extent, "s", -1);
  add(Role::width, "W", -1);
  add(Role::beta, "beta", -1);
  if (flag == NormaliseInput::present) add(Role::flag, "normalise flag", -1);
  if (!cube) {
    add(Role::extent, "sx", 0);
    add(Role::extent, "sy", 1);
    add(Role::extent, "sz", 2);
  }
  form.input_count = count;
  form.count_message = count_message(count);
  form.cells_name = cube ? "N^3" : "Nx*Ny*Nz";
  return form;
}

// The grid, the trajectory and the kernel of one call, read and checked, and
// the worker threads the environment asks for.
struct GridInputs {
  host::RealView coords;
  int coords_position;  // 1-based, for messages
  std::uint64_t sample_count;
  GridGeometry geometry;
  double width, beta;
  int threads;
};

// Reads the form's inputs in position order, so that the first bad one is
// reported: the shared roles here, the others by read_own(slot, arg, err),
// which returns false with err filled. Then the sample count (whole x, y, z
// triples of the coordinates), which one plan must be able to take.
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
  in.threads = host::thread_count();
  if (host::too_many_samples(in.sample_count))
    return host::fail(err, function, "tooManySamples",
                      "input %d (coordinates) holds %llu x, y, z triples, more than the %llu "
                      "samples one call takes",
                      in.coords_position, static_cast<unsigned long long>(in.sample_count),
                      static_cast<unsigned long long>(Gridder::max_samples));
  return true;
}

}  // namespace kbgrid::plugins
