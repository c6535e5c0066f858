#include <algorithm>
#include <functional>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "common/parallel.h"
#include "common/scratch.h"
#include "kbgrid/nufft.h"
#include "nufft/plan.h"

namespace kbgrid {
namespace nufft {

// The Toeplitz form of A'WA: (A'WA x)_j = sum_l T(j - l) x_l with
// T(d) = sum_p w_p exp(s 2 pi i k_p . d / n), d in (-n, n) per axis, from
// eight adjoints of the plan; laid out as the first row of a circulant of
// size L = 2n (d = -n, never used, set to 0) it turns A'WA into a cyclic
// convolution: two FFTs of L^3 per application. All in the plan's
// precision Real: the phases of the octants' weights are taken in long
// double and rounded.
template <typename Real>
struct NormalState {
  int n[3] = {0, 0, 0};
  int size[3] = {0, 0, 0};  // L
  int threads = 1;
  // The circulant's transform over L^3 (real: the circulant is Hermitian),
  // divided by L^3; for a double plan in single precision instead (one of
  // the two, the other null) where the plan's tolerance is at least
  // kSingleSpectrum: its rounding, 2^-24 relative at most, is then below 1
  // per cent of the tolerance, and every application reads half the bytes.
  static constexpr double kSingleSpectrum = 1e-5;
  detail::Scratch<Real> spectrum;
  detail::Scratch<float> spectrum_single;
  std::vector<Real> ones;  // the z passes' scale: 1 for every voxel of the longest axis
  LinePlans<Real> fft;
  // One application's scratch (NormalScratch::grid) kept from call to call, as
  // Nufft keeps its fine grid.
  mutable std::mutex pool_lock;
  mutable detail::Scratch<std::complex<Real>> pool;

  static Status build(const BasicNufft<Real>& plan, const Real* weights, NormalState& out);
};

namespace {

// Scratch of one application: the image's columns along z on the circulant's
// z length (n[0] x n[1] x L[2] values), a plane of n[0] x L[1] values and a
// line buffer per worker.
template <typename Real>
struct NormalScratch {
  const NormalState<Real>* owner = nullptr;
  detail::Scratch<std::complex<Real>> grid;
  std::vector<std::complex<Real>*> lines;
  ~NormalScratch() {
    for (auto* p : lines) LinePlans<Real>::release(p);
    if (owner && grid) {
      std::lock_guard<std::mutex> hold(owner->pool_lock);
      if (!owner->pool) owner->pool = std::move(grid);
    }
  }
  static std::uint64_t columns(const NormalState<Real>& s) {
    return static_cast<std::uint64_t>(s.n[0]) * s.n[1] * s.size[2];
  }
  static std::uint64_t plane(const NormalState<Real>& s) { return static_cast<std::uint64_t>(s.n[0]) * s.size[1]; }
  std::complex<Real>* plane_of(const NormalState<Real>& s, int worker) const {
    return grid.get() + columns(s) + worker * plane(s);
  }
  bool make_lines(const NormalState<Real>& s) {
    try {
      lines.assign(s.threads, nullptr);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const int longest = std::max({s.size[0], s.size[1], s.size[2]});
    for (auto*& p : lines) {
      p = LinePlans<Real>::allocate(longest);
      if (!p) return false;
    }
    return true;
  }
  // Takes the operator's kept grid when it is free.
  bool make(const NormalState<Real>& s) {
    owner = &s;
    {
      std::lock_guard<std::mutex> hold(s.pool_lock);
      grid = std::move(s.pool);
    }
    if (!grid) grid = detail::make_scratch_array<std::complex<Real>>(columns(s) + s.threads * plane(s));
    return grid && make_lines(s);
  }
};

}  // namespace

template <typename Real>
Status NormalState<Real>::build(const BasicNufft<Real>& plan, const Real* weights, NormalState& out) {
  using C = std::complex<Real>;
  const PlanState<Real>* s = plan.state_;
  if (!s) return Status::invalid_argument("NufftNormal: the plan is empty");
  for (int a = 0; a < 3; ++a) {
    out.n[a] = s->n[a];
    if (s->n[a] > (1 << 29)) return Status::invalid_argument("NufftNormal: image too large");
    out.size[a] = 2 * s->n[a];
  }
  out.threads = s->threads;
  const std::uint64_t cells = static_cast<std::uint64_t>(out.size[0]) * out.size[1] * out.size[2];
  try {
    // The positions, from the plan's sorted points (k and k + n are the same
    // sample, so the wrapped positions serve), and the weights.
    std::vector<double> k(3 * s->count), wt(s->count);
    const Tiling& tl = s->tiling;
    const double half = 0.5 * s->kernel.width;
    for (std::int64_t t : tl.busiest) {
      const std::int64_t idx[3] = {t % tl.count[0], (t / tl.count[0]) % tl.count[1],
                                   t / (static_cast<std::int64_t>(tl.count[0]) * tl.count[1])};
      for (std::uint64_t i = tl.start[t]; i < tl.start[t + 1]; ++i) {
        const Point<Real>& pt = s->points[i];
        for (int a = 0; a < 3; ++a) {
          const double first = static_cast<double>(idx[a] * tl.size[a] + pt.offset[a]);
          const double u = (first - static_cast<double>(pt.s[a])) + half;
          k[3 * pt.index + a] = u * s->n[a] / s->grid[a];
        }
        wt[pt.index] = weights ? weights[pt.index] : 1.0;
      }
    }
    out.ones.assign(std::max({out.n[0], out.n[1], out.n[2]}), Real(1));
    const bool single = std::is_same<Real, double>::value && s->tolerance >= kSingleSpectrum;
    if (single)
      out.spectrum_single = detail::make_scratch_array<float>(cells);
    else
      out.spectrum = detail::make_scratch_array<Real>(cells);
    if (!out.spectrum && !out.spectrum_single) return Status::out_of_memory("NufftNormal: no memory for the kernel");
    if (!out.fft.make(out.size)) return Status::out_of_memory("NufftNormal: FFTW could not plan the transforms");
    NormalScratch<Real> w;
    auto circulant = detail::make_scratch_array<C>(cells);
    if (!circulant || !w.make_lines(out))
      return Status::out_of_memory("NufftNormal: no memory for the kernel's transform");
    C* c = circulant.get();
    const int* L = out.size;
    const int* n = out.n;
    // T on each octant of d in [-n, n)^3 is one adjoint of the plan itself:
    // with d = d0 + (j - floor(n/2)) + floor(n/2), the weights modulated by
    // exp(s 2 pi i k . (d0 + floor(n/2)) / n) give T(d0 + j) at voxel j. T(d)
    // lands on cell d mod L of the circulant; the cells of d = -n stay 0.
    const std::uint64_t voxels = static_cast<std::uint64_t>(n[0]) * n[1] * n[2];
    std::vector<C> values(s->count), octant(voxels);
    const long double two_pi = 6.283185307179586476925286766559005768L;
    for (int oct = 0; oct < 8; ++oct) {
      std::int64_t d0[3];
      for (int a = 0; a < 3; ++a) d0[a] = (oct >> a & 1) ? 0 : -n[a];
      // Each value on its own (long double sines and cosines dominate the
      // build), so blocks of samples go to the workers: the same bits.
      constexpr std::uint64_t kBlock = 16384;
      const auto blocks = static_cast<std::int64_t>((s->count + kBlock - 1) / kBlock);
      detail::parallel_for(out.threads, blocks, [&](std::int64_t b, int) {
        const std::uint64_t first = static_cast<std::uint64_t>(b) * kBlock;
        const std::uint64_t last = std::min<std::uint64_t>(first + kBlock, s->count);
        for (std::uint64_t p = first; p < last; ++p) {
          long double turns = 0.0L;
          for (int a = 0; a < 3; ++a) {
            const long double m = static_cast<long double>(d0[a] + n[a] / 2);
            const long double t = static_cast<long double>(k[3 * p + a]) * m / n[a];
            turns += t - std::floor(t);
          }
          const long double phase = s->sign * two_pi * turns;
          values[p] =
              static_cast<Real>(wt[p]) * C(static_cast<Real>(std::cos(phase)), static_cast<Real>(std::sin(phase)));
        }
      });
      const Status st = plan.adjoint(values.data(), octant.data());
      if (!st.ok()) return st;
      detail::parallel_for(out.threads, n[2], [&](std::int64_t z, int) {
        const std::int64_t dz = d0[2] + z, cz = dz < 0 ? dz + L[2] : dz;
        for (std::int64_t y = 0; y < n[1]; ++y) {
          const std::int64_t dy = d0[1] + y, cy = dy < 0 ? dy + L[1] : dy;
          C* dst = c + (cz * L[1] + cy) * L[0];
          const C* src = octant.data() + (z * n[1] + y) * n[0];
          for (std::int64_t x = 0; x < n[0]; ++x) {
            const std::int64_t dx = d0[0] + x, cx = dx < 0 ? dx + L[0] : dx;
            const bool edge = dx == -n[0] || dy == -n[1] || dz == -n[2];
            dst[cx] = edge ? C() : src[x];
          }
        }
      });
    }
    for (int a = 0; a < 3; ++a)
      run_pass(out.fft, LinePass<Real>{a, -1, false, false, L[a], 0, {L[a == 0 ? 1 : 0], L[a == 2 ? 1 : 2]}}, c,
               L, w.lines.data(), out.threads);
    const Real scale = static_cast<Real>(1.0 / (static_cast<double>(L[0]) * L[1] * L[2]));
    Real* k_hat = out.spectrum.get();
    float* k_single = out.spectrum_single.get();
    detail::parallel_for(out.threads, L[2], [&](std::int64_t z, int) {
      const std::int64_t plane = static_cast<std::int64_t>(L[0]) * L[1];
      for (std::int64_t i = z * plane; i < (z + 1) * plane; ++i) {
        const Real v = c[i].real() * scale;
        if (k_single)
          k_single[i] = static_cast<float>(v);
        else
          k_hat[i] = v;
      }
    });
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory("NufftNormal: no memory for the kernel");
  }
  return Status::success();
}

namespace {

// The x and y passes of one z plane of the columns: the plane's n[0] x n[1]
// values are padded along y into `plane` (n[0] x L[1]), every row of that is
// padded along x, transformed, multiplied by the spectrum, transformed back
// and cropped, and the columns are transformed back along y and cropped into
// the plane of the columns again.
template <typename Real, typename Spectrum>
void filter_plane(const NormalState<Real>& s, const Spectrum* spectrum, std::int64_t z, std::complex<Real>* cols,
                  std::complex<Real>* plane, std::complex<Real>* buf) {
  using C = std::complex<Real>;
  const std::int64_t n0 = s.n[0], n1 = s.n[1], L0 = s.size[0], L1 = s.size[1];
  const std::int64_t d0 = LinePlans<Real>::distance(L0), d1 = LinePlans<Real>::distance(L1);
  const std::int64_t lines = std::max(d0, d1) * kBatch;
  for (std::int64_t x0 = 0; x0 < n0; x0 += kBatch) {
    const std::int64_t lanes = std::min<std::int64_t>(kBatch, n0 - x0);
    if (lanes < kBatch)
      std::memset(static_cast<void*>(buf), 0, sizeof(C) * lines);
    else
      for (int l = 0; l < kBatch; ++l) std::memset(static_cast<void*>(buf + l * d1 + n1), 0, sizeof(C) * (L1 - n1));
    // The columns come from memory: ask for the next batch's rows early.
    if (x0 + kBatch < n0)
      for (std::int64_t y = 0; y < n1; ++y) {
        const char* next = reinterpret_cast<const char*>(cols + y * n0 + x0 + kBatch);
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
      }
    for (std::int64_t y = 0; y < n1; ++y) {
      const C* row = cols + y * n0 + x0;
      for (std::int64_t l = 0; l < lanes; ++l) buf[l * d1 + y] = row[l];
    }
    s.fft.execute(1, -1, buf);
    for (std::int64_t y = 0; y < L1; ++y) {
      C* row = plane + y * n0 + x0;
      for (std::int64_t l = 0; l < lanes; ++l) row[l] = buf[l * d1 + y];
    }
  }
  spectrum += z * L1 * L0;
  for (std::int64_t y0 = 0; y0 < L1; y0 += kBatch) {
    const std::int64_t lanes = std::min<std::int64_t>(kBatch, L1 - y0);
    if (lanes < kBatch) std::memset(static_cast<void*>(buf), 0, sizeof(C) * lines);
    for (std::int64_t l = 0; l < lanes; ++l) {
      std::memcpy(static_cast<void*>(buf + l * d0), plane + (y0 + l) * n0, sizeof(C) * n0);
      std::memset(static_cast<void*>(buf + l * d0 + n0), 0, sizeof(C) * (L0 - n0));
    }
    s.fft.execute(0, -1, buf);
    for (std::int64_t l = 0; l < lanes; ++l) {
      const Spectrum* f = spectrum + (y0 + l) * L0;
      Real* lane = reinterpret_cast<Real*>(buf + l * d0);
      for (std::int64_t i = 0; i < L0; ++i) {
        const Real v = static_cast<Real>(f[i]);
        lane[2 * i] *= v;
        lane[2 * i + 1] *= v;
      }
    }
    s.fft.execute(0, +1, buf);
    for (std::int64_t l = 0; l < lanes; ++l)
      std::memcpy(static_cast<void*>(plane + (y0 + l) * n0), buf + l * d0, sizeof(C) * n0);
  }
  for (std::int64_t x0 = 0; x0 < n0; x0 += kBatch) {
    const std::int64_t lanes = std::min<std::int64_t>(kBatch, n0 - x0);
    if (lanes < kBatch) std::memset(static_cast<void*>(buf), 0, sizeof(C) * lines);
    for (std::int64_t y = 0; y < L1; ++y) {
      const C* row = plane + y * n0 + x0;
      for (std::int64_t l = 0; l < lanes; ++l) buf[l * d1 + y] = row[l];
    }
    s.fft.execute(1, +1, buf);
    for (std::int64_t y = 0; y < n1; ++y) {
      C* row = cols + y * n0 + x0;
      for (std::int64_t l = 0; l < lanes; ++l) row[l] = buf[l * d1 + y];
    }
  }
}

template <typename Real>
void apply_one(const NormalState<Real>& s, const std::complex<Real>* in, std::complex<Real>* out,
               NormalScratch<Real>& w) {
  using C = std::complex<Real>;
  C* g = w.grid.get();
  const int* n = s.n;
  const int cols[3] = {n[0], n[1], s.size[2]};
  auto* const* lines = w.lines.data();
  const Real* ones[3] = {s.ones.data(), s.ones.data(), s.ones.data()};
  LinePass<Real> z{2, -1, true, false, n[2], 0, {n[0], n[1]}};
  z.image = const_cast<C*>(in);  // only read (compact_in)
  z.scale = ones;
  run_pass(s.fft, z, g, cols, lines, s.threads);
  const std::int64_t plane = static_cast<std::int64_t>(n[0]) * n[1];
  detail::parallel_for(s.threads, s.size[2], [&](std::int64_t k, int worker) {
    C* cols_k = g + k * plane;
    if (s.spectrum_single)
      filter_plane(s, s.spectrum_single.get(), k, cols_k, w.plane_of(s, worker), lines[worker]);
    else
      filter_plane(s, s.spectrum.get(), k, cols_k, w.plane_of(s, worker), lines[worker]);
  });
  LinePass<Real> back{2, +1, false, true, n[2], 0, {n[0], n[1]}};
  back.image = out;
  back.scale = ones;
  run_pass(s.fft, back, g, cols, lines, s.threads);
}

}  // namespace
}  // namespace nufft

template <typename Real>
BasicNufftNormal<Real>::BasicNufftNormal() noexcept = default;
template <typename Real>
BasicNufftNormal<Real>::~BasicNufftNormal() {
  delete state_;
}
template <typename Real>
BasicNufftNormal<Real>::BasicNufftNormal(BasicNufftNormal&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}
template <typename Real>
BasicNufftNormal<Real>& BasicNufftNormal<Real>::operator=(BasicNufftNormal&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

template <typename Real>
Status BasicNufftNormal<Real>::create(const BasicNufft<Real>& plan, const Real* weights,
                                      BasicNufftNormal& normal) {
  auto* s = new (std::nothrow) nufft::NormalState<Real>;
  if (!s) return Status::out_of_memory("NufftNormal: no memory for the operator");
  const Status st = nufft::NormalState<Real>::build(plan, weights, *s);
  if (!st.ok()) {
    delete s;
    return st;
  }
  delete normal.state_;
  normal.state_ = s;
  return st;
}

template <typename Real>
Status BasicNufftNormal<Real>::apply(const complex_type* image, complex_type* out) const {
  return apply_batch(image, out, 1);
}

template <typename Real>
Status BasicNufftNormal<Real>::apply_batch(const complex_type* images, complex_type* out,
                                           std::uint64_t coils) const {
  if (!state_) return Status::invalid_argument("NufftNormal: the operator is empty");
  const std::uint64_t v = static_cast<std::uint64_t>(state_->n[0]) * state_->n[1] * state_->n[2];
  if (coils && v > SIZE_MAX / sizeof(complex_type) / coils)
    return Status::invalid_argument("NufftNormal: the batch is too large");
  if (coils == 0) return Status::success();
  if (!images || !out) return Status::invalid_argument("NufftNormal: a data pointer is null");
  const std::uint64_t bytes = v * coils * sizeof(complex_type);
  const char *a = reinterpret_cast<const char*>(images), *b = reinterpret_cast<const char*>(out);
  const std::less<const char*> before;
  if (before(a, b + bytes) && before(b, a + bytes))
    return Status::invalid_argument("NufftNormal: input and output overlap");
  nufft::NormalScratch<Real> w;
  if (!w.make(*state_)) return Status::out_of_memory("NufftNormal: no memory for the call's grid");
  for (std::uint64_t c = 0; c < coils; ++c) nufft::apply_one(*state_, images + c * v, out + c * v, w);
  return Status::success();
}

template <typename Real>
ImageSize BasicNufftNormal<Real>::image_size() const {
  return state_ ? ImageSize{state_->n[0], state_->n[1], state_->n[2]} : ImageSize{};
}

template class BasicNufftNormal<double>;
template class BasicNufftNormal<float>;

}  // namespace kbgrid
