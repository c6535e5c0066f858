#include "plugins/degridding_entry.h"

#include <cstdint>

#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "host/usage_checks.h"
#include "host/usage_warnings.h"
#include "kbgrid/gridder.h"
#include "plugins/plan_entry.h"

namespace kbgrid::plugins {

const EntryForm kDegriddingCubeForm = entry_form(Layout::cube, "volume", NormaliseInput::absent);
const EntryForm kDegriddingBoxForm = entry_form(Layout::box, "volume", NormaliseInput::absent);

namespace {

// Everything one call hands to the engine, checked.
struct DegriddingCall : GridInputs {
  host::ComplexView volume;
  std::uint64_t volume_count;  // C: whole volumes in input 1, one per coil
};

struct Degridding {
  using Call = DegriddingCall;
  static constexpr const char* function = "Degridding";
  static constexpr const char* action = "interpolate at";
  static constexpr const char* doing = "interpolating";

  // Input 1 holds C whole volumes of `cells` elements, C >= 1; a grid without
  // cells takes an empty volume (one volume of nothing).
  static bool count_volumes(const EntryForm& form, std::uint64_t cells, Call& call,
                            host::HostError& err) {
    const auto elements = static_cast<unsigned long long>(call.volume.elements);
    if (call.volume.elements < cells)
      return host::fail(err, function, "tooFewElements",
                        "input 1 (volume) must hold at least %s = %llu elements, got %llu",
                        form.cells_name, static_cast<unsigned long long>(cells), elements);
    if (cells == 0 ? call.volume.elements != 0 : call.volume.elements % cells != 0)
      return host::fail(err, function, "notWholeVolumes",
                        "input 1 (volume) must hold a whole number of volumes of %s = %llu "
                        "elements (one per coil), got %llu elements",
                        form.cells_name, static_cast<unsigned long long>(cells), elements);
    call.volume_count = cells == 0 ? 1 : call.volume.elements / cells;
    return true;
  }

  // Inputs are checked in position order, so the first bad one is reported;
  // the checks that relate inputs to each other come after.
  static bool read_inputs(const EntryForm& form, const mxArray* prhs[], Call& call,
                          host::HostError& err) {
    const auto read_own = [&](const InputSlot&, const host::Arg& arg, host::HostError& e) {
      return host::read_complex_array(function, arg, call.volume, e);
    };
    if (!read_form_inputs(function, form, prhs, call, err, read_own)) return false;
    const std::int32_t n[3] = {call.geometry.nx, call.geometry.ny, call.geometry.nz};

    std::uint64_t cells = 0;
    if (!host::checked_cell_count(function, n[0], n[1], n[2], cells, err)) return false;
    if (!count_volumes(form, cells, call, err)) return false;
    // The output's values must be addressable like a volume's.
    if (call.sample_count != 0 && call.volume_count > host::kMaxCells / call.sample_count)
      return host::fail(err, function, "outOfMemory",
                        "an output of %llu x %llu samples cannot be addressed in memory",
                        static_cast<unsigned long long>(call.sample_count),
                        static_cast<unsigned long long>(call.volume_count));
    return true;
  }

  static mxArray* create_output(const Call& call, host::HostError& err) {
    mxArray* samples = host::create_complex_matrix(call.sample_count, call.volume_count);
    if (!samples)
      host::fail(err, function, "outOfMemory", "not enough memory for a %llu x %llu output",
                 static_cast<unsigned long long>(call.sample_count),
                 static_cast<unsigned long long>(call.volume_count));
    return samples;
  }

  static Status run(const Gridder& plan, const Call& call, ComplexSpan samples) {
    return plan.interpolate_batch(call.volume.span(), samples, call.volume_count);
  }

  // Every element of the volumes is read.
  static void warn(const Call& call, host::GriddingUse& use) {
    use.values_read = call.volume.elements;
    use.non_finite_values =
        host::count_non_finite(call.volume.span(), call.volume.elements, call.threads);
    host::warn_about_degridding_use(use);
  }
};

}  // namespace

void degridding_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]) {
  plan_entry<Degridding>(form, nlhs, plhs, nrhs, prhs);
}

}  // namespace kbgrid::plugins
