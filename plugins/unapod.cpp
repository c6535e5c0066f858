// Unapod: divides an inverse-transformed gridded volume by the kernel's
// separable roll-off and rescales it by the roll-off's largest magnitude.
//   corrected = Unapod(image, Nx, Ny, Nz, W, beta)
#include <cstdint>

#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "host/usage_warnings.h"
#include "kbgrid/deapodize.h"

namespace kbgrid::plugins {
namespace {

constexpr const char* kFunction = "Unapod";

struct UnapodCall {
  host::ComplexView image;
  std::int32_t nx, ny, nz;
  std::uint64_t cells;
  double width, beta;
};

bool read_inputs(const mxArray* prhs[], UnapodCall& call, host::HostError& err) {
  if (!host::read_complex_array(kFunction, {prhs[0], 1, "image"}, call.image, err) ||
      !host::read_grid_size(kFunction, {prhs[1], 2, "Nx"}, call.nx, err) ||
      !host::read_grid_size(kFunction, {prhs[2], 3, "Ny"}, call.ny, err) ||
      !host::read_grid_size(kFunction, {prhs[3], 4, "Nz"}, call.nz, err) ||
      !host::read_scalar(kFunction, {prhs[4], 5, "W"}, call.width, err) ||
      !host::read_scalar(kFunction, {prhs[5], 6, "beta"}, call.beta, err) ||
      !host::checked_cell_count(kFunction, call.nx, call.ny, call.nz, call.cells, err))
    return false;
  if (call.image.elements < call.cells)
    return host::fail(err, kFunction, "tooFewElements",
                      "input 1 (image) must hold at least Nx*Ny*Nz = %llu elements, got %llu",
                      static_cast<unsigned long long>(call.cells),
                      static_cast<unsigned long long>(call.image.elements));
  return true;
}

// The profiles are the only memory of the call, released before this
// returns; a real image is read with a zero imaginary part.
bool run_correction(const UnapodCall& call, ComplexSpan out, host::HostError& err) noexcept {
  try {
    DeapodizeOptions options;
    options.threads = host::thread_count();
    const Status st = deapodize(call.image.span(), out, GridSize{call.nx, call.ny, call.nz},
                                Kernel{call.width, call.beta}, options);
    if (st.ok()) return true;
    if (st.code == StatusCode::out_of_memory)
      return host::fail(err, kFunction, host::failure_reason(st.code),
                        "not enough memory for the roll-off profiles");
    return host::fail(err, kFunction, host::failure_reason(st.code),
                      "the engine refused to correct this image: %s", st.what);
  } catch (...) {
    return host::fail(err, kFunction, "internal", "unexpected failure while deapodizing");
  }
}

// Nothing in this frame owns memory, so the host's error call may end the call
// from here on any host.
void unapod_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 6) return host::raise_text("Six input arguments required.");
  if (nlhs > 1) return host::raise_text("Too many output arguments.");
  host::warn_if_empty(prhs[0]);

  host::HostError err;
  UnapodCall call{};
  if (!read_inputs(prhs, call, err)) return host::raise(err);
  host::warn_about_unapod_use(call.image.elements, call.nx, call.ny, call.nz);

  mxArray* volume = host::create_complex_volume(call.nx, call.ny, call.nz);
  if (!volume) {
    host::fail(err, kFunction, "outOfMemory", "not enough memory for a %d x %d x %d output volume",
               call.nx, call.ny, call.nz);
    return host::raise(err);
  }
  plhs[0] = volume;
  if (!run_correction(call, host::volume_view(volume), err)) return host::raise(err);
}

}  // namespace
}  // namespace kbgrid::plugins

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::plugins::unapod_entry(nlhs, plhs, nrhs, prhs);
}
