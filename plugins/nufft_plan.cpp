// kb_nufft_mex: the plans behind the kb_nufft operator object. A plan lives
// here, between calls, until it is freed; the host holds only its handle, two
// uint64 scalars (id, tag).
//
//   [id, tag] = kb_nufft_mex('create', image_size, coords, tolerance, threads, weights)
//   images    = kb_nufft_mex('adjoint', id, tag, data)      M x C -> [nx ny nz C]
//
// Single coordinates make a single-precision plan (NufftF): it takes single
// or double data (double converted to single), real or complex, and gives
// complex single results, reading single data in place; a double plan takes
// and gives double only.
//   data      = kb_nufft_mex('forward', id, tag, images)    [nx ny nz C] -> M x C
//   images    = kb_nufft_mex('normal', id, tag, images)     A'WA, each coil
//               kb_nufft_mex('weights', id, tag, w)         M weights, [] for none
//   freed     = kb_nufft_mex('free', id, tag)               true when it held a plan
//   count     = kb_nufft_mex('count')                       plans alive
//
// Invariants: every live plan is in `registry()` under its id with the tag
// drawn when it was made; a call whose (id, tag) pair is not there is refused
// before anything is read through it, so a stale, copied or made-up handle
// raises an error and never reaches freed memory. Ids are never reused. The
// plug-in is locked in the host (mexLock) exactly while the registry is not
// empty, so that `clear` cannot unload the code the plans belong to.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "common/parallel.h"
#include "host/host_rules.h"
#include "host/mex_binding.h"
#include "kbgrid/nufft.h"

#if !MX_HAS_INTERLEAVED_COMPLEX
#error "kb_nufft_mex is built for the interleaved-complex API only"
#endif

namespace kbgrid::plugins {
namespace {

constexpr const char* kFunction = "kb_nufft";
using cplx = std::complex<double>;

// One plan of one precision, its weights and its normal operator.
template <typename Real>
struct PlanOf {
  BasicNufft<Real> plan;
  std::vector<Real> weights;     // empty: all 1
  BasicNufftNormal<Real> normal; // built on first use from the current weights
};

struct Entry {
  std::uint64_t tag = 0;
  bool single = false;  // which of the two holds the plan
  PlanOf<double> d;
  PlanOf<float> f;
  template <typename Real>
  PlanOf<Real>& of();
};
template <>
PlanOf<double>& Entry::of<double>() {
  return d;
}
template <>
PlanOf<float>& Entry::of<float>() {
  return f;
}

struct Registry {
  std::map<std::uint64_t, std::unique_ptr<Entry>> plans;
  std::uint64_t next_id = 1;
  std::uint64_t tag_state = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// splitmix64 over a state seeded once from the system's entropy source: tags
// are unpredictable enough that a made-up pair does not match by chance.
std::uint64_t next_tag(Registry& r) {
  if (r.tag_state == 0) {
    std::random_device rd;
    r.tag_state = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ reinterpret_cast<std::uintptr_t>(&r);
  }
  std::uint64_t z = (r.tag_state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return z == 0 ? 1 : z;
}

void release_lock_if_empty(Registry& r) {
  if (r.plans.empty()) mexUnlock();
}

bool read_uint64(const mxArray* a, int position, const char* name, std::uint64_t& value, host::HostError& err) {
  if (mxGetClassID(a) != mxUINT64_CLASS || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
    return host::fail(err, kFunction, "badHandle", "input %d (%s) must be a uint64 scalar of a kb_nufft handle",
                      position, name);
  value = *static_cast<const std::uint64_t*>(mxGetData(a));
  return true;
}

// The plan a handle names, or null with err filled.
Entry* find_entry(int nrhs, const mxArray* prhs[], host::HostError& err) {
  if (nrhs < 3) {
    host::fail(err, kFunction, "badHandle", "a plan's id and tag are required");
    return nullptr;
  }
  std::uint64_t id = 0, tag = 0;
  if (!read_uint64(prhs[1], 2, "id", id, err) || !read_uint64(prhs[2], 3, "tag", tag, err)) return nullptr;
  auto& plans = registry().plans;
  const auto it = plans.find(id);
  if (it == plans.end() || it->second->tag != tag) {
    host::fail(err, kFunction, "invalidHandle",
               "the kb_nufft handle does not name a live plan (deleted, cleared, loaded from a file or made up)");
    return nullptr;
  }
  return it->second.get();
}

bool status_ok(const Status& s, host::HostError& err) {
  if (s.ok()) return true;
  return host::fail(err, kFunction, s.code == StatusCode::out_of_memory ? "outOfMemory" : "refused", "%s", s.what);
}

// Complex values of a full double array: in place when it is complex
// (interleaved), else copied into `copy` with zero imaginary parts.
bool complex_values(const mxArray* a, int position, const char* name, std::vector<cplx>& copy, const cplx*& out,
                    host::HostError& err) {
  host::ComplexView v;
  if (!host::read_complex_array(kFunction, {a, position, name}, v, err)) return false;
  if (v.elements == 0) {
    out = nullptr;
    return true;
  }
  if (v.im) {
    out = reinterpret_cast<const cplx*>(v.re);
    return true;
  }
  try {
    copy.resize(v.elements);
  } catch (const std::bad_alloc&) {
    return host::fail(err, kFunction, "outOfMemory", "no memory for a complex copy of input %d (%s)", position, name);
  }
  for (std::uint64_t k = 0; k < v.elements; ++k) copy[k] = cplx(v.re[k], 0.0);
  out = copy.data();
  return true;
}

// The interleaved values of a complex single array. GNU Octave 7 refuses
// mxGetComplexSingles on such arrays ("type mismatch"); under the
// interleaved-complex API mxGetData gives the same pointer on either host.
std::complex<float>* single_complex_values(const mxArray* a) {
  return static_cast<std::complex<float>*>(mxGetData(a));
}

// The same for a single plan: complex single data in place; real single,
// and double (real or complex, rounded to single), copied into `copy`.
bool complex_values(const mxArray* a, int position, const char* name, std::vector<std::complex<float>>& copy,
                    const std::complex<float>*& out, host::HostError& err) {
  if (mxIsSparse(a) || !(mxIsSingle(a) || mxIsDouble(a)))
    return host::fail(err, kFunction, "notFullFloat", "input %d (%s) must be a full single or double array, got %s%s",
                      position, name, mxIsSparse(a) ? "sparse " : "", mxGetClassName(a));
  const std::uint64_t n = mxGetNumberOfElements(a);
  if (n == 0) {
    out = nullptr;
    return true;
  }
  if (mxIsSingle(a) && mxIsComplex(a)) {
    out = single_complex_values(a);
    return true;
  }
  try {
    copy.resize(n);
  } catch (const std::bad_alloc&) {
    return host::fail(err, kFunction, "outOfMemory", "no memory for a complex copy of input %d (%s)", position, name);
  }
  if (mxIsSingle(a)) {
    const float* r = mxGetSingles(a);
    for (std::uint64_t k = 0; k < n; ++k) copy[k] = std::complex<float>(r[k], 0.0f);
  } else if (mxIsComplex(a)) {
    const mxComplexDouble* c = mxGetComplexDoubles(a);
    for (std::uint64_t k = 0; k < n; ++k)
      copy[k] = std::complex<float>(static_cast<float>(c[k].real), static_cast<float>(c[k].imag));
  } else {
    const double* r = mxGetDoubles(a);
    for (std::uint64_t k = 0; k < n; ++k) copy[k] = std::complex<float>(static_cast<float>(r[k]), 0.0f);
  }
  out = copy.data();
  return true;
}

std::uint64_t voxels(const ImageSize& n) {
  return static_cast<std::uint64_t>(n.nx) * static_cast<std::uint64_t>(n.ny) * static_cast<std::uint64_t>(n.nz);
}

// Coils of an image stack: the first three dimensions must be the image size
// (trailing ones of size 1 may be dropped), the rest count the coils.
bool image_coils(const mxArray* a, const ImageSize& n, std::uint64_t& coils, host::HostError& err) {
  const mwSize nd = mxGetNumberOfDimensions(a);
  const mwSize* d = mxGetDimensions(a);
  const std::int32_t want[3] = {n.nx, n.ny, n.nz};
  bool match = true;
  for (int k = 0; k < 3; ++k) match = match && (k < static_cast<int>(nd) ? d[k] : 1) == static_cast<mwSize>(want[k]);
  if (!match || mxGetNumberOfElements(a) == 0)
    return host::fail(err, kFunction, "badImageSize", "input 4 (images) must be %d x %d x %d x C (C >= 1)", n.nx,
                      n.ny, n.nz);
  coils = mxGetNumberOfElements(a) / voxels(n);
  return true;
}

bool read_weights(const mxArray* a, int position, std::uint64_t samples, std::vector<double>& out,
                  host::HostError& err) {
  out.clear();
  if (mxIsEmpty(a) && mxIsDouble(a)) return true;
  if (!mxIsDouble(a) || mxIsSparse(a) || mxIsComplex(a))
    return host::fail(err, kFunction, "badWeights", "input %d (weights) must be real double, M values", position);
  if (mxGetNumberOfElements(a) != samples)
    return host::fail(err, kFunction, "badWeights", "input %d (weights) must hold one value per sample (%llu), got %llu",
                      position, static_cast<unsigned long long>(samples),
                      static_cast<unsigned long long>(mxGetNumberOfElements(a)));
  const double* w = mxGetDoubles(a);
  for (std::uint64_t p = 0; p < samples; ++p)
    if (!std::isfinite(w[p]))
      return host::fail(err, kFunction, "badWeights", "input %d (weights) must be finite (sample %llu is not)", position,
                        static_cast<unsigned long long>(p + 1));
  try {
    out.assign(w, w + samples);
  } catch (const std::bad_alloc&) {
    return host::fail(err, kFunction, "outOfMemory", "no memory for the weights");
  }
  return true;
}

// A single plan's weights: real single or double (rounded to single), each
// finite in single.
bool read_weights(const mxArray* a, int position, std::uint64_t samples, std::vector<float>& out,
                  host::HostError& err) {
  out.clear();
  if (mxIsEmpty(a) && (mxIsDouble(a) || mxIsSingle(a))) return true;
  if (!(mxIsDouble(a) || mxIsSingle(a)) || mxIsSparse(a) || mxIsComplex(a))
    return host::fail(err, kFunction, "badWeights", "input %d (weights) must be real single or double, M values",
                      position);
  if (mxGetNumberOfElements(a) != samples)
    return host::fail(err, kFunction, "badWeights", "input %d (weights) must hold one value per sample (%llu), got %llu",
                      position, static_cast<unsigned long long>(samples),
                      static_cast<unsigned long long>(mxGetNumberOfElements(a)));
  try {
    out.resize(samples);
  } catch (const std::bad_alloc&) {
    return host::fail(err, kFunction, "outOfMemory", "no memory for the weights");
  }
  const float* ws = mxIsSingle(a) ? mxGetSingles(a) : nullptr;
  const double* wd = ws ? nullptr : mxGetDoubles(a);
  for (std::uint64_t p = 0; p < samples; ++p) {
    out[p] = ws ? ws[p] : static_cast<float>(wd[p]);
    if (!std::isfinite(out[p])) {
      out.clear();
      return host::fail(err, kFunction, "badWeights", "input %d (weights) must be finite in single (sample %llu is not)",
                        position, static_cast<unsigned long long>(p + 1));
    }
  }
  return true;
}

int thread_request(const mxArray* a, host::HostError& err) {
  double t = 0;
  if (!host::read_scalar(kFunction, {a, 5, "threads"}, t, err)) return -1;
  const int cpus = detail::resolve_threads(0);
  if (t == 0) return std::min(host::thread_count() == 0 ? cpus : host::thread_count(), cpus);
  if (!(t >= 1) || !std::isfinite(t) || t != std::floor(t)) {
    host::fail(err, kFunction, "badThreads", "input 5 (threads) must be 0 (from the environment) or a positive integer");
    return -1;
  }
  return t < cpus ? static_cast<int>(t) : cpus;
}

// A zero complex double (single: complex single) array of rows x columns
// values shaped as `dims` (null: rows x columns), made by the host's own
// zeros and complex so that it has room for every value; null when the host
// has no room.
mxArray* complex_output(std::uint64_t rows, std::uint64_t columns, const mwSize* dims, mwSize ndims,
                        bool single = false) {
  if (columns != 0 && rows > host::kMaxCells / columns) return nullptr;
  const mwSize plain[2] = {static_cast<mwSize>(rows), static_cast<mwSize>(columns)};
  if (!dims) {
    dims = plain;
    ndims = 2;
  }
  std::vector<mxArray*> sizes;
  mxArray* real = nullptr;
  mxArray* out = nullptr;
  try {
    for (mwSize k = 0; k < ndims; ++k) sizes.push_back(mxCreateDoubleScalar(static_cast<double>(dims[k])));
    if (single) sizes.push_back(mxCreateString("single"));
  } catch (...) {
    for (mxArray* a : sizes) mxDestroyArray(a);
    return nullptr;
  }
  // GNU Octave reports an allocation it cannot make by throwing, past the
  // trap: that is answered with this plug-in's own error.
  try {
    if (mxArray* failure = mexCallMATLABWithTrap(1, &real, static_cast<int>(sizes.size()), sizes.data(), "zeros")) {
      mxDestroyArray(failure);
      real = nullptr;
    } else if (mxArray* failure2 = mexCallMATLABWithTrap(1, &out, 1, &real, "complex")) {
      mxDestroyArray(failure2);
      out = nullptr;
    }
  } catch (...) {
    out = nullptr;
  }
  for (mxArray* a : sizes) mxDestroyArray(a);
  if (real) mxDestroyArray(real);
  if (out && (!mxIsComplex(out) || mxIsSingle(out) != single || mxGetNumberOfElements(out) != rows * columns)) {
    mxDestroyArray(out);
    out = nullptr;
  }
  return out;
}

mxArray* uint64_scalar(std::uint64_t v) {
  mxArray* a = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  if (a) *static_cast<std::uint64_t*>(mxGetData(a)) = v;
  return a;
}

// The data pointer of a complex output array of the precision.
std::complex<double>* output_values(mxArray* a, double*) {
  return reinterpret_cast<std::complex<double>*>(mxGetComplexDoubles(a));
}
std::complex<float>* output_values(mxArray* a, float*) {
  return single_complex_values(a);
}

bool create(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], host::HostError& err) {
  if (nrhs != 6 || nlhs > 2) return host::fail(err, kFunction, "badCall", "create takes 5 inputs and gives 2 outputs");
  const mxArray* sz = prhs[1];
  if (!mxIsDouble(sz) || mxIsComplex(sz) || mxIsSparse(sz) || mxGetNumberOfElements(sz) < 1 ||
      mxGetNumberOfElements(sz) > 3)
    return host::fail(err, kFunction, "badImageSize", "the image size must be 1 to 3 positive integers");
  std::int32_t n[3] = {1, 1, 1};
  for (std::size_t k = 0; k < mxGetNumberOfElements(sz); ++k) {
    const double v = mxGetDoubles(sz)[k];
    if (!(v >= 1 && v <= 65536 && v == static_cast<double>(static_cast<std::int32_t>(v))))
      return host::fail(err, kFunction, "badImageSize", "the image size must be positive integers up to 65536");
    n[k] = static_cast<std::int32_t>(v);
  }
  const mxArray* k = prhs[2];
  const bool single = mxIsSingle(k);
  if (!(mxIsDouble(k) || single) || mxIsComplex(k) || mxIsSparse(k) || mxGetNumberOfDimensions(k) != 2 ||
      mxGetM(k) != 3)
    return host::fail(err, kFunction, "badCoords", "the coordinates must be a real double or single 3 x M array");
  const std::uint64_t samples = mxGetN(k);
  const double* coords = single ? nullptr : mxGetDoubles(k);
  const float* coords_f = single ? mxGetSingles(k) : nullptr;
  for (std::uint64_t p = 0; p < 3 * samples; ++p)
    if (!std::isfinite(single ? coords_f[p] : coords[p]))
      return host::fail(err, kFunction, "badCoords", "the coordinates must be finite (sample %llu is not)",
                        static_cast<unsigned long long>(p / 3 + 1));
  double tol = 0;
  if (!host::read_scalar(kFunction, {prhs[3], 4, "tolerance"}, tol, err)) return false;
  if (single && !(tol >= 1e-5 && tol <= 1e-2))
    return host::fail(err, kFunction, "badTolerance", "the tolerance of a single plan must be from 1e-5 to 1e-2");
  if (!(tol >= 1e-12 && tol <= 1e-2))
    return host::fail(err, kFunction, "badTolerance", "the tolerance must be from 1e-12 to 1e-2");
  const int threads = thread_request(prhs[4], err);
  if (threads < 0) return false;

  auto entry = std::unique_ptr<Entry>(new (std::nothrow) Entry);
  if (!entry) return host::fail(err, kFunction, "outOfMemory", "no memory for a plan");
  entry->single = single;
  if (!(single ? read_weights(prhs[5], 6, samples, entry->f.weights, err)
               : read_weights(prhs[5], 6, samples, entry->d.weights, err)))
    return false;
  NufftOptions o;
  o.tolerance = tol;
  o.threads = threads;
  const ImageSize size{n[0], n[1], n[2]};
  const Status made = single ? NufftF::create(size, coords_f, samples, o, entry->f.plan)
                             : Nufft::create(size, coords, samples, o, entry->d.plan);
  if (!status_ok(made, err)) return false;

  Registry& r = registry();
  mxArray* id_out = uint64_scalar(r.next_id);
  const std::uint64_t tag = next_tag(r);
  mxArray* tag_out = uint64_scalar(tag);
  if (!id_out || !tag_out) return host::fail(err, kFunction, "outOfMemory", "no memory for the handle");
  entry->tag = tag;
  try {
    r.plans.emplace(r.next_id, std::move(entry));
  } catch (const std::bad_alloc&) {
    return host::fail(err, kFunction, "outOfMemory", "no memory for the registry");
  }
  if (r.plans.size() == 1) mexLock();
  ++r.next_id;
  plhs[0] = id_out;
  plhs[1] = tag_out;
  return true;
}

template <typename Real>
bool adjoint(Entry* e, const mxArray* prhs[], mxArray* plhs[], host::HostError& err) {
  using C = std::complex<Real>;
  PlanOf<Real>& p = e->of<Real>();
  const std::uint64_t m = p.plan.sample_count();
  const mxArray* d = prhs[3];
  if (mxGetNumberOfDimensions(d) != 2 || mxGetM(d) != m || mxGetN(d) < 1)
    return host::fail(err, kFunction, "badData", "input 4 (data) must be M x C, M = %llu samples, C >= 1",
                      static_cast<unsigned long long>(m));
  std::vector<C> copy;
  const C* in = nullptr;
  if (!complex_values(d, 4, "data", copy, in, err)) return false;
  const ImageSize n = p.plan.image_size();
  const std::uint64_t coils = mxGetN(d);
  const mwSize dims[4] = {static_cast<mwSize>(n.nx), static_cast<mwSize>(n.ny), static_cast<mwSize>(n.nz),
                          static_cast<mwSize>(coils)};
  mxArray* out = complex_output(voxels(n), coils, dims, 4, e->single);
  if (!out) return host::fail(err, kFunction, "outOfMemory", "no memory for the images");
  if (!status_ok(p.plan.adjoint_batch(in, output_values(out, static_cast<Real*>(nullptr)), coils), err)) {
    mxDestroyArray(out);
    return false;
  }
  plhs[0] = out;
  return true;
}

bool adjoint(int nrhs, const mxArray* prhs[], mxArray* plhs[], host::HostError& err) {
  Entry* e = find_entry(nrhs, prhs, err);
  if (!e) return false;
  if (nrhs != 4) return host::fail(err, kFunction, "badCall", "adjoint takes a handle and the data");
  return e->single ? adjoint<float>(e, prhs, plhs, err) : adjoint<double>(e, prhs, plhs, err);
}

// 'forward' and 'normal' both read an image stack.
template <typename Real>
bool from_images(Entry* e, const mxArray* prhs[], mxArray* plhs[], bool normal, host::HostError& err) {
  using C = std::complex<Real>;
  PlanOf<Real>& p = e->of<Real>();
  const ImageSize n = p.plan.image_size();
  std::uint64_t coils = 0;
  if (!image_coils(prhs[3], n, coils, err)) return false;
  std::vector<C> copy;
  const C* in = nullptr;
  if (!complex_values(prhs[3], 4, "images", copy, in, err)) return false;
  if (normal && p.normal.empty() &&
      !status_ok(BasicNufftNormal<Real>::create(p.plan, p.weights.empty() ? nullptr : p.weights.data(), p.normal),
                 err))
    return false;
  const std::uint64_t rows = normal ? voxels(n) : p.plan.sample_count();
  mxArray* out = normal ? complex_output(rows, coils, mxGetDimensions(prhs[3]), mxGetNumberOfDimensions(prhs[3]),
                                         e->single)
                        : complex_output(rows, coils, nullptr, 0, e->single);
  if (!out) return host::fail(err, kFunction, "outOfMemory", "no memory for the output");
  C* o = output_values(out, static_cast<Real*>(nullptr));
  const Status s = normal ? p.normal.apply_batch(in, o, coils) : p.plan.forward_batch(in, o, coils);
  if (!status_ok(s, err)) {
    mxDestroyArray(out);
    return false;
  }
  plhs[0] = out;
  return true;
}

bool from_images(int nrhs, const mxArray* prhs[], mxArray* plhs[], bool normal, host::HostError& err) {
  Entry* e = find_entry(nrhs, prhs, err);
  if (!e) return false;
  if (nrhs != 4) return host::fail(err, kFunction, "badCall", "forward and normal take a handle and the images");
  return e->single ? from_images<float>(e, prhs, plhs, normal, err) : from_images<double>(e, prhs, plhs, normal, err);
}

template <typename Real>
bool set_weights(Entry* e, const mxArray* prhs[], host::HostError& err) {
  PlanOf<Real>& p = e->of<Real>();
  std::vector<Real> w;
  if (!read_weights(prhs[3], 4, p.plan.sample_count(), w, err)) return false;
  p.weights.swap(w);
  p.normal = BasicNufftNormal<Real>();  // its kernel belongs to the old weights
  return true;
}

bool set_weights(int nrhs, const mxArray* prhs[], host::HostError& err) {
  Entry* e = find_entry(nrhs, prhs, err);
  if (!e) return false;
  if (nrhs != 4) return host::fail(err, kFunction, "badCall", "weights takes a handle and the weights");
  return e->single ? set_weights<float>(e, prhs, err) : set_weights<double>(e, prhs, err);
}

bool free_plan(int nrhs, const mxArray* prhs[], mxArray* plhs[], host::HostError& err) {
  Entry* e = find_entry(nrhs, prhs, err);
  bool freed = false;
  if (e) {
    Registry& r = registry();
    r.plans.erase(*static_cast<const std::uint64_t*>(mxGetData(prhs[1])));
    release_lock_if_empty(r);
    freed = true;
  } else if (std::strcmp(err.id, "kb_nufft:invalidHandle") != 0) {
    return false;  // not a handle at all
  }
  plhs[0] = mxCreateLogicalScalar(freed);
  return true;
}

enum class Command { create, adjoint, forward, normal, weights, free, count, unknown };

Command command_of(const mxArray* a) {
  char name[16] = {0};
  if (!mxIsChar(a) || mxGetNumberOfElements(a) >= sizeof name || mxGetString(a, name, sizeof name) != 0)
    return Command::unknown;
  static const struct {
    const char* name;
    Command c;
  } table[] = {{"create", Command::create}, {"adjoint", Command::adjoint}, {"forward", Command::forward},
               {"normal", Command::normal}, {"weights", Command::weights}, {"free", Command::free},
               {"count", Command::count}};
  for (const auto& t : table)
    if (std::strcmp(name, t.name) == 0) return t.c;
  return Command::unknown;
}

// Runs one call; false with err filled when it is refused. Every frame that
// owns memory has returned before the caller raises.
bool run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], host::HostError& err) {
  if (nrhs < 1) return host::fail(err, kFunction, "badCall", "the first input must name a command");
  const Command c = command_of(prhs[0]);
  if (c != Command::create && nlhs > 1) return host::fail(err, kFunction, "badCall", "one output at most");
  switch (c) {
    case Command::create:
      return create(nlhs, plhs, nrhs, prhs, err);
    case Command::adjoint:
      return adjoint(nrhs, prhs, plhs, err);
    case Command::forward:
      return from_images(nrhs, prhs, plhs, false, err);
    case Command::normal:
      return from_images(nrhs, prhs, plhs, true, err);
    case Command::weights:
      return set_weights(nrhs, prhs, err);
    case Command::free:
      return free_plan(nrhs, prhs, plhs, err);
    case Command::count:
      plhs[0] = mxCreateDoubleScalar(static_cast<double>(registry().plans.size()));
      return true;
    case Command::unknown:
      break;
  }
  return host::fail(err, kFunction, "badCall",
                    "unknown command (create, adjoint, forward, normal, weights, free or count)");
}

}  // namespace
}  // namespace kbgrid::plugins

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::host::HostError err;
  if (!kbgrid::plugins::run(nlhs, plhs, nrhs, prhs, err)) kbgrid::host::raise(err);
}
