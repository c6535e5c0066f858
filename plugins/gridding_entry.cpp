#include "plugins/gridding_entry.h"

#include <cstdint>

#include "common/scratch.h"
#include "kbgrid/gridder.h"
#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "host/usage_warnings.h"

namespace kbgrid::plugins {

const EntryForm kCubeForm = {
    7,
    "Seven input arguments required.",
    "N^3",
    {{Role::data, "samples", -1},
     {Role::size, "N", -1},
     {Role::coordinates, "coordinates", -1},
     {Role::extent, "s", -1},
     {Role::width, "W", -1},
     {Role::beta, "beta", -1},
     {Role::flag, "normalise flag", -1}}};

const EntryForm kBoxForm = {
    11,
    "Eleven input arguments required.",
    "Nx*Ny*Nz",
    {{Role::data, "samples", -1},
     {Role::size, "Nx", 0},
     {Role::size, "Ny", 1},
     {Role::size, "Nz", 2},
     {Role::coordinates, "coordinates", -1},
     {Role::width, "W", -1},
     {Role::beta, "beta", -1},
     {Role::flag, "normalise flag", -1},
     {Role::extent, "sx", 0},
     {Role::extent, "sy", 1},
     {Role::extent, "sz", 2}}};

namespace {

constexpr const char* kFunction = "Regridding";

// Everything one call hands to the engine, checked.
struct GriddingCall : GridInputs {
  host::ComplexView samples;
  bool normalise;
};

// Inputs are checked in position order, so the first bad one is reported;
// the checks that relate inputs to each other come after.
bool read_inputs(const EntryForm& form, const mxArray* prhs[], GriddingCall& call,
                 host::HostError& err) {
  const auto read_own = [&](const InputSlot& slot, const host::Arg& arg, host::HostError& e) {
    if (slot.role == Role::data) return host::read_complex_array(kFunction, arg, call.samples, e);
    return host::read_normalise_flag(kFunction, arg, call.normalise, e);
  };
  if (!read_form_inputs(kFunction, form, prhs, call, err, read_own)) return false;
  const std::int32_t n[3] = {call.geometry.nx, call.geometry.ny, call.geometry.nz};
  if (call.samples.elements < call.sample_count)
    return host::fail(err, kFunction, "tooFewSamples",
                      "input 1 (samples) must hold at least %llu elements, one per x, y, z "
                      "triple of the coordinates, got %llu",
                      static_cast<unsigned long long>(call.sample_count),
                      static_cast<unsigned long long>(call.samples.elements));
  std::uint64_t cells = 0;
  return host::checked_cell_count(kFunction, n[0], n[1], n[2], cells, err);
}

// Warnings about calls that run but are probably not what was meant; they
// only read the inputs.
void warn_about_use(const EntryForm& form, const mxArray* prhs[], const GriddingCall& call) {
  int k = 0;
  while (form.inputs[k].role != Role::coordinates) ++k;
  host::GriddingUse use{host::array_shape(prhs[k]), call.samples.elements, call.coords.data,
                        call.sample_count, call.geometry, call.width};
  use.threads = host::thread_count();
  use.coords_stride = call.coords.stride;
  host::warn_about_gridding_use(use);
}

// The plan, and the real parts of complex coordinates under the interleaved
// API, are the only memory of this frame; both are released before it
// returns, so the host's error call may run afterwards.
bool run_engine(const GriddingCall& call, ComplexSpan grid, host::HostError& err) noexcept {
  try {
    Gridder plan;
    if (!make_plan(kFunction, call, "grid", plan, err)) return false;
    const Status st = plan.spread(call.samples.span(), grid,
                                  call.normalise ? Normalisation::by_weight : Normalisation::none);
    return st.ok() || fail_with(kFunction, st, call.geometry, "grid", err);
  } catch (...) {
    return host::fail(err, kFunction, "internal", "unexpected failure while gridding");
  }
}

}  // namespace

// Nothing in this frame owns memory, so the host's error call may end the call
// from here on any host.
void regridding_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]) {
  if (nrhs != form.input_count) return host::raise_text(form.count_message);
  if (nlhs > 1) return host::raise_text("Too many output arguments.");
  host::warn_if_empty(prhs[0]);

  host::HostError err;
  GriddingCall call{};
  if (!read_inputs(form, prhs, call, err)) return host::raise(err);
  warn_about_use(form, prhs, call);

  const GridGeometry& g = call.geometry;
  mxArray* volume = host::create_complex_volume(g.nx, g.ny, g.nz);
  if (!volume) {
    host::fail(err, kFunction, "outOfMemory", "not enough memory for a %d x %d x %d output grid",
               g.nx, g.ny, g.nz);
    return host::raise(err);
  }
  plhs[0] = volume;
  if (!run_engine(call, host::volume_view(volume), err)) return host::raise(err);
}

}  // namespace kbgrid::plugins
