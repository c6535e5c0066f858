/*
 * Builds a plan for moving complex data between a regular image and samples at arbitrary
 * positions, then applies it in either direction. build_plan checks the options, picks a kernel
 * and a fine grid, sorts the samples into tiles and prepares the FFT. After that every transform
 * goes through run, which validates the pointers, borrows working buffers and loops over the
 * coils. The adjoint spreads samples onto the grid, transforms along x, y and z and writes the
 * corrected image; the forward takes those steps in reverse with the opposite sign. Calls share
 * the plan read-only, except for one set of kept buffers guarded by a lock.
 */
#include "kbgrid/nufft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

#include "common/parallel.h"
#include "common/scratch.h"
#include "nufft/build.h"
#include "nufft/plan.h"

namespace kbgrid {
namespace nufft {

using detail::make_scratch;
using detail::make_scratch_array;
using detail::Scratch;
using detail::ScratchBuffer;

namespace {

// The smallest even size >= n with no prime factor beyond 5.
std::int64_t next_smooth(std::int64_t n) {
  if (n < 2) n = 2;
  // Starts at n rounded up to even and steps by 2, so each candidate stays even. For n = 13 it
  // tries 14, which leaves a factor 7, then returns 16.
  for (std::int64_t m = n + (n & 1);; m += 2) {
    std::int64_t r = m;
    for (std::int64_t f : {2, 3, 5})
      while (r % f == 0) r /= f;
    if (r == 1) return m;
  }
}

// Relative l2 error of adjoint and forward against the direct sums for each
// width with the shapes below: the largest measured on random positions
// (some wrapping) and values, images of 6 to 20 voxels a side, plus 15 per
// cent; 0 where a width is not used.
constexpr double kErrorTwice[kMaxWidth + 1] = {0,       0,       7.5e-2,  8.1e-3,  9.2e-4, 9.1e-5,
                                               8.6e-6,  8.5e-7,  8.5e-8,  8.9e-9,  1.14e-9, 9.7e-11,
                                               1.08e-11, 1.25e-12, 1.4e-13, 5e-14,  5e-14};
constexpr double kErrorThreeHalves[kMaxWidth + 1] = {0, 0, 0, 0, 3.1e-3, 4.7e-4, 6.9e-5};
// Beta per cell that gave those errors.
constexpr double kBetaTwice[kMaxWidth + 1] = {0,    0,    2.08, 2.22, 2.26, 2.28, 2.30, 2.32, 2.32,
                                              2.33, 2.34, 2.34, 2.34, 2.34, 2.32, 2.32, 2.32};
// Width 7 has a shape here but no entry in the error table: a tolerance stops at width 6, so only
// an explicit width of 7 with oversampling 1.5 reads it.
constexpr double kBetaThreeHalves[kMaxWidth + 1] = {0, 0, 0, 0, 1.98, 2.02, 2.04, 2.04};

// The kernel for a tolerance: an oversampling of 1.5 down to 1e-4 (a grid of
// 3.4 times fewer cells for one more cell of width), 2 below; the narrowest
// width whose measured error is within 0.9 of the tolerance.
void kernel_for_tolerance(double tolerance, int& width, double& sigma) {
  const bool coarse = tolerance >= 1e-4;
  sigma = coarse ? 1.5 : 2.0;
  const double* error = coarse ? kErrorThreeHalves : kErrorTwice;
  const int last = coarse ? 6 : kMaxWidth;
  // Tolerance 1e-3 takes the coarse table: width 4 (3.1e-3) exceeds 9e-4, width 5 (4.7e-4) fits.
  // Tolerance 1e-6 uses oversampling 2 and stops at width 7 (8.5e-7 against 9e-7). The last width
  // is accepted without a test, so the lower limits on the tolerance in build_plan must stay
  // within what the tables reach.
  for (width = coarse ? 4 : 2; width < last; ++width)
    if (error[width] <= 0.9 * tolerance) return;
}

// The shape for a width and an oversampling: the measured one where there
// is one, otherwise the usual Kaiser-Bessel rule.
double default_beta(int width, double sigma) {
  // Exact comparison works because 2.0 and 1.5 have exact binary forms; an oversampling even
  // slightly off falls through to the rule below.
  if (sigma == 2.0) return kBetaTwice[width] * width;
  if (sigma == 1.5 && kBetaThreeHalves[width] > 0.0) return kBetaThreeHalves[width] * width;
  const double half = (width / sigma) * (sigma - 0.5);
  // The floor of 1 keeps the root real for narrow kernels on coarse grids: width 2 at 1.25 gives
  // half = 1.2 and 1.44 - 0.8 = 0.64, which is raised to 1, so beta is pi.
  return 3.141592653589793 * std::sqrt(std::max(half * half - 0.8, 1.0));
}

bool overlaps(const void* a, std::uint64_t a_bytes, const void* b, std::uint64_t b_bytes) {
  // std::less orders pointers into unrelated arrays, where the built-in < gives no guaranteed
  // answer. The ranges are half-open: buffers that merely touch do not overlap, and an empty one
  // overlaps nothing.
  const std::less<const char*> before;
  const char *pa = static_cast<const char*>(a), *pb = static_cast<const char*>(b);
  return a_bytes && b_bytes && before(pa, pb + b_bytes) && before(pb, pa + a_bytes);
}

}  // namespace

// Fills s from checked arguments. On failure s may be left half filled, so the caller has to
// discard it rather than use it.
template <typename Real>
Status build_plan(const ImageSize& size, const Real* coords, std::uint64_t count, const NufftOptions& o,
                  PlanState<Real>& s) {
  constexpr bool single = std::is_same<Real, float>::value;
  const std::int32_t n[3] = {size.nx, size.ny, size.nz};
  for (std::int32_t v : n)
    if (v < 1) return Status::invalid_argument("Nufft: every image size must be at least 1");
  if (count && !coords) return Status::invalid_argument("Nufft: coordinates are null");
  // This bound also keeps 3 * count in the coordinate loop below from overflowing.
  if (count > (std::uint64_t{1} << 48)) return Status::invalid_argument("Nufft: too many samples");
  if (o.sign != 1 && o.sign != -1) return Status::invalid_argument("Nufft: sign must be +1 or -1");
  if (o.threads < 0) return Status::invalid_argument("Nufft: threads must be 0 (all) or positive");
  if (o.width != 0 && (o.width < 2 || o.width > kMaxWidth))
    return Status::invalid_argument("Nufft: width must be 0 (from the tolerance) or 2 .. 16");
  // Written as the negation of what is allowed, here and in the range checks below, so that a NaN,
  // which fails every comparison, is rejected.
  if (!(o.beta == 0.0 || (o.beta > 0.0 && std::isfinite(o.beta))))
    return Status::invalid_argument("Nufft: beta must be 0 (default) or positive and finite");
  if (!(o.oversampling == 0.0 || (o.oversampling >= 1.25 && o.oversampling <= 3.0)))
    return Status::invalid_argument("Nufft: oversampling must be 0 (default) or 1.25 .. 3");
  if (o.width == 0 && single && !(o.tolerance >= 1e-5 && o.tolerance <= 1e-1))
    return Status::invalid_argument("NufftF: tolerance must lie in 1e-5 .. 1e-1 (single precision)");
  if (o.width == 0 && !(o.tolerance >= 1e-12 && o.tolerance <= 1e-1))
    return Status::invalid_argument("Nufft: tolerance must lie in 1e-12 .. 1e-1");
  // Finite values are required because sort_points turns each coordinate into an integer cell
  // index, which is undefined for NaN or infinity.
  for (std::uint64_t i = 0; i < 3 * count; ++i)
    if (!std::isfinite(coords[i])) return Status::invalid_argument("Nufft: a coordinate is not finite");

  double sigma = o.oversampling == 0.0 ? 2.0 : o.oversampling;
  int width = o.width;
  // With width 0 the tolerance decides both the width and the oversampling.
  if (width == 0) kernel_for_tolerance(o.tolerance, width, sigma);
  const double beta = o.beta == 0.0 ? default_beta(width, sigma) : o.beta;
  std::uint64_t cells = 1;
  for (int a = 0; a < 3; ++a) {
    // At least two kernel widths per axis, so a thin image still gets a usable grid: one voxel at
    // width 6 asks for 12 cells. For 7 voxels at 1.5 and width 4, ceil(10.5) = 11 beats 8 and is
    // rounded up to 12.
    const std::int64_t want = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(sigma * n[a])), 2 * width);
    // Offsets within a tile are 16-bit: a fine grid of at most 65534 cells an axis.
    if (want > 65000) return Status::invalid_argument("Nufft: image too large along an axis");
    s.grid[a] = static_cast<int>(next_smooth(want));
    s.n[a] = n[a];
    // Divides before multiplying, so the product cannot overflow. At 2^59 cells or fewer, the size
    // in bytes at 16 per complex double still fits in 64 bits.
    if (cells > (std::uint64_t{1} << 59) / s.grid[a]) return Status::invalid_argument("Nufft: image too large");
    cells *= static_cast<std::uint64_t>(s.grid[a]);
  }
  s.sign = o.sign;
  // Per-worker buffers are made for every worker the pool can run, and no more.
  s.threads = std::min(detail::resolve_threads(o.threads), detail::kMaxWorkers);
  s.tolerance = o.width == 0 ? o.tolerance : 0.0;
  s.oversampling = sigma;
  s.count = count;
  // The piecewise fit is asked for a hundredth of the tolerance. An explicit width stands for a
  // tolerance of 10^(1 - width): width 6 gives 1e-5, hence a target of 1e-7.
  const double target = 0.01 * (o.width == 0 ? o.tolerance : std::pow(10.0, 1.0 - width));
  try {
    if (!fit_kernel(width, beta, target, s.kernel)) return Status::out_of_memory("Nufft: no memory for the kernel");
    const PiecewiseKernel& k = s.kernel;
    // Floats round the width up to a multiple of 8: width 6 gives 8 lanes, width 9 gives 16. This
    // stride can differ from k.lanes, so the copy below indexes source and destination separately.
    s.coef_lanes = single ? (k.width + 7) / 8 * 8 : k.lanes;
    s.coef.assign(static_cast<std::size_t>(k.degree + 1) * s.coef_lanes, Real(0));
    for (int d = 0; d <= k.degree; ++d)
      for (int i = 0; i < k.width; ++i)
        s.coef[static_cast<std::size_t>(d) * s.coef_lanes + i] = static_cast<Real>(k.coef[d * k.lanes + i]);
    for (int a = 0; a < 3; ++a) {
      std::vector<double> xi(n[a]), c(n[a]);
      // Voxel n / 2 is the centre, frequency 0: n = 4 covers -2 .. 1 and n = 5 covers -2 .. 2,
      // divided by the fine grid size to give cycles per cell. The passes' first index -(n / 2)
      // must follow the same convention.
      for (int q = 0; q < n[a]; ++q) xi[q] = static_cast<double>(q - n[a] / 2) / s.grid[a];
      kernel_transform(s.kernel, xi.data(), n[a], c.data());
      s.correction[a].resize(n[a]);
      // Dividing by the kernel's transform undoes the image shading that gridding causes. The
      // reciprocal is formed in double and rounded once.
      for (int q = 0; q < n[a]; ++q) s.correction[a][q] = static_cast<Real>(1.0 / c[q]);
    }
    sort_points(s, coords);
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory("Nufft: no memory for the plan");
  }
  if (!s.fft.make(s.grid)) return Status::out_of_memory("Nufft: FFTW could not plan the transforms (or is absent)");
  return Status::success();
}

// The buffers of one call: the plan's kept ones when free, else new ones;
// handed back to the plan when the call is done.
template <typename Real>
struct CallScratch {
  // Set only when the buffers are complete. The destructor returns nothing to the pool while it is
  // null, so a half-made set is freed instead of being reused.
  const PlanState<Real>* owner = nullptr;
  std::unique_ptr<CallBuffers<Real>> b;
  ~CallScratch() {
    if (owner && b) {
      std::lock_guard<std::mutex> hold(owner->pool.lock);
      // If another call has already returned its set, this one stays in b and is freed with it,
      // after the lock is released.
      if (!owner->pool.buffers) owner->pool.buffers = std::move(b);
    }
  }
  bool make(const PlanState<Real>& s) {
    {
      std::lock_guard<std::mutex> hold(s.pool.lock);
      // Moving out leaves the pool empty, which is how a concurrent call learns that it must
      // allocate its own set.
      b = std::move(s.pool.buffers);
    }
    if (b) {
      owner = &s;
      return true;
    }
    b.reset(new (std::nothrow) CallBuffers<Real>);
    if (!b) return false;
    b->grid = make_scratch_array<std::complex<Real>>(s.grid_cells());
    if (!b->grid) return false;
    // One subgrid per worker, then one per chunk of a cut tile. With 8 threads and a single cut
    // tile of 20000 points (chunks of 8192, 8192 and 3616) that makes 11.
    const std::uint64_t per = subgrid_values(s), count = static_cast<std::uint64_t>(s.threads) + s.tiling.slots;
    if (per > SIZE_MAX / sizeof(Real) / count) return false;
    b->sub = make_scratch_array<Real>(per * count);
    if (!b->sub) return false;
    // Split counters first, then the tile flags; start has one entry more than there are tiles.
    // The values are left unset here because spread stores them at the beginning of each call.
    b->done.reset(new (std::nothrow) std::atomic<std::int32_t>[s.tiling.splits.size() + s.tiling.start.size()]);
    if (!b->done) return false;
    // A buffer as long as the longest axis serves the passes along all three.
    const int longest = std::max({s.fft.size(0), s.fft.size(1), s.fft.size(2)});
    try {
      b->lines.assign(s.threads, nullptr);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // The reference stores each buffer in b->lines, whose entries the CallBuffers destructor
    // releases, so an early return gives back those already made.
    for (auto*& p : b->lines) {
      p = LinePlans<Real>::allocate(longest);
      if (!p) return false;
    }
    owner = &s;  // complete: worth keeping
    return true;
  }
};

template <typename Real>
void adjoint_one(const PlanState<Real>& s, const std::complex<Real>* samples, std::complex<Real>* image,
                 CallScratch<Real>& w) {
  std::complex<Real>* grid = w.b->grid.get();
  spread(s, samples, grid, w.b->sub.get(), w.b->done.get(), w.b->grid_zero, s.threads);
  // The grid now holds data; the flag returns to true only after the z pass has cleared the last
  // cells.
  w.b->grid_zero = false;
  // Each pass keeps only the image's part of its axis, so later passes have fewer lines. For 100
  // voxels and 200 cells a side, x runs over 40000 lines, y over 20000 and z over 10000.
  const int* g = s.grid;
  const int* n = s.n;
  // The passes leave every cell +0.0 for the next adjoint: the planes
  // outside what the z pass reads, and the z pass what it has read.
  const LinePass<Real> planes[2] = {{0, s.sign, false, true, n[0], -(n[0] / 2), {g[1], g[2]}},
                              {1, s.sign, false, true, n[1], -(n[1] / 2), {n[0], g[2]}}};
  const int keep[2] = {n[0], n[1]};
  run_plane_passes(s.fft, planes, 2, grid, g, w.b->lines.data(), s.threads, keep);
  const Real* scale[3] = {s.correction[0].data(), s.correction[1].data(), s.correction[2].data()};
  LinePass<Real> z{2, s.sign, false, true, n[2], -(n[2] / 2), {n[0], n[1]}};
  z.image = image;
  // The z pass comes last and writes the image, so it is given the correction factors of all three
  // axes at once.
  z.scale = scale;
  z.clear = true;
  run_pass(s.fft, z, grid, g, w.b->lines.data(), s.threads);
  w.b->grid_zero = true;
}

// Mirrors adjoint_one: the correction goes in with the image in the z pass, then y and x widen the
// data to the full grid, and the samples are read off at the end. The negated sign makes it the
// counterpart of the adjoint.
template <typename Real>
void forward_one(const PlanState<Real>& s, const std::complex<Real>* image, std::complex<Real>* samples,
                 CallScratch<Real>& w) {
  std::complex<Real>* grid = w.b->grid.get();
  // The forward leaves its data in the grid. Without this, an adjoint that later picks up the same
  // buffers would skip clearing and add its samples to the leftovers.
  w.b->grid_zero = false;
  const int* g = s.grid;
  const int* n = s.n;
  const Real* scale[3] = {s.correction[0].data(), s.correction[1].data(), s.correction[2].data()};
  LinePass<Real> z{2, -s.sign, true, false, n[2], -(n[2] / 2), {n[0], n[1]}};
  z.image = const_cast<std::complex<Real>*>(image);  // only read (compact_in)
  z.scale = scale;
  run_pass(s.fft, z, grid, g, w.b->lines.data(), s.threads);
  const LinePass<Real> planes[2] = {{1, -s.sign, true, false, n[1], -(n[1] / 2), {n[0], g[2]}},
                              {0, -s.sign, true, false, n[0], -(n[0] / 2), {g[1], g[2]}}};
  run_plane_passes(s.fft, planes, 2, grid, g, w.b->lines.data(), s.threads);
  // Uses just the workers' subgrids at the front of the buffer; chunks of a cut tile need no slots
  // here because nothing is summed between them.
  interpolate(s, grid, samples, w.b->sub.get(), s.threads);
}

}  // namespace nufft

using nufft::PlanState;

template <typename Real>
BasicNufft<Real>::BasicNufft() noexcept = default;
template <typename Real>
BasicNufft<Real>::~BasicNufft() {
  delete state_;
}
template <typename Real>
BasicNufft<Real>::BasicNufft(BasicNufft&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}
template <typename Real>
BasicNufft<Real>& BasicNufft<Real>::operator=(BasicNufft&& other) noexcept {
  // Without this test a self-move would delete the state and then keep a dangling pointer to it.
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

template <typename Real>
Status BasicNufft<Real>::create(const ImageSize& size, const Real* coords, std::uint64_t count,
                                const NufftOptions& options, BasicNufft& plan) {
#if !KBGRID_HAVE_FFTW
  (void)size, (void)coords, (void)count, (void)options, (void)plan;
  return Status::invalid_argument("Nufft: this build has no FFTW3 (libfftw3-dev) and cannot make a NUFFT plan");
#endif
  auto* s = new (std::nothrow) PlanState<Real>;
  if (!s) return Status::out_of_memory("Nufft: no memory for the plan");
  const Status st = nufft::build_plan(size, coords, count, options, *s);
  if (!st.ok()) {
    delete s;
    return st;
  }
  // The old state is dropped only once the new one is complete, so a failed create leaves the
  // caller's plan as it was.
  delete plan.state_;
  plan.state_ = s;
  return st;
}

namespace {

enum class Direction { adjoint, forward };

// Common path of the single and batch calls. Coil c reads from in + c * in_per and writes to out +
// c * out_per, with no gaps between coils.
template <typename Real>
Status run(const PlanState<Real>* s, const std::complex<Real>* in, std::complex<Real>* out, std::uint64_t coils,
           Direction d) {
  using C = std::complex<Real>;
  if (!s) return Status::invalid_argument("Nufft: the plan is empty");
  const std::uint64_t voxels = s->image_voxels(), m = s->count;
  const std::uint64_t in_per = d == Direction::adjoint ? m : voxels, out_per = d == Direction::adjoint ? voxels : m;
  const std::uint64_t limit = SIZE_MAX / sizeof(C);
  // Has to precede the overlap test, whose byte counts are products that could otherwise wrap.
  if (coils && (in_per > limit / coils || out_per > limit / coils))
    return Status::invalid_argument("Nufft: the batch is too large");
  if (coils == 0) return Status::success();
  // A null pointer is accepted where that side is empty, as with the samples of a plan made for
  // none.
  if ((in_per && !in) || (out_per && !out)) return Status::invalid_argument("Nufft: a data pointer is null");
  const std::uint64_t unit = sizeof(C);
  if (nufft::overlaps(in, in_per * coils * unit, out, out_per * coils * unit))
    return Status::invalid_argument("Nufft: input and output overlap");
  // Ends a forward without samples before any buffers are taken. An adjoint without samples goes
  // on, since the image must still be written, from a grid of zeros.
  if (out_per == 0) return Status::success();
  // One set of buffers serves all coils, taken in turn with the threads working inside each
  // transform. After the first adjoint the grid is already zero, which spares the later coils the
  // clearing.
  nufft::CallScratch<Real> w;
  if (!w.make(*s)) return Status::out_of_memory("Nufft: no memory for the call's grid");
  for (std::uint64_t c = 0; c < coils; ++c) {
    if (d == Direction::adjoint)
      nufft::adjoint_one(*s, in + c * in_per, out + c * out_per, w);
    else
      nufft::forward_one(*s, in + c * in_per, out + c * out_per, w);
  }
  return Status::success();
}

}  // namespace

template <typename Real>
Status BasicNufft<Real>::adjoint(const complex_type* samples, complex_type* image) const {
  return run(state_, samples, image, 1, Direction::adjoint);
}
template <typename Real>
Status BasicNufft<Real>::forward(const complex_type* image, complex_type* samples) const {
  return run(state_, image, samples, 1, Direction::forward);
}
template <typename Real>
Status BasicNufft<Real>::adjoint_batch(const complex_type* samples, complex_type* images,
                                       std::uint64_t coils) const {
  return run(state_, samples, images, coils, Direction::adjoint);
}
template <typename Real>
Status BasicNufft<Real>::forward_batch(const complex_type* images, complex_type* samples,
                                       std::uint64_t coils) const {
  return run(state_, images, samples, coils, Direction::forward);
}

// Like the other accessors, gives a zero or default value for an empty plan, such as one that has
// been moved from.
template <typename Real>
std::uint64_t BasicNufft<Real>::sample_count() const {
  return state_ ? state_->count : 0;
}
template <typename Real>
ImageSize BasicNufft<Real>::image_size() const {
  return state_ ? ImageSize{state_->n[0], state_->n[1], state_->n[2]} : ImageSize{};
}
template <typename Real>
ImageSize BasicNufft<Real>::grid_size() const {
  return state_ ? ImageSize{state_->grid[0], state_->grid[1], state_->grid[2]} : ImageSize{};
}
template <typename Real>
int BasicNufft<Real>::width() const {
  return state_ ? state_->kernel.width : 0;
}
template <typename Real>
double BasicNufft<Real>::beta() const {
  return state_ ? state_->kernel.beta : 0.0;
}
// Also 0 when the caller fixed the width, since no tolerance was used then.
template <typename Real>
double BasicNufft<Real>::tolerance() const {
  return state_ ? state_->tolerance : 0.0;
}
// The count settled when the plan was built, not the option, where 0 means all.
template <typename Real>
int BasicNufft<Real>::threads() const {
  return state_ ? state_->threads : 0;
}

// The member templates are defined in this source file, so other code can link only against the
// precisions instantiated here.
template class BasicNufft<double>;
template class BasicNufft<float>;

}  // namespace kbgrid
