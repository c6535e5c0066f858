#include <algorithm>
#include <functional>
#include <cstring>
#include <mutex>
#include <new>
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
// convolution: two FFTs of L^3 per application.
struct NormalState {
  int n[3] = {0, 0, 0};
  int size[3] = {0, 0, 0};  // L
  int threads = 1;
  // The circulant's transform over L^3 (real: the circulant is Hermitian),
  // divided by L^3.
  detail::Scratch<double> spectrum;
  std::vector<double> ones;  // the z passes' scale: 1 for every voxel of the longest axis
  LinePlans fft;
  // One L^3 grid kept from call to call, as Nufft keeps its fine grid.
  mutable std::mutex pool_lock;
  mutable detail::Scratch<std::complex<double>> pool;

  static Status build(const Nufft& plan, const double* weights, NormalState& out);
};

namespace {

// Scratch of one application: the L^3 grid and a line buffer per worker.
struct NormalScratch {
  const NormalState* owner = nullptr;
  detail::Scratch<std::complex<double>> grid;
  std::vector<std::complex<double>*> lines;
  ~NormalScratch() {
    for (auto* p : lines) LinePlans::release(p);
    if (owner && grid) {
      std::lock_guard<std::mutex> hold(owner->pool_lock);
      if (!owner->pool) owner->pool = std::move(grid);
    }
  }
  // keep: hand the grid to the operator's pool when done.
  bool make(const NormalState& s, bool keep) {
    if (keep) {
      owner = &s;
      std::lock_guard<std::mutex> hold(s.pool_lock);
      grid = std::move(s.pool);
    }
    if (!grid)
      grid = detail::make_scratch_array<std::complex<double>>(static_cast<std::uint64_t>(s.size[0]) * s.size[1] *
                                                              s.size[2]);
    if (!grid) return false;
    try {
      lines.assign(s.threads, nullptr);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const int longest = std::max({s.size[0], s.size[1], s.size[2]});
    for (auto*& p : lines) {
      p = LinePlans::allocate(longest);
      if (!p) return false;
    }
    return true;
  }
};

}  // namespace

Status NormalState::build(const Nufft& plan, const double* weights, NormalState& out) {
  const PlanState* s = plan.state_;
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
        const Point& pt = s->points[i];
        for (int a = 0; a < 3; ++a) {
          const double first = static_cast<double>(idx[a] * tl.size[a] + pt.offset[a]);
          const double u = (first - pt.s[a]) + half;
          k[3 * pt.index + a] = u * s->n[a] / s->grid[a];
        }
        wt[pt.index] = weights ? weights[pt.index] : 1.0;
      }
    }
    out.ones.assign(std::max({out.n[0], out.n[1], out.n[2]}), 1.0);
    out.spectrum = detail::make_scratch_array<double>(cells);
    if (!out.spectrum) return Status::out_of_memory("NufftNormal: no memory for the kernel");
    if (!out.fft.make(out.size)) return Status::out_of_memory("NufftNormal: FFTW could not plan the transforms");
    NormalScratch w;
    if (!w.make(out, false)) return Status::out_of_memory("NufftNormal: no memory for the kernel's transform");
    std::complex<double>* c = w.grid.get();
    const int* L = out.size;
    const int* n = out.n;
    // T on each octant of d in [-n, n)^3 is one adjoint of the plan itself:
    // with d = d0 + (j - floor(n/2)) + floor(n/2), the weights modulated by
    // exp(s 2 pi i k . (d0 + floor(n/2)) / n) give T(d0 + j) at voxel j. T(d)
    // lands on cell d mod L of the circulant; the cells of d = -n stay 0.
    const std::uint64_t voxels = static_cast<std::uint64_t>(n[0]) * n[1] * n[2];
    std::vector<std::complex<double>> values(s->count), octant(voxels);
    const long double two_pi = 6.283185307179586476925286766559005768L;
    for (int oct = 0; oct < 8; ++oct) {
      std::int64_t d0[3];
      for (int a = 0; a < 3; ++a) d0[a] = (oct >> a & 1) ? 0 : -n[a];
      for (std::uint64_t p = 0; p < s->count; ++p) {
        long double turns = 0.0L;
        for (int a = 0; a < 3; ++a) {
          const long double m = static_cast<long double>(d0[a] + n[a] / 2);
          const long double t = static_cast<long double>(k[3 * p + a]) * m / n[a];
          turns += t - std::floor(t);
        }
        const long double phase = s->sign * two_pi * turns;
        values[p] = wt[p] * std::complex<double>(static_cast<double>(std::cos(phase)),
                                                 static_cast<double>(std::sin(phase)));
      }
      const Status st = plan.adjoint(values.data(), octant.data());
      if (!st.ok()) return st;
      detail::parallel_for(out.threads, n[2], [&](std::int64_t z, int) {
        const std::int64_t dz = d0[2] + z, cz = dz < 0 ? dz + L[2] : dz;
        for (std::int64_t y = 0; y < n[1]; ++y) {
          const std::int64_t dy = d0[1] + y, cy = dy < 0 ? dy + L[1] : dy;
          std::complex<double>* dst = c + (cz * L[1] + cy) * L[0];
          const std::complex<double>* src = octant.data() + (z * n[1] + y) * n[0];
          for (std::int64_t x = 0; x < n[0]; ++x) {
            const std::int64_t dx = d0[0] + x, cx = dx < 0 ? dx + L[0] : dx;
            const bool edge = dx == -n[0] || dy == -n[1] || dz == -n[2];
            dst[cx] = edge ? std::complex<double>() : src[x];
          }
        }
      });
    }
    for (int a = 0; a < 3; ++a)
      run_pass(out.fft, {a, -1, false, false, L[a], 0, {L[a == 0 ? 1 : 0], L[a == 2 ? 1 : 2]}}, c, L,
               w.lines.data(), out.threads);
    const double scale = 1.0 / (static_cast<double>(L[0]) * L[1] * L[2]);
    double* k_hat = out.spectrum.get();
    detail::parallel_for(out.threads, L[2], [&](std::int64_t z, int) {
      const std::int64_t plane = static_cast<std::int64_t>(L[0]) * L[1];
      for (std::int64_t i = z * plane; i < (z + 1) * plane; ++i) k_hat[i] = c[i].real() * scale;
    });
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory("NufftNormal: no memory for the kernel");
  }
  return Status::success();
}

namespace {

void apply_one(const NormalState& s, const std::complex<double>* in, std::complex<double>* out,
               NormalScratch& w) {
  std::complex<double>* g = w.grid.get();
  const int* L = s.size;
  const int* n = s.n;
  auto* const* lines = w.lines.data();
  const double* ones[3] = {s.ones.data(), s.ones.data(), s.ones.data()};
  LinePass z{2, -1, true, false, n[2], 0, {n[0], n[1]}};
  z.image = const_cast<std::complex<double>*>(in);  // only read (compact_in)
  z.scale = ones;
  run_pass(s.fft, z, g, L, lines, s.threads);
  LinePass planes[3] = {{1, -1, true, false, n[1], 0, {n[0], L[2]}},
                        {0, -1, true, true, n[0], 0, {L[1], L[2]}},
                        {1, +1, false, true, n[1], 0, {n[0], L[2]}}};
  planes[1].filter = s.spectrum.get();
  run_plane_passes(s.fft, planes, 3, g, L, lines, s.threads);
  LinePass back{2, +1, false, true, n[2], 0, {n[0], n[1]}};
  back.image = out;
  back.scale = ones;
  run_pass(s.fft, back, g, L, lines, s.threads);
}

}  // namespace
}  // namespace nufft

NufftNormal::NufftNormal() noexcept = default;
NufftNormal::~NufftNormal() { delete state_; }
NufftNormal::NufftNormal(NufftNormal&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
NufftNormal& NufftNormal::operator=(NufftNormal&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

Status NufftNormal::create(const Nufft& plan, const double* weights, NufftNormal& normal) {
  auto* s = new (std::nothrow) nufft::NormalState;
  if (!s) return Status::out_of_memory("NufftNormal: no memory for the operator");
  const Status st = nufft::NormalState::build(plan, weights, *s);
  if (!st.ok()) {
    delete s;
    return st;
  }
  delete normal.state_;
  normal.state_ = s;
  return st;
}

Status NufftNormal::apply(const std::complex<double>* image, std::complex<double>* out) const {
  return apply_batch(image, out, 1);
}

Status NufftNormal::apply_batch(const std::complex<double>* images, std::complex<double>* out,
                                std::uint64_t coils) const {
  if (!state_) return Status::invalid_argument("NufftNormal: the operator is empty");
  const std::uint64_t v = static_cast<std::uint64_t>(state_->n[0]) * state_->n[1] * state_->n[2];
  if (coils && v > SIZE_MAX / sizeof(std::complex<double>) / coils)
    return Status::invalid_argument("NufftNormal: the batch is too large");
  if (coils == 0) return Status::success();
  if (!images || !out) return Status::invalid_argument("NufftNormal: a data pointer is null");
  const std::uint64_t bytes = v * coils * sizeof(std::complex<double>);
  const char *a = reinterpret_cast<const char*>(images), *b = reinterpret_cast<const char*>(out);
  const std::less<const char*> before;
  if (before(a, b + bytes) && before(b, a + bytes))
    return Status::invalid_argument("NufftNormal: input and output overlap");
  nufft::NormalScratch w;
  if (!w.make(*state_, true)) return Status::out_of_memory("NufftNormal: no memory for the call's grid");
  for (std::uint64_t c = 0; c < coils; ++c) nufft::apply_one(*state_, images + c * v, out + c * v, w);
  return Status::success();
}

ImageSize NufftNormal::image_size() const {
  return state_ ? ImageSize{state_->n[0], state_->n[1], state_->n[2]} : ImageSize{};
}

}  // namespace kbgrid
