#pragma once

// The call sequence that Regridding and Degridding share: every input read
// and checked, the output created by the host, the plan made and run, and
// then the warnings, from what the plan found while it read the coordinates
// (they are read once). An entry point is a type that says what differs:
//
//   using Call = ...;                 // derived from GridInputs
//   static constexpr const char* function = "Regridding";
//   static constexpr const char* action = "grid";     // "cannot grid ..."
//   static constexpr const char* doing = "gridding";  // "while gridding"
//   static bool read_inputs(const EntryForm&, const mxArray* prhs[], Call&, host::HostError&);
//   static mxArray* create_output(const Call&, host::HostError&);  // null: err filled
//   static Status run(const Gridder&, const Call&, ComplexSpan output);
//   static void warn(const Call&, host::GriddingUse&);  // completes `use` and warns

#include <cstdint>

#include "common/scratch.h"
#include "host/host_error.h"
#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "host/usage_warnings.h"
#include "kbgrid/gridder.h"
#include "mex.h"
#include "plugins/form_inputs.h"

namespace kbgrid::plugins {

// A failed plan or plan call as the host error of `function`: out of memory,
// or a refusal that the plug-in's checks should have ruled out.
inline bool fail_with(const char* function, const Status& st, const GridGeometry& g,
                      const char* action, host::HostError& err) {
  const char* reason = host::failure_reason(st.code);
  if (st.code == StatusCode::out_of_memory)
    return host::fail(err, function, reason,
                      "not enough memory for the scratch of a %d x %d x %d grid (%s)", g.nx, g.ny,
                      g.nz, st.what);
  return host::fail(err, function, reason, "the engine refused to %s these samples: %s", action,
                    st.what);
}

// The call's plan, on the call's threads. Complex coordinates are read
// through a copy of their real parts, which lives only while the plan is
// made (it keeps what it needs).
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
  options.threads = in.threads;
  const Status st = Gridder::create(in.geometry, Kernel{in.width, in.beta}, coords,
                                    in.sample_count, options, plan);
  return st.ok() || fail_with(function, st, in.geometry, action, err);
}

// The plan and the real parts of complex coordinates are the only memory of
// this frame; both are released before it returns, so the host's error call
// (and a warning turned into one) may run afterwards.
template <typename Entry>
bool run_plan(const typename Entry::Call& call, ComplexSpan output, SampleReach& reach,
              host::HostError& err) noexcept {
  try {
    Gridder plan;
    if (!make_plan(Entry::function, call, Entry::action, plan, err)) return false;
    reach = plan.reach();
    const Status st = Entry::run(plan, call, output);
    return st.ok() || fail_with(Entry::function, st, call.geometry, Entry::action, err);
  } catch (...) {
    return host::fail(err, Entry::function, "internal", "unexpected failure while %s",
                      Entry::doing);
  }
}

// Nothing in this frame owns memory, so the host's error call may end the call
// from here on any host; the output, once handed to plhs, is the host's.
template <typename Entry>
void plan_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                const mxArray* prhs[]) {
  if (nrhs != form.input_count) return host::raise_text(form.count_message);
  if (nlhs > 1) return host::raise_text("Too many output arguments.");
  host::warn_if_empty(prhs[0]);

  host::HostError err;
  typename Entry::Call call{};
  if (!Entry::read_inputs(form, prhs, call, err)) return host::raise(err);
  mxArray* output = Entry::create_output(call, err);
  if (!output) return host::raise(err);
  plhs[0] = output;
  SampleReach reach{0, 0, 0, 0};
  if (!run_plan<Entry>(call, host::volume_view(output), reach, err)) return host::raise(err);

  host::GriddingUse use{};
  use.coordinate_shape = host::array_shape(prhs[call.coords_position - 1]);
  use.sample_elements = call.sample_count;
  use.sample_count = call.sample_count;
  use.geometry = call.geometry;
  use.width = call.width;
  use.reach = reach;
  Entry::warn(call, use);
}

}  // namespace kbgrid::plugins
