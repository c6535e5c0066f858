/*
 * Transforms the lines of a 3-D grid along one axis at a time, in batches: each batch is copied
 * into a contiguous buffer, transformed in place by FFTW and copied back. LinePlans must be made
 * before a pass runs, and its allocate supplies the buffers, one per worker. run_pass shares the
 * batches of one axis among workers, while run_plane_passes takes each z plane through several
 * passes on one worker. Both end in run_batch, which can also read from or write to a separate
 * image, skip the empty part of a line, and apply a filter between a transform and its inverse.
 * Without FFTW, make and allocate report failure.
 */
#include "nufft/fft_lines.h"

#include <cstring>
#include <mutex>

#include "common/parallel.h"

#if KBGRID_HAVE_FFTW
#include <fftw3.h>
#endif

namespace kbgrid::nufft {

#if KBGRID_HAVE_FFTW
namespace {
// FFTW's planner and plan destruction share state inside the library.
std::mutex& planner_lock() {
  // One lock serves both precisions. Being a function-local static, it is constructed on first
  // use, even if several threads arrive together.
  static std::mutex m;
  return m;
}

// FFTW's calls for one precision.
template <typename Real>
struct Fftw;
template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  using Complex = fftw_complex;
  static Complex* alloc(std::size_t n) { return fftw_alloc_complex(n); }
  static void free(void* p) { fftw_free(p); }
  // Handles are kept as void* so that one array type serves both precisions; the cast is right
  // only if the plan came from the same specialisation's many.
  static void destroy(void* p) { fftw_destroy_plan(static_cast<Plan>(p)); }
  static Plan many(int* n, int howmany, Complex* b, int stride, int dist, int sign) {
    // Rank 1 and in place: line i starts at b + i * dist, and its elements lie stride apart. The
    // null embed arguments tell FFTW that the lines are not cut from a larger array.
    return fftw_plan_many_dft(1, n, howmany, b, nullptr, stride, dist, b, nullptr, stride, dist, sign,
                              FFTW_ESTIMATE);
  }
  // The new-array call runs a plan on a buffer other than the one it was planned with. FFTW allows
  // this from several threads at once, provided the buffer is aligned like the planning one and
  // the transform is in place as planned.
  static void execute(void* p, Complex* b) { fftw_execute_dft(static_cast<Plan>(p), b, b); }
};
template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  using Complex = fftwf_complex;
  static Complex* alloc(std::size_t n) { return fftwf_alloc_complex(n); }
  static void free(void* p) { fftwf_free(p); }
  static void destroy(void* p) { fftwf_destroy_plan(static_cast<Plan>(p)); }
  static Plan many(int* n, int howmany, Complex* b, int stride, int dist, int sign) {
    return fftwf_plan_many_dft(1, n, howmany, b, nullptr, stride, dist, b, nullptr, stride, dist, sign,
                               FFTW_ESTIMATE);
  }
  static void execute(void* p, Complex* b) { fftwf_execute_dft(static_cast<Plan>(p), b, b); }
};
}  // namespace
#endif

template <typename Real>
LinePlans<Real>::~LinePlans() {
  destroy();
}

// The assignment first destroys what this object holds, so plans_ has to start out as nulls.
template <typename Real>
LinePlans<Real>::LinePlans(LinePlans&& o) noexcept {
  *this = std::move(o);
}

template <typename Real>
LinePlans<Real>& LinePlans<Real>::operator=(LinePlans&& o) noexcept {
  // Without this test a self-move would destroy the plans and then zero the handles.
  if (this != &o) {
    destroy();
    std::memcpy(plans_, o.plans_, sizeof plans_);
    std::memcpy(size_, o.size_, sizeof size_);
    ready_ = o.ready_;
    // The handles now belong to this object; clearing the source keeps its destructor from
    // destroying them a second time.
    std::memset(o.plans_, 0, sizeof o.plans_);
    o.ready_ = false;
  }
  return *this;
}

template <typename Real>
void LinePlans<Real>::destroy() {
#if KBGRID_HAVE_FFTW
  // Each handle is nulled once destroyed, so calling this again does no harm.
  std::lock_guard<std::mutex> hold(planner_lock());
  for (auto& axis : plans_)
    for (void*& p : axis)
      if (p) {
        Fftw<Real>::destroy(p);
        p = nullptr;
      }
#endif
  ready_ = false;
}

// Plans both directions for all three axes. It returns true only if all six plans exist; after a
// failure every handle is null and ready_ stays false.
template <typename Real>
bool LinePlans<Real>::make(const int size[3]) {
  // This comes before the lock below because destroy takes the same non-recursive mutex and would
  // otherwise deadlock.
  destroy();
#if KBGRID_HAVE_FFTW
  using F = Fftw<Real>;
  int longest = 1;
  for (int a = 0; a < 3; ++a) {
    size_[a] = size[a];
    if (size[a] > longest) longest = size[a];
  }
  std::lock_guard<std::mutex> hold(planner_lock());
  // Planning scratch only, sized for the longest axis so that all six plans can share it. It comes
  // from the allocator that allocate uses, so later buffers have the alignment the plans expect.
  typename F::Complex* buffer = F::alloc(static_cast<std::size_t>(distance(longest)) * kBatch);
  if (!buffer) return false;
  bool ok = true;
  for (int a = 0; a < 3; ++a)
    for (int d = 0; d < 2; ++d) {
      int length = size[a];
      const int dist = static_cast<int>(distance(length));
      // Slot 0 is the forward transform (exponent -1) and slot 1 the backward one; execute relies
      // on this order.
      const int direction = d == 0 ? FFTW_FORWARD : FFTW_BACKWARD;
      // FFTW_ESTIMATE: the same plan, hence the same bits, on every run.
      // Unit-stride lines: FFTW's codelets are a third faster on them than
      // on lines interleaved with a stride of kBatch.
      void* p = F::many(&length, kBatch, buffer, 1, dist, direction);
      plans_[a][d] = p;
      // The loop carries on after a failure so that every slot holds either a new plan or null
      // when the cleanup below walks them.
      if (!p) ok = false;
    }
  F::free(buffer);
  if (!ok) {
    // The lock is still held here, so the handles are destroyed directly instead of through
    // destroy.
    for (auto& axis : plans_)
      for (void*& p : axis)
        if (p) {
          F::destroy(p);
          p = nullptr;
        }
    return false;
  }
  ready_ = true;
  return true;
#else
  (void)size;
  return false;
#endif
}

template <typename Real>
void LinePlans<Real>::execute(int axis, int direction, std::complex<Real>* buffer) const {
#if KBGRID_HAVE_FFTW
  // Needs a successful make. A negative direction picks the forward plan, anything else the
  // backward one. FFTW does not scale, so a transform followed by its inverse multiplies the data
  // by the line length.
  Fftw<Real>::execute(plans_[axis][direction < 0 ? 0 : 1], reinterpret_cast<typename Fftw<Real>::Complex*>(buffer));
#else
  (void)axis;
  (void)direction;
  (void)buffer;
#endif
}

template <typename Real>
std::complex<Real>* LinePlans<Real>::allocate(std::int64_t longest) {
#if KBGRID_HAVE_FFTW
  // Room for kBatch lines of up to `longest` cells, or null if FFTW cannot provide it. The result
  // must go back through release, since FFTW memory has its own free.
  return reinterpret_cast<std::complex<Real>*>(
      Fftw<Real>::alloc(static_cast<std::size_t>(distance(longest > 0 ? longest : 1)) * kBatch));
#else
  (void)longest;
  return nullptr;
#endif
}

template <typename Real>
void LinePlans<Real>::release(std::complex<Real>* p) {
#if KBGRID_HAVE_FFTW
  if (p) Fftw<Real>::free(p);
#else
  (void)p;
#endif
}

namespace {

// Calls f(q, cell, run) for the runs of consecutive compact entries q that
// land on consecutive cells (at most two: the map wraps once).
template <typename F>
void for_each_run(std::int64_t m, std::int64_t shift, std::int64_t length, F&& f) {
  // The remainder of a negative shift is negative, so it is lifted into 0 .. length - 1. For m =
  // 6, shift = -3, length = 10, c0 is 7: entries 0..2 go to cells 7..9 and entries 3..5 to cells
  // 0..2. This needs m <= length, or the second run would overlap the first.
  std::int64_t c0 = shift % length;
  if (c0 < 0) c0 += length;
  const std::int64_t first = m < length - c0 ? m : length - c0;
  f(0, c0, first);
  if (first < m) f(first, 0, m - first);
}

}  // namespace

namespace {

// The lines of one pass, in batches: item = c * batches + batch, where c is
// the index along the higher of the two other axes.
struct PassLayout {
  int a, lo, hi;
  std::int64_t stride[3];
  std::int64_t length, step, batches;
  template <typename Real>
  PassLayout(const LinePass<Real>& pass, const int g[3]) {
    // The two other axes in ascending order: axis 0 gives lo = 1, hi = 2; axis 1 gives 0 and 2;
    // axis 2 gives 0 and 1. For y and z passes lo is therefore x, and the lanes of a batch are
    // adjacent in memory.
    a = pass.axis;
    lo = a == 0 ? 1 : 0;
    hi = a == 2 ? 1 : 2;
    stride[0] = 1;
    stride[1] = g[0];
    stride[2] = static_cast<std::int64_t>(g[0]) * g[1];
    length = g[a];
    step = stride[a];
    // Rounded up, so the last batch may hold fewer than kBatch lines.
    batches = (pass.extent[0] + kBatch - 1) / kBatch;
  }
};

// Along y and z a batch reads and writes one short run of each of `length`
// rows far apart, which the processor does not foresee: asks for the rows of
// the batch `item` (the next one) ahead, while this one is transformed.
template <typename Real>
void prefetch_next(const LinePass<Real>& pass, const PassLayout& p, const std::complex<Real>* grid,
                   std::int64_t item) {
  const std::int64_t c = item / p.batches, b0 = (item % p.batches) * kBatch;
  // The item after the last one has no lines to fetch.
  if (c >= pass.extent[1]) return;
  const std::int64_t lanes = pass.extent[0] - b0 < kBatch ? pass.extent[0] - b0 : kBatch;
  const std::int64_t bytes = static_cast<std::int64_t>(sizeof(std::complex<Real>)) * lanes;
  auto rows = [&](const std::complex<Real>* first, std::int64_t count, std::int64_t step) {
    for (std::int64_t i = 0; i < count; ++i) {
      const char* row = reinterpret_cast<const char*>(first + i * step);
      for (std::int64_t k = 0; k < bytes; k += 64) __builtin_prefetch(row + k);
      // A row may start in the middle of a cache line, in which case the 64-byte steps can miss
      // the last line it touches.
      __builtin_prefetch(row + bytes - 1);
    }
  };
  const std::complex<Real>* line = grid + b0 * p.stride[p.lo] + c * p.stride[p.hi];
  if (pass.image) {
    const std::int64_t plane = static_cast<std::int64_t>(pass.extent[0]) * pass.extent[1];
    rows(pass.image + b0 + c * pass.extent[0], pass.m, plane);
  }
  // The grid's rows: read, or written in full (a fetch for ownership either way).
  const bool grid_in = !pass.compact_in || !pass.image, grid_out = !pass.compact_out || !pass.image;
  // A pass that is compact on both sides touches only the first m rows; otherwise the full length
  // is read or written. Nothing is fetched where the image stands in for the grid on both sides.
  if (grid_in || grid_out) rows(line, pass.compact_in && pass.compact_out ? pass.m : p.length, p.step);
}

template <typename Real>
void run_batch(const LinePlans<Real>& plans, const LinePass<Real>& pass, const PassLayout& p,
               std::complex<Real>* grid, std::int64_t item, std::complex<Real>* buf) {
  using C = std::complex<Real>;
  const int a = p.a, lo = p.lo, hi = p.hi;
  const std::int64_t* stride = p.stride;
  const std::int64_t length = p.length, step = p.step, batches = p.batches;
  const std::int64_t dist = LinePlans<Real>::distance(length);
  const std::int64_t c = item / batches, b0 = (item % batches) * kBatch;
  const std::int64_t lanes = pass.extent[0] - b0 < kBatch ? pass.extent[0] - b0 : kBatch;
  C* const first_line = grid + b0 * stride[lo] + c * stride[hi];
  if (a != 0) prefetch_next(pass, p, grid, item + 1);
  // The plan transforms kBatch lines whatever the batch holds, so a short batch clears the whole
  // buffer rather than transform leftovers. A full batch with full-length input skips clearing, as
  // the gather overwrites every cell.
  if (lanes < kBatch) {
    std::memset(static_cast<void*>(buf), 0, sizeof(C) * dist * kBatch);
  } else if (pass.compact_in && pass.m < length) {
    // Only the cells no compact entry lands on: one run of them (the map
    // wraps at most once), cells [gap, gap + length - m).
    std::int64_t gap = (pass.shift + pass.m) % length;
    // With length = 10, m = 6 and shift = 2, the entries fill cells 2..7, so gap is 8 and 4 cells
    // are empty: first is 2, which clears cells 8 and 9, then cells 0 and 1.
    if (gap < 0) gap += length;
    const std::int64_t empty = length - pass.m;
    const std::int64_t first = gap + empty <= length ? empty : length - gap;
    auto zero = [&](std::int64_t from, std::int64_t count) {
      for (int l = 0; l < kBatch; ++l) std::memset(static_cast<void*>(buf + l * dist + from), 0, sizeof(C) * count);
    };
    zero(gap, first);
    if (first < empty) zero(0, empty - first);
  }
  if (a == 0) {
    // Lines one after another, in the buffer as in the grid.
    for (std::int64_t l = 0; l < lanes; ++l) {
      const C* line = first_line + l * stride[lo];
      C* lane = buf + l * dist;
      if (pass.compact_in)
        for_each_run(pass.m, pass.shift, length, [&](std::int64_t q, std::int64_t cell, std::int64_t run) {
          std::memcpy(static_cast<void*>(lane + cell), line + q, sizeof(C) * run);
        });
      else
        std::memcpy(static_cast<void*>(lane), line, sizeof(C) * length);
    }
  } else {
    // Cell i of all lanes is one run of the grid, spread over the lines.
    auto gather = [&](std::int64_t cell, const C* from) {
      // Transposes while copying: neighbours in the grid row become the same cell of different
      // lines, giving the unit-stride lines the plans were made for.
      for (std::int64_t l = 0; l < lanes; ++l) buf[l * dist + cell] = from[l];
    };
    // The input comes straight from the image, scaled on the way, and the grid is not read. The
    // pass axis is the image's slowest one, so consecutive entries lie a whole plane apart.
    if (pass.image && pass.compact_in) {
      const Real *sx = pass.scale[0] + b0, sy = pass.scale[1][c], *sz = pass.scale[2];
      const std::int64_t plane = static_cast<std::int64_t>(pass.extent[0]) * pass.extent[1];
      const C* from = pass.image + b0 + c * pass.extent[0];
      for_each_run(pass.m, pass.shift, length, [&](std::int64_t q, std::int64_t cell, std::int64_t run) {
        for (std::int64_t r = 0; r < run; ++r) {
          const Real syz = sz[q + r] * sy;
          const C* v = from + (q + r) * plane;
          for (std::int64_t l = 0; l < lanes; ++l) buf[l * dist + cell + r] = v[l] * (sx[l] * syz);
        }
      });
    } else if (pass.compact_in)
      for_each_run(pass.m, pass.shift, length, [&](std::int64_t q, std::int64_t cell, std::int64_t run) {
        for (std::int64_t r = 0; r < run; ++r) gather(cell + r, first_line + (q + r) * step);
      });
    else
      for (std::int64_t i = 0; i < length; ++i) gather(i, first_line + i * step);
  }
  // Has to stand between gathering and writing back: the input is already in the buffer, and cells
  // that the output does not write are left zero instead of keeping old input.
  if (pass.clear && !pass.compact_in) {
    for (std::int64_t l = 0; l < (a == 0 ? lanes : 0); ++l)
      std::memset(static_cast<void*>(first_line + l * stride[lo]), 0, sizeof(C) * length);
    if (a != 0)
      for (std::int64_t i = 0; i < length; ++i)
        std::memset(static_cast<void*>(first_line + i * step), 0, sizeof(C) * lanes);
  }
  plans.execute(a, pass.direction, buf);
  // Filters in the transformed domain and goes straight back, sparing a second trip through the
  // grid. The filter is real and laid out like the full grid, so each factor multiplies both the
  // real and the imaginary part.
  if (pass.filter) {
    for (std::int64_t l = 0; l < lanes; ++l) {
      const Real* f = pass.filter + (b0 + l) * stride[lo] + c * stride[hi];
      Real* lane = reinterpret_cast<Real*>(buf + l * dist);
      if (a == 0)
        for (std::int64_t i = 0; i < length; ++i) {
          lane[2 * i] *= f[i];
          lane[2 * i + 1] *= f[i];
        }
      else
        for (std::int64_t i = 0; i < length; ++i) {
          lane[2 * i] *= f[i * step];
          lane[2 * i + 1] *= f[i * step];
        }
    }
    plans.execute(a, -pass.direction, buf);
  }
  if (a == 0) {
    for (std::int64_t l = 0; l < lanes; ++l) {
      C* line = first_line + l * stride[lo];
      const C* lane = buf + l * dist;
      // The reverse of the input map: the m cells are packed at the start of the line, and the
      // rest of the line is not written.
      if (pass.compact_out)
        for_each_run(pass.m, pass.shift, length, [&](std::int64_t q, std::int64_t cell, std::int64_t run) {
          std::memcpy(static_cast<void*>(line + q), lane + cell, sizeof(C) * run);
        });
      else
        std::memcpy(static_cast<void*>(line), lane, sizeof(C) * length);
    }
  } else {
    auto scatter = [&](C* to, std::int64_t cell) {
      for (std::int64_t l = 0; l < lanes; ++l) to[l] = buf[l * dist + cell];
    };
    // The result overwrites the image, with the same factors and order of products as on input;
    // the grid is not written.
    if (pass.image && pass.compact_out) {
      const Real *sx = pass.scale[0] + b0, sy = pass.scale[1][c], *sz = pass.scale[2];
      const std::int64_t plane = static_cast<std::int64_t>(pass.extent[0]) * pass.extent[1];
      C* to = pass.image + b0 + c * pass.extent[0];
      for_each_run(pass.m, pass.shift, length, [&](std::int64_t q, std::int64_t cell, std::int64_t run) {
        for (std::int64_t r = 0; r < run; ++r) {
          const Real syz = sz[q + r] * sy;
          C* v = to + (q + r) * plane;
          for (std::int64_t l = 0; l < lanes; ++l) v[l] = buf[l * dist + cell + r] * (sx[l] * syz);
        }
      });
    } else if (pass.compact_out)
      for_each_run(pass.m, pass.shift, length, [&](std::int64_t q, std::int64_t cell, std::int64_t run) {
        for (std::int64_t r = 0; r < run; ++r) scatter(first_line + (q + r) * step, cell + r);
      });
    else
      for (std::int64_t i = 0; i < length; ++i) scatter(first_line + i * step, i);
  }
}

}  // namespace

template <typename Real>
void run_pass(const LinePlans<Real>& plans, const LinePass<Real>& pass, std::complex<Real>* grid, const int g[3],
              std::complex<Real>* const* buffers, int workers) {
  const PassLayout p(pass, g);
  // Batches cover disjoint lines and each worker has its own buffer, so no locking is needed and
  // the outcome does not depend on which worker takes which batch.
  detail::parallel_for(workers, p.batches * pass.extent[1], [&](std::int64_t item, int worker) {
    run_batch(plans, pass, p, grid, item, buffers[worker]);
  });
}

template <typename Real>
void run_plane_passes(const LinePlans<Real>& plans, const LinePass<Real>* passes, int count,
                      std::complex<Real>* grid, const int g[3], std::complex<Real>* const* buffers, int workers,
                      const int* keep) {
  // One worker finishes all passes of a plane, in order, before taking another. The passes must
  // run along x or y: only then is z the higher of the other axes, which makes z * batches + b the
  // right item.
  detail::parallel_for(workers, g[2], [&](std::int64_t z, int worker) {
    for (int i = 0; i < count; ++i) {
      const PassLayout layout(passes[i], g);
      for (std::int64_t b = 0; b < layout.batches; ++b)
        run_batch(plans, passes[i], layout, grid, z * layout.batches + b, buffers[worker]);
    }
    if (keep) {
      std::complex<Real>* plane = grid + z * static_cast<std::int64_t>(g[0]) * g[1];
      for (std::int64_t y = 0; y < g[1]; ++y) {
        // Clears all but the keep[0] by keep[1] corner of the plane. With g[0] = 16 and keep = 8
        // by 6, row 5 is cleared from x = 8 and row 6 entirely. keep[0] must not exceed g[0], or
        // the byte count would go negative.
        const std::int64_t from = y < keep[1] ? keep[0] : 0;
        std::memset(static_cast<void*>(plane + y * g[0] + from), 0, sizeof(std::complex<Real>) * (g[0] - from));
      }
    }
  });
}

// The template bodies live in this source file, so both precisions are instantiated explicitly for
// other sources to link against.
#define KBGRID_LINE_PRECISION(Real)                                                                        \
  template class LinePlans<Real>;                                                                          \
  template void run_pass(const LinePlans<Real>&, const LinePass<Real>&, std::complex<Real>*, const int[3], \
                         std::complex<Real>* const*, int);                                                 \
  template void run_plane_passes(const LinePlans<Real>&, const LinePass<Real>*, int, std::complex<Real>*,  \
                                 const int[3], std::complex<Real>* const*, int, const int*);
KBGRID_LINE_PRECISION(double)
KBGRID_LINE_PRECISION(float)
#undef KBGRID_LINE_PRECISION

}  // namespace kbgrid::nufft
