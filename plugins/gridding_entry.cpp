/*
 * Grids complex samples onto a three-dimensional volume for the host, in a cube and a box form
 * that differ only in the layout given to entry_form. Regridding is a set of static steps passed
 * as a template argument to plan_entry. Its read_inputs fills a GriddingCall, and the other steps
 * work from that call, so they depend on its checks having passed. Failures are written to a
 * HostError and signalled by the return value.
 */
#include "plugins/gridding_entry.h"

#include <cstdint>

#include "host/mex_binding.h"
#include "host/usage_checks.h"
#include "host/usage_warnings.h"
#include "kbgrid/gridder.h"
#include "plugins/plan_entry.h"

namespace kbgrid::plugins {

const EntryForm kCubeForm = entry_form(Layout::cube, "samples", NormaliseInput::present);
const EntryForm kBoxForm = entry_form(Layout::box, "samples", NormaliseInput::present);

namespace {

// Everything one call hands to the engine, checked.
struct GriddingCall : GridInputs {
  host::ComplexView samples;
  bool normalise;
};

struct Regridding {
  using Call = GriddingCall;
  static constexpr const char* function = "Regridding";
  static constexpr const char* action = "grid";
  static constexpr const char* doing = "gridding";

  // Inputs are checked in position order, so the first bad one is reported;
  // the checks that relate inputs to each other come after.
  static bool read_inputs(const EntryForm& form, const mxArray* prhs[], Call& call,
                          host::HostError& err) {
    // Role::data fills the samples; whatever other role reaches this reader is taken as the
    // normalise flag, so a new role needs its own branch.
    const auto read_own = [&](const InputSlot& slot, const host::Arg& arg, host::HostError& e) {
      if (slot.role == Role::data) return host::read_complex_array(function, arg, call.samples, e);
      return host::read_normalise_flag(function, arg, call.normalise, e);
    };
    if (!read_form_inputs(function, form, prhs, call, err, read_own)) return false;
    const std::int32_t n[3] = {call.geometry.nx, call.geometry.ny, call.geometry.nz};
    // Only a shortage is refused: for 1000 coordinate triples, 999 samples fail here, while 1200
    // pass and the last 200 go unused.
    if (call.samples.elements < call.sample_count)
      return host::fail(err, function, "tooFewSamples",
                        "input 1 (samples) must hold at least %llu elements, one per x, y, z "
                        "triple of the coordinates, got %llu",
                        static_cast<unsigned long long>(call.sample_count),
                        static_cast<unsigned long long>(call.samples.elements));
    // The count is dropped afterwards; the call is made for its verdict on the grid size, which
    // becomes the result.
    std::uint64_t cells = 0;
    return host::checked_cell_count(function, n[0], n[1], n[2], cells, err);
  }

  static mxArray* create_output(const Call& call, host::HostError& err) {
    const GridGeometry& g = call.geometry;
    mxArray* volume = host::create_complex_volume(g.nx, g.ny, g.nz);
    // Null is still returned after err is filled, so the caller must test the pointer.
    if (!volume)
      host::fail(err, function, "outOfMemory", "not enough memory for a %d x %d x %d output grid",
                 g.nx, g.ny, g.nz);
    return volume;
  }

  static Status run(const Gridder& plan, const Call& call, ComplexSpan grid) {
    return plan.spread(call.samples.span(), grid,
                       call.normalise ? Normalisation::by_weight : Normalisation::none);
  }

  // The first M samples are the ones gridded.
  static void warn(const Call& call, host::GriddingUse& use) {
    use.sample_elements = call.samples.elements;
    use.values_read = call.sample_count;
    // Limited to sample_count, so a NaN in the unused tail does not count.
    use.non_finite_values =
        host::count_non_finite(call.samples.span(), call.sample_count, call.threads);
    host::warn_about_gridding_use(use);
  }
};

}  // namespace

void regridding_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]) {
  plan_entry<Regridding>(form, nlhs, plhs, nrhs, prhs);
}

}  // namespace kbgrid::plugins
