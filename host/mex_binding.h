#pragma once

// The entry points' only door to the host. Every reader checks one input and
// either hands back a plain view of it or fills a HostError; none of them
// raises, so the caller decides when the host's error call may run.

#include <cstddef>
#include <cstdint>

#include "kbgrid/complex.h"
#include "host/host_error.h"
#include "kbgrid/complex.h"
#include "mex.h"

// The plug-ins read and write complex arrays where the host keeps them,
// interleaved: MATLAB R2018a or later with mex -R2018a (matlab/build_mex.m,
// and the R2018a option of matlab_add_mex in plugins/CMakeLists.txt), GNU
// Octave with mkoctfile -R2018a or MX_HAS_INTERLEAVED_COMPLEX=1 (the CMake
// build). No build makes plug-ins for the separate-plane API of older
// releases, so none is written for it: an untested second path would only
// rot. A build that asks for that API stops here.
#if !MX_HAS_INTERLEAVED_COMPLEX
#error "the kbgrid plug-ins are built for the interleaved-complex API (mex -R2018a)"
#endif

namespace kbgrid::host {

// One input as the messages name it: "input 3 (coordinates)".
struct Arg {
  const mxArray* array;
  int position;  // 1-based
  const char* name;
};

// A full double array read as complex. `im` is null when the array is real:
// the hosts drop all-zero imaginary parts, so a real array means zeros.
// Element k is (re[k * stride], im[k * stride]): stride 2 for a complex
// array (interleaved), 1 for a real one.
struct ComplexView {
  const double* re;
  const double* im;
  std::uint64_t elements;
  std::ptrdiff_t stride;

  ConstComplexSpan span() const { return ConstComplexSpan::strided(re, im, stride, elements); }
};

// A full double array, real or complex; only its real part is used: element
// k is data[k * stride] (stride 2 for complex arrays, 1 for real ones).
struct RealView {
  const double* data;
  std::uint64_t elements;
  std::ptrdiff_t stride;
};

bool read_complex_array(const char* function, Arg arg, ComplexView& out, HostError& err);
bool read_real_plane(const char* function, Arg arg, RealView& out, HostError& err);

// A real numeric or logical scalar of any class, as a double.
bool read_scalar(const char* function, Arg arg, double& value, HostError& err);

// A scalar truncated toward zero to a grid size in 0 .. 2^31 - 1.
bool read_grid_size(const char* function, Arg arg, std::int32_t& size, HostError& err);

// A scalar decoded as the 8-bit normalise flag.
bool read_normalise_flag(const char* function, Arg arg, bool& on, HostError& err);

// The cell count of an nx x ny x nz volume, or an error when it is too large
// for the plug-ins to address.
bool checked_cell_count(const char* function, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                        std::uint64_t& cells, HostError& err);

// The all-zero complex double nx x ny x nz output, or null when the host cannot
// provide it. The sizes must have passed checked_cell_count.
mxArray* create_complex_volume(std::int32_t nx, std::int32_t ny, std::int32_t nz) noexcept;
// The all-zero complex double rows x columns output, or null when the host
// cannot provide it. rows * columns must not exceed kMaxCells.
mxArray* create_complex_matrix(std::uint64_t rows, std::uint64_t columns) noexcept;
// The cells of a complex array (a volume or a matrix from the calls above),
// interleaved.
ComplexSpan volume_view(mxArray* volume);

// Worker threads for this call, as the environment asks, capped at the CPUs
// the process may run on (host::thread_count_from_environment).
int thread_count();

// The empty-first-input warning; the call goes on.
void warn_if_empty(const mxArray* first);

// Host error calls. They end the call and must only run once no frame of the
// call owns memory.
void raise(const HostError& err);
void raise_text(const char* text);

}  // namespace kbgrid::host
