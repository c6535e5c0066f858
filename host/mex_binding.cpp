#include "host/mex_binding.h"

#include <cstdio>
#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "common/parallel.h"
#include "host/host_rules.h"

namespace kbgrid::host {
namespace {

// "single", "sparse double", "complex int32", "1x3 double": what the caller
// gave, for the "got ..." half of a message.
const char* describe(const mxArray* a, char* buf, std::size_t size) {
  const char* cls = mxGetClassName(a);
  if (!mxIsNumeric(a) && !mxIsLogical(a)) {
    std::snprintf(buf, size, "%s", cls);
  } else if (mxIsSparse(a)) {
    std::snprintf(buf, size, "sparse %s", cls);
  } else if (mxGetNumberOfElements(a) != 1) {
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* d = mxGetDimensions(a);
    int used = 0;
    for (mwSize k = 0; k < nd && used >= 0 && static_cast<std::size_t>(used) < size; ++k)
      used += std::snprintf(buf + used, size - used, k ? "x%llu" : "%llu",
                            static_cast<unsigned long long>(d[k]));
    if (used >= 0 && static_cast<std::size_t>(used) < size)
      std::snprintf(buf + used, size - used, " %s", cls);
  } else if (mxIsComplex(a)) {
    std::snprintf(buf, size, "complex %s", cls);
  } else {
    std::snprintf(buf, size, "%s", cls);
  }
  return buf;
}

bool require_full_double(const char* function, Arg arg, HostError& err) {
  if (mxIsDouble(arg.array) && !mxIsSparse(arg.array)) return true;
  return fail(err, function, "notFullDouble", "input %d (%s) must be a full double array, got %s%s",
              arg.position, arg.name, mxIsSparse(arg.array) ? "sparse " : "",
              mxGetClassName(arg.array));
}

}  // namespace

bool read_complex_array(const char* function, Arg arg, ComplexView& out, HostError& err) {
  if (!require_full_double(function, arg, err)) return false;
  out.elements = mxGetNumberOfElements(arg.array);
  if (mxIsComplex(arg.array)) {
    const mxComplexDouble* c = mxGetComplexDoubles(arg.array);
    out.re = c ? &c->real : nullptr;
    out.im = c ? &c->imag : nullptr;
    out.stride = 2;
    return true;
  }
  out.re = mxGetDoubles(arg.array);
  out.im = nullptr;
  out.stride = 1;
  return true;
}

bool read_real_plane(const char* function, Arg arg, RealView& out, HostError& err) {
  if (!require_full_double(function, arg, err)) return false;
  out.elements = mxGetNumberOfElements(arg.array);
  if (mxIsComplex(arg.array)) {
    const mxComplexDouble* c = mxGetComplexDoubles(arg.array);
    out.data = c ? &c->real : nullptr;
    out.stride = 2;
    return true;
  }
  out.data = mxGetDoubles(arg.array);
  out.stride = 1;
  return true;
}

bool read_scalar(const char* function, Arg arg, double& value, HostError& err) {
  const mxArray* a = arg.array;
  if ((mxIsNumeric(a) || mxIsLogical(a)) && !mxIsSparse(a) && !mxIsComplex(a) &&
      mxGetNumberOfElements(a) == 1) {
    value = mxGetScalar(a);
    return true;
  }
  char got[64];
  return fail(err, function, "notRealScalar",
              "input %d (%s) must be a real numeric or logical scalar, got %s", arg.position,
              arg.name, describe(a, got, sizeof got));
}

bool read_grid_size(const char* function, Arg arg, std::int32_t& size, HostError& err) {
  double value;
  if (!read_scalar(function, arg, value, err)) return false;
  if (grid_size_from_double(value, size) == GridSizeStatus::ok) return true;
  char got[32];
  return fail(err, function, "badGridSize",
              "input %d (%s) must be a grid size from 0 to 2147483647 (truncated toward zero), "
              "got %s",
              arg.position, arg.name, format_value(value, got, sizeof got));
}

bool read_normalise_flag(const char* function, Arg arg, bool& on, HostError& err) {
  double value;
  if (!read_scalar(function, arg, value, err)) return false;
  on = decode_normalise_flag(value);
  return true;
}

bool checked_cell_count(const char* function, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                        std::uint64_t& cells, HostError& err) {
  if (grid_cell_count(nx, ny, nz, cells)) return true;
  return fail(err, function, "gridTooLarge",
              "a %d x %d x %d grid has more cells than can be addressed in memory", nx, ny, nz);
}

namespace {

// The host's own function `name` of `inputs`, or null when it fails (its
// error is caught, not raised).
mxArray* call_host(const char* name, mxArray** inputs, int count) {
  mxArray* out = nullptr;
  mxArray* failure = mexCallMATLABWithTrap(1, &out, count, inputs, name);
  if (failure) {
    mxDestroyArray(failure);
    return nullptr;
  }
  return out;
}

// Whether `bytes` could be had at all: not more than the machine's memory
// (where the system says). Larger requests go to the plug-in's own
// allocation, which fails cleanly; a host asked for them may end the process
// instead (GNU Octave's allocator under AddressSanitizer does).
bool could_fit_in_memory(double bytes) {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) return bytes <= static_cast<double>(pages) * static_cast<double>(page);
#endif
  (void)bytes;
  return true;
}

// complex(zeros(dims...)) from the host itself, ndims 2 or 3. GNU Octave
// copies every array a plug-in creates when it hands it back (a volume's
// worth of time and memory at the end of each call); an array the host
// created comes back as it is. Null when the host did not give a complex
// array of these dimensions.
mxArray* host_complex_zeros(const mwSize* dims, int ndims) {
  double bytes = 2.0 * sizeof(double);
  for (int k = 0; k < ndims; ++k) bytes *= static_cast<double>(dims[k]);
  if (!could_fit_in_memory(bytes)) return nullptr;
  mxArray* sizes[3];
  for (int k = 0; k < ndims; ++k) sizes[k] = mxCreateDoubleScalar(static_cast<double>(dims[k]));
  mxArray* real = call_host("zeros", sizes, ndims);
  for (int k = 0; k < ndims; ++k) mxDestroyArray(sizes[k]);
  if (!real) return nullptr;
  mxArray* array = call_host("complex", &real, 1);
  mxDestroyArray(real);
  if (!array) return nullptr;
  const mwSize* got = mxGetDimensions(array);
  const mwSize nd = mxGetNumberOfDimensions(array);
  bool same = mxIsComplex(array) && mxIsDouble(array) && mxGetComplexDoubles(array);
  for (int k = 0; k < ndims && same; ++k) same = (static_cast<mwSize>(k) < nd ? got[k] : 1) == dims[k];
  for (mwSize k = static_cast<mwSize>(ndims); k < nd && same; ++k) same = got[k] == 1;
  if (!same) {
    mxDestroyArray(array);
    return nullptr;
  }
  return array;
}

// The all-zero complex double array of `ndims` (2 or 3) dimensions, or null.
mxArray* create_complex_array(const mwSize* dims, int ndims) noexcept {
  // A host that reports a failed allocation by throwing (GNU Octave does) is
  // answered with our own error; one that jumps out of the call instead finds
  // nothing here that needs releasing.
  try {
    std::size_t cells = 1;
    for (int k = 0; k < ndims; ++k) cells *= static_cast<std::size_t>(dims[k]);
    if (cells == 0) return mxCreateNumericArray(ndims, dims, mxDOUBLE_CLASS, mxCOMPLEX);
    if (mxArray* array = host_complex_zeros(dims, ndims)) return array;
    // GNU Octave 7 creates interleaved complex arrays with room for only half
    // their values, so the cells are allocated here and handed over.
    auto* data = static_cast<mxComplexDouble*>(mxCalloc(cells, sizeof(mxComplexDouble)));
    if (!data) return nullptr;
    mxArray* array = mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxCOMPLEX);
    if (!array) {
      mxFree(data);
      return nullptr;
    }
    mxFree(mxGetComplexDoubles(array));
    mxSetComplexDoubles(array, data);
    mxSetDimensions(array, dims, ndims);
    return array;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

mxArray* create_complex_volume(std::int32_t nx, std::int32_t ny, std::int32_t nz) noexcept {
  const mwSize dims[3] = {static_cast<mwSize>(nx), static_cast<mwSize>(ny),
                          static_cast<mwSize>(nz)};
  return create_complex_array(dims, 3);
}

mxArray* create_complex_matrix(std::uint64_t rows, std::uint64_t columns) noexcept {
  const mwSize dims[2] = {static_cast<mwSize>(rows), static_cast<mwSize>(columns)};
  return create_complex_array(dims, 2);
}

ComplexSpan volume_view(mxArray* volume) {
  mxComplexDouble* c = mxGetComplexDoubles(volume);
  return ComplexSpan::strided(c ? &c->real : nullptr, c ? &c->imag : nullptr, 2, mxGetNumberOfElements(volume));
}

int thread_count() {
  return thread_count_from_environment(std::getenv("KBGRID_NUM_THREADS"),
                                       std::getenv("OMP_NUM_THREADS"), detail::resolve_threads(0));
}

void warn_if_empty(const mxArray* first) {
  if (mxIsEmpty(first))
    mexWarnMsgIdAndTxt("MATLAB:MEX:EXAMPLES:MXISFINITE:empty", "Input argument is empty\n");
}

void raise(const HostError& err) { mexErrMsgIdAndTxt(err.id, "%s", err.text); }

void raise_text(const char* text) { mexErrMsgTxt(text); }

}  // namespace kbgrid::host
