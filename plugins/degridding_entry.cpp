#include "plugins/degridding_entry.h"

#include <cstdint>

#include "common/scratch.h"
#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "host/usage_warnings.h"
#include "kbgrid/gridder.h"

namespace kbgrid::plugins {

const EntryForm kDegriddingCubeForm = {
    6,
    "Six input arguments required.",
    "N^3",
    {{Role::data, "volume", -1},
     {Role::size, "N", -1},
     {Role::coordinates, "coordinates", -1},
     {Role::extent, "s", -1},
     {Role::width, "W", -1},
     {Role::beta, "beta", -1}}};

const EntryForm kDegriddingBoxForm = {
    10,
    "Ten input arguments required.",
    "Nx*Ny*Nz",
    {{Role::data, "volume", -1},
     {Role::size, "Nx", 0},
     {Role::size, "Ny", 1},
     {Role::size, "Nz", 2},
     {Role::coordinates, "coordinates", -1},
     {Role::width, "W", -1},
     {Role::beta, "beta", -1},
     {Role::extent, "sx", 0},
     {Role::extent, "sy", 1},
     {Role::extent, "sz", 2}}};

namespace {

constexpr const char* kFunction = "Degridding";

// Everything one call hands to the engine, checked.
struct DegriddingCall : GridInputs {
  host::ComplexView volume;
  std::uint64_t volume_count;  // C: whole volumes in input 1, one per coil
};

// Input 1 holds C whole volumes of `cells` elements, C >= 1; a grid without
// cells takes an empty volume (one volume of nothing).
bool count_volumes(const EntryForm& form, std::uint64_t cells, DegriddingCall& call,
                   host::HostError& err) {
  const auto elements = static_cast<unsigned long long>(call.volume.elements);
  if (call.volume.elements < cells)
    return host::fail(err, kFunction, "tooFewElements",
                      "input 1 (volume) must hold at least %s = %llu elements, got %llu",
                      form.cells_name, static_cast<unsigned long long>(cells), elements);
  if (cells == 0 ? call.volume.elements != 0 : call.volume.elements % cells != 0)
    return host::fail(err, kFunction, "notWholeVolumes",
                      "input 1 (volume) must hold a whole number of volumes of %s = %llu "
                      "elements (one per coil), got %llu elements",
                      form.cells_name, static_cast<unsigned long long>(cells), elements);
  call.volume_count = cells == 0 ? 1 : call.volume.elements / cells;
  return true;
}

// Inputs are checked in position order, so the first bad one is reported;
// the checks that relate inputs to each other come after.
bool read_inputs(const EntryForm& form, const mxArray* prhs[], DegriddingCall& call,
                 host::HostError& err) {
  const auto read_own = [&](const InputSlot&, const host::Arg& arg, host::HostError& e) {
    return host::read_complex_array(kFunction, arg, call.volume, e);
  };
  if (!read_form_inputs(kFunction, form, prhs, call, err, read_own)) return false;
  const std::int32_t n[3] = {call.geometry.nx, call.geometry.ny, call.geometry.nz};

  std::uint64_t cells = 0;
  if (!host::checked_cell_count(kFunction, n[0], n[1], n[2], cells, err)) return false;
  if (!count_volumes(form, cells, call, err)) return false;
  // The output's values must be addressable like a volume's.
  if (call.sample_count != 0 && call.volume_count > host::kMaxCells / call.sample_count)
    return host::fail(err, kFunction, "outOfMemory",
                      "an output of %llu x %llu samples cannot be addressed in memory",
                      static_cast<unsigned long long>(call.sample_count),
                      static_cast<unsigned long long>(call.volume_count));
  return true;
}

// Warnings about calls that run but are probably not what was meant; they
// only read the inputs.
void warn_about_use(const EntryForm& form, const mxArray* prhs[], const DegriddingCall& call) {
  int k = 0;
  while (form.inputs[k].role != Role::coordinates) ++k;
  host::GriddingUse use{host::array_shape(prhs[k]), call.sample_count, call.coords.data,
                        call.sample_count, call.geometry, call.width};
  use.threads = host::thread_count();
  use.coords_stride = call.coords.stride;
  host::warn_about_degridding_use(use);
}

// The plan, and the real parts of complex coordinates under the interleaved
// API, are the only memory of this frame; both are released before it
// returns, so the host's error call may run afterwards.
bool run_engine(const DegriddingCall& call, ComplexSpan samples, host::HostError& err) noexcept {
  try {
    Gridder plan;
    if (!make_plan(kFunction, call, "interpolate at", plan, err)) return false;
    const Status st = plan.interpolate_batch(call.volume.span(), samples, call.volume_count);
    return st.ok() || fail_with(kFunction, st, call.geometry, "interpolate at", err);
  } catch (...) {
    return host::fail(err, kFunction, "internal", "unexpected failure while interpolating");
  }
}

}  // namespace

// Nothing in this frame owns memory, so the host's error call may end the call
// from here on any host.
void degridding_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]) {
  if (nrhs != form.input_count) return host::raise_text(form.count_message);
  if (nlhs > 1) return host::raise_text("Too many output arguments.");
  host::warn_if_empty(prhs[0]);

  host::HostError err;
  DegriddingCall call{};
  if (!read_inputs(form, prhs, call, err)) return host::raise(err);
  warn_about_use(form, prhs, call);

  mxArray* samples = host::create_complex_matrix(call.sample_count, call.volume_count);
  if (!samples) {
    host::fail(err, kFunction, "outOfMemory", "not enough memory for a %llu x %llu output",
               static_cast<unsigned long long>(call.sample_count),
               static_cast<unsigned long long>(call.volume_count));
    return host::raise(err);
  }
  plhs[0] = samples;
  if (!run_engine(call, host::volume_view(samples), err)) return host::raise(err);
}

}  // namespace kbgrid::plugins
