// kb_ramped_fftn: the host's FFT between two separable phase ramps, the
// kernel of centered_ifftn and centered_fftn.
//   F = kb_ramped_fftn(volume, pre, post, order, threads)
// With 0-based indices n = (n1, n2, n3) on the first three axes, of sizes
// Q1, Q2, Q3 (further axes hold independent volumes), pre and post cells of
// three factor columns, one per axis:
//   A(n) = (volume(n) * pre{1}(n1)) * (pre{2}(n2) * pre{3}(n3))
//   Y    = the host's forward DFT of A over the first three axes
//   F(n) = Y(s(n)) * (post{1}(n1) * (post{2}(n2) * post{3}(n3)))
// where order 'same' reads s(n) = n and 'negated' reads s(n) = mod(-n, Q) on
// each axis (the forward DFT read at -n is the unnormalised inverse DFT).
//
// Each factor list is a vector (a row or a column, any orientation).
//
// Memory: the host creates A (as volume .* pre{1}) and Y, and nothing else
// of their size is made: the remaining factors are applied in place, by up to
// `threads` threads (no more than the CPUs the process may use), to those two
// arrays, which only this call holds, and A is released as soon as Y exists.
// Each element's products are the same whatever the thread count.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "common/parallel.h"
#include "host/mex_binding.h"

namespace kbgrid::plugins {
namespace {

constexpr const char* kFunction = "kb_ramped_fftn";
// Below this many elements per thread, starting a thread costs more than it saves.
constexpr std::size_t kMinElementsPerThread = std::size_t{1} << 15;
// Rows are handed out to the threads in blocks of this many.
constexpr std::size_t kRowBlock = 64;

enum class IndexOrder { same, negated };
// Whether the imaginary parts of an array are all +0 (the host gave it as a
// real array): each element is then multiplied as a real number, as the host
// multiplies a real array by a complex one.
enum class Values { complex, real };

// One axis's factors; im is null for a real column (all-zero imaginary part),
// re is null for factors that are all one.
struct Factors {
  const double* re;
  const double* im;
  std::ptrdiff_t stride;
};

struct Complex {
  double re, im;
};

inline Complex mul(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

inline Complex factor(const Factors& f, std::size_t k) {
  if (!f.re) return {1.0, 0.0};
  return {f.re[k * f.stride], f.im ? f.im[k * f.stride] : 0.0};
}

inline std::size_t mirror(std::size_t n, std::size_t q) { return n == 0 ? 0 : q - n; }

// An interleaved complex array that this call holds, and how to ramp it.
struct RampPass {
  double* data;
  std::size_t q[3];
  std::size_t rows;  // q[1] * q[2] * volumes: the rows along the first axis
  Factors axis[3];
  IndexOrder order;
  Values values;
};

inline Complex row_factor(const RampPass& p, std::size_t row) {
  const std::size_t j = row % p.q[1], k = (row / p.q[1]) % p.q[2];
  return mul(factor(p.axis[1], j), factor(p.axis[2], k));
}

inline Complex load(const double* row, std::size_t i) { return {row[2 * i], row[2 * i + 1]}; }

inline Complex scale(const RampPass& p, Complex v, Complex f) {
  return p.values == Values::real ? Complex{v.re * f.re, v.re * f.im} : mul(v, f);
}

inline void store(double* row, std::size_t i, Complex v) {
  row[2 * i] = v.re;
  row[2 * i + 1] = v.im;
}

// Element i of the row gets f(i) * w, f the first axis's factors.
inline Complex element_factor(const RampPass& p, std::size_t i, Complex w) {
  return p.axis[0].re ? mul(factor(p.axis[0], i), w) : w;
}

void ramp_row_in_place(const RampPass& p, std::size_t row) {
  const std::size_t qx = p.q[0];
  double* r = p.data + 2 * row * qx;
  const Complex w = row_factor(p, row);
  for (std::size_t i = 0; i < qx; ++i) store(r, i, scale(p, load(r, i), element_factor(p, i, w)));
}

std::size_t partner_row(const RampPass& p, std::size_t row) {
  const std::size_t j = row % p.q[1], k = (row / p.q[1]) % p.q[2];
  const std::size_t volume = row / (p.q[1] * p.q[2]);
  return (volume * p.q[2] + mirror(k, p.q[2])) * p.q[1] + mirror(j, p.q[1]);
}

// The row and its mirror image (the row at -j, -k) trade places, element i
// going to -i; each element takes the factor of the place it lands on. A row
// that is its own mirror image is reversed within itself.
void swap_rows_negated(const RampPass& p, std::size_t row, std::size_t partner) {
  const std::size_t qx = p.q[0];
  double* a = p.data + 2 * row * qx;
  double* b = p.data + 2 * partner * qx;
  const Complex wa = row_factor(p, row), wb = row_factor(p, partner);
  for (std::size_t i = 0; i < qx; ++i) {
    const std::size_t m = mirror(i, qx);
    if (row == partner && m < i) continue;
    const Complex va = load(a, i), vb = load(b, m);
    store(a, i, scale(p, vb, element_factor(p, i, wa)));
    store(b, m, scale(p, va, element_factor(p, m, wb)));
  }
}

// Rows first .. last-1. Under 'negated' a row is worked, with its partner,
// in the block of the lower one: mirroring pairs the rows off, so every
// element is written by exactly one block.
void ramp_rows(const RampPass& p, std::size_t first, std::size_t last) noexcept {
  for (std::size_t row = first; row < last; ++row) {
    if (p.order == IndexOrder::same) {
      ramp_row_in_place(p, row);
    } else {
      const std::size_t partner = partner_row(p, row);
      if (row <= partner) swap_rows_negated(p, row, partner);
    }
  }
}

void run_pass(const RampPass& p, int threads) noexcept {
  const auto blocks = static_cast<std::int64_t>((p.rows + kRowBlock - 1) / kRowBlock);
  detail::parallel_for(threads, blocks, [&p](std::int64_t b, int) {
    const std::size_t first = static_cast<std::size_t>(b) * kRowBlock;
    ramp_rows(p, first, std::min(p.rows, first + kRowBlock));
  });
}

struct RampedCall {
  const mxArray* volume;
  std::size_t q[3];
  std::size_t volumes;
  std::size_t elements;
  const mxArray* pre[3];
  Factors pre_factors[3];
  Factors post_factors[3];
  IndexOrder order;
  int threads;
};

// A vector: at most one dimension other than 1 (a row, a column, or 1 x 1 x n),
// or empty.
bool is_vector(const mxArray* a) {
  const mwSize nd = mxGetNumberOfDimensions(a);
  const mwSize* d = mxGetDimensions(a);
  int long_axes = 0;
  for (mwSize k = 0; k < nd; ++k) long_axes += d[k] != 1;
  return long_axes <= 1 || mxGetNumberOfElements(a) == 0;
}

// The factors of one axis: element `axis` of the cell `factors` names.
bool read_factors(host::Arg factors, int axis, std::size_t length, const mxArray*& column,
                  Factors& out, host::HostError& err) {
  static const char* const kAxes[3] = {"first", "second", "third"};
  column = mxGetCell(factors.array, axis);
  if (!column)
    return host::fail(err, kFunction, "badFactors",
                      "input %d (%s): the %s axis's factors are missing", factors.position,
                      factors.name, kAxes[axis]);
  host::ComplexView view{};
  if (!host::read_complex_array(kFunction, {column, factors.position, factors.name}, view, err))
    return false;
  if (view.elements != length)
    return host::fail(err, kFunction, "badFactors",
                      "input %d (%s): the %s axis's factors must hold %llu values (the volume's "
                      "size along it), got %llu",
                      factors.position, factors.name, kAxes[axis],
                      static_cast<unsigned long long>(length),
                      static_cast<unsigned long long>(view.elements));
  if (!is_vector(column))
    return host::fail(err, kFunction, "badFactors",
                      "input %d (%s): the %s axis's factors must be a vector (a row or a column), "
                      "got an array of more than one row and column",
                      factors.position, factors.name, kAxes[axis]);
  out = {view.re, view.im, view.stride};
  return true;
}

bool read_factor_cell(host::Arg factors, const std::size_t q[3], const mxArray* columns[3],
                      Factors out[3], host::HostError& err) {
  if (!mxIsCell(factors.array) || mxGetNumberOfElements(factors.array) != 3)
    return host::fail(err, kFunction, "badFactors",
                      "input %d (%s) must be a cell of three factor columns, one per axis",
                      factors.position, factors.name);
  for (int a = 0; a < 3; ++a)
    if (!read_factors(factors, a, q[a], columns[a], out[a], err)) return false;
  return true;
}

bool read_order(const mxArray* a, IndexOrder& order, host::HostError& err) {
  char text[16] = {0};
  if (mxIsChar(a) && mxGetString(a, text, sizeof text) == 0) {
    if (std::strcmp(text, "same") == 0) {
      order = IndexOrder::same;
      return true;
    }
    if (std::strcmp(text, "negated") == 0) {
      order = IndexOrder::negated;
      return true;
    }
  }
  return host::fail(err, kFunction, "badOrder", "input 4 (order) must be 'same' or 'negated'");
}

bool read_inputs(const mxArray* prhs[], RampedCall& call, host::HostError& err) {
  host::ComplexView volume{};
  if (!host::read_complex_array(kFunction, {prhs[0], 1, "volume"}, volume, err)) return false;
  call.volume = prhs[0];
  call.elements = volume.elements;
  const mwSize nd = mxGetNumberOfDimensions(prhs[0]);
  const mwSize* dims = mxGetDimensions(prhs[0]);
  call.volumes = 1;
  for (mwSize k = 0; k < nd; ++k) {
    if (k < 3)
      call.q[k] = dims[k];
    else
      call.volumes *= dims[k];
  }
  for (mwSize k = nd; k < 3; ++k) call.q[k] = 1;

  const mxArray* post_columns[3];
  if (!read_factor_cell({prhs[1], 2, "pre"}, call.q, call.pre, call.pre_factors, err) ||
      !read_factor_cell({prhs[2], 3, "post"}, call.q, post_columns, call.post_factors, err) ||
      !read_order(prhs[3], call.order, err))
    return false;

  double threads;
  if (!host::read_scalar(kFunction, {prhs[4], 5, "threads"}, threads, err)) return false;
  if (!(threads >= 1))
    return host::fail(err, kFunction, "badThreadCount",
                      "input 5 (threads) must be a thread count of at least 1");
  const double cpus = detail::resolve_threads(0);
  call.threads = static_cast<int>(std::min(std::floor(threads), cpus));
  return true;
}

// The host's function `name` of the given inputs; the host's own error ends
// the call. The inputs are only read.
mxArray* call_host(const char* name, std::initializer_list<const mxArray*> inputs) {
  mxArray* in[3];
  int count = 0;
  for (const mxArray* a : inputs) in[count++] = const_cast<mxArray*>(a);
  mxArray* out = nullptr;
  mexCallMATLAB(1, &out, count, in, name);
  return out;
}

// A complex array with a's values: a itself, or a new one when the host gave
// a real array (it drops all-zero imaginary parts).
mxArray* as_complex(mxArray* a, Values& values) {
  values = mxIsComplex(a) ? Values::complex : Values::real;
  if (values == Values::complex) return a;
  mxArray* c = call_host("complex", {a});
  mxDestroyArray(a);
  return c;
}

// The host's forward DFT of a over the first three axes; a is released.
mxArray* host_dft(mxArray* a, const RampedCall& call) {
  mxArray* y = nullptr;
  if (call.volumes == 1) {
    y = call_host("fftn", {a});
    mxDestroyArray(a);
    return y;
  }
  // fftn would transform the volumes' axes too.
  y = a;
  mxArray* empty = mxCreateDoubleMatrix(0, 0, mxREAL);
  for (int d = 0; d < 3; ++d) {
    if (call.q[d] < 2) continue;
    mxArray* axis = mxCreateDoubleScalar(d + 1);
    mxArray* next = call_host("fft", {y, empty, axis});
    mxDestroyArray(axis);
    mxDestroyArray(y);
    y = next;
  }
  mxDestroyArray(empty);
  return y;
}

void ramp(mxArray* a, Values values, const RampedCall& call, const Factors factors[3],
          IndexOrder order) {
  RampPass p{};
  p.data = &mxGetComplexDoubles(a)->real;
  std::copy(call.q, call.q + 3, p.q);
  p.rows = call.q[1] * call.q[2] * call.volumes;
  std::copy(factors, factors + 3, p.axis);
  p.order = order;
  p.values = values;
  const std::size_t by_size = std::max<std::size_t>(1, call.elements / kMinElementsPerThread);
  run_pass(p, static_cast<int>(std::min<std::size_t>(
                  {static_cast<std::size_t>(call.threads), by_size, p.rows})));
}

// The host's volume .* f for the first axis's factors f as a column, so that
// factor i meets the elements of row index i whatever the orientation in
// which f came (a row would meet the second axis instead). A column is used
// as it is; other vectors through the host's Q1 x 1 reshape of them, released
// here (the host's own copy: GNU Octave 7's mxDuplicateArray of an
// interleaved complex array corrupts its heap).
mxArray* times_first_axis(const RampedCall& call) {
  const mxArray* f = call.pre[0];
  if (mxGetNumberOfDimensions(f) == 2 && mxGetDimensions(f)[1] == 1)
    return call_host("times", {call.volume, f});
  mxArray* rows = mxCreateDoubleScalar(static_cast<double>(call.q[0]));
  mxArray* one = mxCreateDoubleScalar(1.0);
  mxArray* column = call_host("reshape", {f, rows, one});
  mxDestroyArray(rows);
  mxDestroyArray(one);
  mxArray* a = call_host("times", {call.volume, column});
  mxDestroyArray(column);
  return a;
}

// Whether the host's result is the complex double array of the volume's
// size that the ramps are about to write in place.
bool is_volume_sized(const mxArray* a, const RampedCall& call) {
  return a && mxIsDouble(a) && mxIsComplex(a) && mxGetComplexDoubles(a) &&
         mxGetNumberOfElements(a) == call.elements;
}

void ramped_fftn_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5) return host::raise_text("Five input arguments required.");
  if (nlhs > 1) return host::raise_text("Too many output arguments.");

  host::HostError err;
  RampedCall call{};
  if (!read_inputs(prhs, call, err)) return host::raise(err);
  if (call.elements == 0) {
    plhs[0] = mxCreateNumericArray(mxGetNumberOfDimensions(prhs[0]), mxGetDimensions(prhs[0]),
                                   mxDOUBLE_CLASS, mxCOMPLEX);
    return;
  }

  // The first axis's factors go with the host's multiplication that creates A.
  Values values;
  mxArray* a = as_complex(times_first_axis(call), values);
  if (!is_volume_sized(a, call)) {
    host::fail(err, kFunction, "internal", "the host's product is not of the volume's size");
    return host::raise(err);
  }
  const Factors rest[3] = {{nullptr, nullptr, 0}, call.pre_factors[1], call.pre_factors[2]};
  ramp(a, values, call, rest, IndexOrder::same);
  mxArray* y = as_complex(host_dft(a, call), values);
  if (!is_volume_sized(y, call)) {
    host::fail(err, kFunction, "internal", "the host's transform is not of the volume's size");
    return host::raise(err);
  }
  ramp(y, values, call, call.post_factors, call.order);
  plhs[0] = y;
}

}  // namespace
}  // namespace kbgrid::plugins

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::plugins::ramped_fftn_entry(nlhs, plhs, nrhs, prhs);
}
