#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/parallel.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/interpolate_simd.h"
#include "gridding/detail/spans.h"

namespace kbgrid {
namespace detail {
namespace {

constexpr std::uint64_t kInterpolationBlock = 4096;

// Keeps `v` in a register as it is: the compiler does not widen the loop
// around it into vector reads of values just stored one at a time (a
// store-to-load forwarding stall).
[[gnu::always_inline]] inline void opaque(std::uint32_t& v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#endif
}

// A work item's samples are interpolated block by block of its cells,
// kBlockCells on each axis (blocks z-major, then y, then x), by the block of
// their first cell: a block's cells and the reach of its samples stay in a
// core's caches while they are read, which a whole tile's (and its halo) do
// not on a grid larger than the caches. Items of more than kMaxBlocks blocks
// keep their order.
constexpr int kBlockShift = 3;
constexpr std::int32_t kBlockCells = 1 << kBlockShift;
constexpr int kMaxBlocks = 1024;
// Listed samples put in block order at a time (one worker's scratch, small
// enough to be reused from the heap call after call).
constexpr std::uint64_t kOrderedRun = 8192;

// Room for the window of any work item (GridWindow, below), taken when
// first needed (none if that fails: the lanes then read the grid).
template <typename Real>
struct WindowRoom {
  Scratch<Real> window;
  bool no_window = false;
  // The current item's window, where it has one.
  bool windowed = false;
  GridWindow<Real> current{};
};

template <typename Real>
struct InterpolationScratch : WindowRoom<Real> {
  Scratch<Real> factors, xy;
  Scratch<std::int64_t> cells;  // periodic plans only
  // An item's own samples as found (with their block) and by block.
  Scratch<std::uint32_t> found, by_block;
  Scratch<std::uint16_t> block;
};

// A work item's vector lanes read a copy of the cells its samples reach
// (GridWindow) rather than the grid, where the item's samples read enough
// cells to repay the copy: kWindowReads times its cells or more. Float runs
// of up to kPairsUpTo cells on x read pairs (a row of four cells is one
// 256-bit read), longer runs planes: each row holds the box's real parts
// on x, then (kWindowSlack values on, rounded up to a cache line) its
// imaginary parts. Rows lie an odd number of cache lines apart, planes of z
// a line more than their rows.
constexpr std::uint64_t kWindowReads = 2;
constexpr std::int32_t kPairsUpTo = 4;

struct WindowShape {
  std::int32_t extent[3];
  bool pairs;
  std::int64_t half;  // planes: where the imaginary parts start
  std::int64_t step_y, step_z;
  std::uint64_t size() const { return static_cast<std::uint64_t>(step_z) * static_cast<std::uint64_t>(extent[2]); }
  std::uint64_t cells() const {
    return static_cast<std::uint64_t>(extent[0]) * static_cast<std::uint64_t>(extent[1]) *
           static_cast<std::uint64_t>(extent[2]);
  }
};

template <typename Real>
inline WindowShape window_shape(const std::int32_t (&extent)[3], bool pairs) {
  WindowShape w{{extent[0], extent[1], extent[2]}, pairs, 0, 0, 0};
  constexpr std::int64_t kLine = 64 / sizeof(Real);  // values a cache line
  const auto lines = [](std::int64_t floats) { return (floats + kLine - 1) / kLine * kLine; };
  if (pairs) {
    w.step_y = lines(2 * std::int64_t{extent[0]} + kWindowSlack) + kLine;
  } else {
    w.half = lines(std::int64_t{extent[0]} + kWindowSlack);
    w.step_y = 2 * w.half + kLine;
  }
  w.step_z = w.step_y * extent[1] + kLine;
  return w;
}

// Whether a plan's windows of a grid hold pairs.
template <typename Real>
inline bool window_pairs(const Footprints& f, BasicComplexSpan<const Real> grid) {
  return grid.im() != nullptr && f.capacity[0] <= kPairsUpTo;
}

// The cells of `box` and the ends of the runs that start in it: up to
// capacity - 1 cells past its far faces, within the grid.
template <typename Real>
inline WindowShape item_window(const TileBox& box, const Footprints& f, const std::int32_t (&n)[3], bool pairs) {
  std::int32_t extent[3];
  for (int a = 0; a < 3; ++a) extent[a] = std::min(box.hi[a] + f.capacity[a] - 1, n[a]) - box.lo[a] + 1;
  return window_shape<Real>(extent, pairs);
}

// Room for the window of any work item of the plan, in either layout
// (tiles and slabs are at most a tile wide).
template <typename Real>
inline std::uint64_t window_room(const GridderState& s) {
  const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
  const std::int32_t tile[3] = {s.layout.tx, s.layout.ty, s.layout.tz};
  std::int32_t extent[3];
  for (int a = 0; a < 3; ++a) extent[a] = std::min(tile[a] + s.footprints.capacity[a] - 1, n[a]);
  return std::max(window_shape<Real>(extent, true).size(), window_shape<Real>(extent, false).size());
}

// Copies the cells of the window at `lo` from the grid (any layout) into
// room: the real parts, and the imaginary ones where the grid has them.
template <typename Real>
inline GridWindow<Real> fill_window(BasicComplexSpan<const Real> grid, const GridGeometry& g, const WindowShape& w,
                                    const std::int32_t (&lo)[3], Real* room) {
  const std::ptrdiff_t st = grid.stride();
  const bool complex = grid.im() != nullptr;
  const bool interleaved = st == 2 && grid.im() == grid.re() + 1;
  const auto n = static_cast<std::ptrdiff_t>(w.extent[0]);
  for (std::int32_t z = 0; z < w.extent[2]; ++z)
    for (std::int32_t y = 0; y < w.extent[1]; ++y) {
      const std::ptrdiff_t at = cell_offset(lo[0], lo[1] + y, lo[2] + z, g) * st;
      Real* row = room + z * w.step_z + y * w.step_y;
      const Real* from_re = grid.re() + at;
      const Real* from_im = complex ? grid.im() + at : nullptr;
      if (w.pairs) {
        if (interleaved) {
          std::memcpy(row, from_re, static_cast<std::size_t>(2 * n) * sizeof(Real));
        } else if (st == 1) {
          for (std::ptrdiff_t x = 0; x < n; ++x) {
            row[2 * x] = from_re[x];
            row[2 * x + 1] = from_im[x];
          }
        } else {
          for (std::ptrdiff_t x = 0; x < n; ++x) {
            row[2 * x] = from_re[x * st];
            row[2 * x + 1] = from_im[x * st];
          }
        }
      } else if (st == 1) {
        std::memcpy(row, from_re, static_cast<std::size_t>(n) * sizeof(Real));
        if (complex) std::memcpy(row + w.half, from_im, static_cast<std::size_t>(n) * sizeof(Real));
      } else {
        for (std::ptrdiff_t x = 0; x < n; ++x) row[x] = from_re[x * st];
        if (complex)
          for (std::ptrdiff_t x = 0; x < n; ++x) row[w.half + x] = from_im[x * st];
      }
    }
  const Real* im = !complex ? nullptr : w.pairs ? room + 1 : room + w.half;
  return GridWindow<Real>{room, im, w.pairs ? 2 : 1, w.step_y, w.step_z, {lo[0], lo[1], lo[2]}};
}

// S[p] = sum over the cells p reaches, z outermost and x innermost (storage
// order), of ((fy * fx) * fz) * G[c], from +0.0. A real grid reads zeros.
// The sample's footprint is at position q of the plan's order.
template <typename Real, bool kRealGrid>
void interpolate_sample(const GridderState& s, std::uint64_t q, BasicComplexSpan<const Real> grid,
                        Real* factor_room, Real* xy, Real& out_re, Real& out_im) {
  const Footprints& f = s.footprints;
  AxisRun room[3];
  const AxisRun* runs = runs_at<Real>(f, q, room);
  const Real* values = kernel_values<Real>(s);
  Real sr = 0, si = 0;
  if (runs[0].count == 0 || runs[1].count == 0 || runs[2].count == 0) {
    out_re = sr;
    out_im = si;
    return;
  }
  Real* factors[3] = {factor_room, factor_room + f.capacity[0],
                      factor_room + f.capacity[0] + f.capacity[1]};
  for (int a = 0; a < 3; ++a) factors_at(f, q, a, 0, runs[a].count, values, factors[a]);
  const std::int32_t nx = runs[0].count, ny = runs[1].count, nz = runs[2].count;
  for (std::int32_t y = 0; y < ny; ++y)
    for (std::int32_t x = 0; x < nx; ++x) xy[std::int64_t{y} * nx + x] = factors[1][y] * factors[0][x];
  const GridGeometry& g = s.geometry;
  const std::ptrdiff_t st = grid.stride();
  for (std::int32_t z = 0; z < nz; ++z) {
    const Real fz = factors[2][z];
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::ptrdiff_t at =
          cell_offset(runs[0].first, runs[1].first + y, runs[2].first + z, g) * st;
      const Real* gr = grid.re() + at;
      const Real* gi = kRealGrid ? nullptr : grid.im() + at;
      const Real* row = xy + std::int64_t{y} * nx;
      for (std::int32_t x = 0; x < nx; ++x) {
        const Real w = row[x] * fz;
        sr = sr + w * gr[x * st];
        si = si + w * (kRealGrid ? Real(0) : gi[x * st]);
      }
    }
  }
  out_re = sr;
  out_im = si;
}

// The same sum for a sample of a periodic plan whose run wraps on some axis:
// the positions in storage order (z outermost, x innermost), each read from
// the cell it wraps to. cell_room holds stride offsets.
template <typename Real, bool kRealGrid>
void interpolate_wrapped(const GridderState& s, std::uint64_t q, BasicComplexSpan<const Real> grid,
                         Real* factor_room, Real* xy, std::int64_t* cell_room, Real& out_re, Real& out_im) {
  const Footprints& f = s.footprints;
  AxisRun room[3];
  const AxisRun* runs = runs_at<Real>(f, q, room);
  const GridGeometry& g = s.geometry;
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const std::int64_t step[3] = {grid.stride(), grid.stride() * g.nx, grid.stride() * g.nx * g.ny};
  const Real* values = kernel_values<Real>(s);
  Real* factors[3] = {factor_room, factor_room + f.capacity[0], factor_room + f.capacity[0] + f.capacity[1]};
  std::int64_t* offsets[3] = {cell_room, cell_room + f.capacity[0], cell_room + f.capacity[0] + f.capacity[1]};
  for (int a = 0; a < 3; ++a) {
    factors_at(f, q, a, 0, runs[a].count, values, factors[a]);
    std::int32_t cell = runs[a].first - 1;  // 0-based
    for (std::int32_t i = 0; i < runs[a].count; ++i) {
      offsets[a][i] = cell * step[a];
      cell = cell + 1 == n[a] ? 0 : cell + 1;
    }
  }
  const std::int32_t nx = runs[0].count, ny = runs[1].count, nz = runs[2].count;
  for (std::int32_t y = 0; y < ny; ++y)
    for (std::int32_t x = 0; x < nx; ++x) xy[std::int64_t{y} * nx + x] = factors[1][y] * factors[0][x];
  Real sr = 0, si = 0;
  for (std::int32_t z = 0; z < nz; ++z) {
    const Real fz = factors[2][z];
    for (std::int32_t y = 0; y < ny; ++y) {
      const std::int64_t at = offsets[2][z] + offsets[1][y];
      const Real* row = xy + std::int64_t{y} * nx;
      for (std::int32_t x = 0; x < nx; ++x) {
        const Real w = row[x] * fz;
        sr = sr + w * grid.re()[at + offsets[0][x]];
        si = si + w * (kRealGrid ? Real(0) : grid.im()[at + offsets[0][x]]);
      }
    }
  }
  out_re = sr;
  out_im = si;
}

// Samples interpolated side by side: each keeps its own sum in the order of
// interpolate_sample (so the same bits), and the independent sums hide the
// latency of each one's chain of additions.
constexpr int kLanes = 4;

// kLanes samples whose runs have the same lengths on every axis, their
// footprints at positions q[0..kLanes) of the plan's order.
template <typename Real, bool kRealGrid>
void interpolate_lanes(const GridderState& s, const std::uint32_t* q, BasicComplexSpan<const Real> grid,
                       Real* factor_room, Real* xy_room, Real* out_re[kLanes], Real* out_im[kLanes]) {
  const Footprints& f = s.footprints;
  const Real* values = kernel_values<Real>(s);
  AxisRun room[3];
  const AxisRun* r0 = runs_at<Real>(f, q[0], room);
  const std::int32_t nx = r0[0].count, ny = r0[1].count, nz = r0[2].count;
  const Real* fz[kLanes];
  const Real* xy[kLanes];
  std::int32_t first[kLanes][3];
  for (int l = 0; l < kLanes; ++l) {
    const AxisRun* runs = runs_at<Real>(f, q[l], room);
    Real* factors = factor_room + l * f.stride;
    Real* axis[3] = {factors, factors + f.capacity[0], factors + f.capacity[0] + f.capacity[1]};
    for (int a = 0; a < 3; ++a) {
      first[l][a] = runs[a].first;
      factors_at(f, q[l], a, 0, runs[a].count, values, axis[a]);
    }
    Real* products = xy_room + static_cast<std::int64_t>(l) * f.capacity[0] * f.capacity[1];
    for (std::int32_t y = 0; y < ny; ++y)
      for (std::int32_t x = 0; x < nx; ++x) products[std::int64_t{y} * nx + x] = axis[1][y] * axis[0][x];
    fz[l] = axis[2];
    xy[l] = products;
  }
  const GridGeometry& g = s.geometry;
  const std::ptrdiff_t st = grid.stride();
  Real sr[kLanes] = {}, si[kLanes] = {};
  for (std::int32_t z = 0; z < nz; ++z) {
    for (std::int32_t y = 0; y < ny; ++y) {
      const Real* gr[kLanes];
      const Real* gi[kLanes];
      Real w_z[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        const std::ptrdiff_t at = cell_offset(first[l][0], first[l][1] + y, first[l][2] + z, g) * st;
        gr[l] = grid.re() + at;
        gi[l] = kRealGrid ? nullptr : grid.im() + at;
        w_z[l] = fz[l][z];
      }
      for (std::int32_t x = 0; x < nx; ++x) {
        for (int l = 0; l < kLanes; ++l) {
          const Real w = xy[l][std::int64_t{y} * nx + x] * w_z[l];
          sr[l] = sr[l] + w * gr[l][x * st];
          si[l] = si[l] + w * (kRealGrid ? Real(0) : gi[l][x * st]);
        }
      }
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    *out_re[l] = sr[l];
    *out_im[l] = si[l];
  }
}

// Fills the worker's window with the cells of the item's samples, where its
// lanes read enough cells to repay the copy.
template <typename Real>
inline void prepare_window(InterpolationScratch<Real>& room, const GridderState& s, const WorkItem& unit,
                           const TileBox& box, BasicComplexSpan<const Real> grid) {
  room.windowed = false;
  if (room.no_window || interpolation_form(s) == InterpolationForm::plain) return;
  const Footprints& f = s.footprints;
  const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
  const WindowShape shape = item_window<Real>(box, f, n, window_pairs(f, grid));
  const std::uint64_t reads = (unit.end - unit.begin) * static_cast<std::uint64_t>(f.capacity[0]) *
                              static_cast<std::uint64_t>(f.capacity[1]) * static_cast<std::uint64_t>(f.capacity[2]);
  if (reads < kWindowReads * shape.cells()) return;
  if (!room.window) {
    const std::uint64_t size = window_room<Real>(s);
    room.window = make_scratch_array<Real>(size);
    room.no_window = !room.window;
    if (room.no_window) return;
    // The slack past each row is read (into lanes that no sum takes) and
    // never written: zeros, once.
    std::memset(room.window.get(), 0, static_cast<std::size_t>(size) * sizeof(Real));
  }
  room.current = fill_window(grid, s.geometry, shape, box.lo, room.window.get());
  room.windowed = true;
}

}  // namespace
}  // namespace detail

template <typename Real>
Status BasicGridder<Real>::interpolate(ConstSpan grid, Span samples) const {
  return interpolate_batch(grid, samples, 1);
}

template <typename Real>
Status BasicGridder<Real>::interpolate_batch(ConstSpan grids, Span samples, std::uint64_t sets) const {
  using namespace detail;
  if (!state_) return Status::invalid_argument("the plan is empty");
  const GridderState& s = *state_;
  const Status st = check_views<Real>(s, samples, grids, sets, WrittenView::samples);
  if (!st.ok()) return st;
  if (s.count == 0 || sets == 0) return Status::success();
  if (s.cells == 0) {
    // No cell to reach: every sample is +0.0.
    for (std::uint64_t k = 0; k < s.count * sets; ++k) {
      samples.re()[static_cast<std::ptrdiff_t>(k) * samples.stride()] = Real(0);
      samples.im()[static_cast<std::ptrdiff_t>(k) * samples.stride()] = Real(0);
    }
    return Status::success();
  }

  const Footprints& f = s.footprints;
  const auto blocks_per_set =
      static_cast<std::int64_t>((s.count + kInterpolationBlock - 1) / kInterpolationBlock);
  const std::int64_t items = blocks_per_set * static_cast<std::int64_t>(sets);
  // Scratch per worker; workers_for never gives more than kMaxWorkers.
  const int workers = workers_for(s.threads, sets * s.count, s.tuning.work_per_thread);
  std::unique_ptr<InterpolationScratch<Real>[]> scratch(new (std::nothrow) InterpolationScratch<Real>[workers]);
  if (!scratch) return Status::out_of_memory("not enough memory for the interpolation scratch");
  for (int w = 0; w < workers; ++w) {
    scratch[w].found = make_scratch_array<std::uint32_t>(kOrderedRun);
    scratch[w].by_block = make_scratch_array<std::uint32_t>(kOrderedRun);
    scratch[w].block = make_scratch_array<std::uint16_t>(kOrderedRun);
    if (!scratch[w].found || !scratch[w].by_block || !scratch[w].block)
      return Status::out_of_memory("not enough memory for the interpolation scratch");
    scratch[w].factors = make_scratch_array<Real>(kLanes * static_cast<std::uint64_t>(f.stride));
    scratch[w].xy = make_scratch_array<Real>(kLanes * static_cast<std::uint64_t>(f.capacity[0]) *
                                               static_cast<std::uint64_t>(f.capacity[1]));
    if (!scratch[w].factors || !scratch[w].xy)
      return Status::out_of_memory("not enough memory for the interpolation scratch");
    if (s.boundary == Boundary::periodic) {
      scratch[w].cells = make_scratch_array<std::int64_t>(static_cast<std::uint64_t>(f.stride));
      if (!scratch[w].cells) return Status::out_of_memory("not enough memory for the interpolation scratch");
    }
  }
  // Each sample that reaches the grid in the work item that holds its first
  // cell, so that samples near one another in the grid are interpolated one
  // after another whatever their order in the trajectory; after the work
  // items, blocks of samples that write +0.0 to those that reach no cell.
  // Each sample's sum is the same either way.
  const auto zero_block = [&](std::int64_t item) {
    const auto set = static_cast<std::uint64_t>(item / blocks_per_set);
    const std::uint64_t first = static_cast<std::uint64_t>(item % blocks_per_set) * kInterpolationBlock;
    const std::uint64_t last = std::min(s.count, first + kInterpolationBlock);
    const Span out = samples.slice(set * s.count, s.count);
    for (std::uint64_t q = first; q < last; ++q) {
      AxisRun room[3];
      const AxisRun* runs = runs_at<Real>(f, q, room);
      if (runs[0].count && runs[1].count && runs[2].count) continue;
      const auto at = static_cast<std::ptrdiff_t>(s.sample_at(q)) * out.stride();
      out.re()[at] = Real(0);
      out.im()[at] = Real(0);
    }
  };
  const InterpolationForm form = interpolation_form(s);
  const int group = interpolation_lanes<Real>(form);
  constexpr int kWide = kMaxInterpolationLanes<Real>;
  const bool periodic = s.boundary == Boundary::periodic;
  const std::int32_t n[3] = {s.geometry.nx, s.geometry.ny, s.geometry.nz};
  const std::int64_t work_items = s.work_items * static_cast<std::int64_t>(sets);
  parallel_for(workers, work_items + items, [&](std::int64_t item, int worker) {
    if (item >= work_items) return zero_block(item - work_items);
    const auto set = static_cast<std::uint64_t>(item / s.work_items);
    const WorkItem& unit = s.work[item % s.work_items];
    const ConstSpan grid = grids.slice(set * s.cells, s.cells);
    const Span out = samples.slice(set * s.count, s.count);
    TileBox box = tile_box(unit.tile, s.layout, s.geometry);
    box.lo[2] = unit.z_lo;
    box.hi[2] = unit.z_hi;
    // Each takes positions in the plan's order and writes to their samples.
    const auto one = [&](std::uint32_t q) {
      const auto at = static_cast<std::ptrdiff_t>(s.sample_at(q)) * out.stride();
      if (grid.im())
        interpolate_sample<Real, false>(s, q, grid, scratch[worker].factors.get(), scratch[worker].xy.get(),
                                  out.re()[at], out.im()[at]);
      else
        interpolate_sample<Real, true>(s, q, grid, scratch[worker].factors.get(), scratch[worker].xy.get(),
                                 out.re()[at], out.im()[at]);
    };
    // Groups of four samples of equal run lengths (eight for float): in
    // vector lanes where the processor allows, else interleaved in scalar
    // registers, four at a time.
    const auto four = [&](const std::uint32_t* q) {
      Real* re[kLanes];
      Real* im[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        re[l] = out.re() + static_cast<std::ptrdiff_t>(s.sample_at(q[l])) * out.stride();
        im[l] = out.im() + static_cast<std::ptrdiff_t>(s.sample_at(q[l])) * out.stride();
      }
      if (grid.im())
        interpolate_lanes<Real, false>(s, q, grid, scratch[worker].factors.get(), scratch[worker].xy.get(), re, im);
      else
        interpolate_lanes<Real, true>(s, q, grid, scratch[worker].factors.get(), scratch[worker].xy.get(), re, im);
    };
    // A wrapped sample's cells are not a box of the grid: it is summed on
    // its own.
    const auto wrapped = [&](std::uint32_t q) {
      const auto at = static_cast<std::ptrdiff_t>(s.sample_at(q)) * out.stride();
      InterpolationScratch<Real>& room = scratch[worker];
      if (grid.im())
        interpolate_wrapped<Real, false>(s, q, grid, room.factors.get(), room.xy.get(), room.cells.get(),
                                         out.re()[at], out.im()[at]);
      else
        interpolate_wrapped<Real, true>(s, q, grid, room.factors.get(), room.xy.get(), room.cells.get(),
                                        out.re()[at], out.im()[at]);
    };
    // An item that reads enough cells works from a window of the grid.
    prepare_window(scratch[worker], s, unit, box, grid);
    // A group of the vector form's width, avx2 or avx512.
    const auto vector = [&](const std::uint32_t* q, int count) {
      Real* re[kWide];
      Real* im[kWide];
      for (int l = 0; l < count; ++l) {
        std::uint32_t at = s.sample_at(q[l]);
        opaque(at);
        re[l] = out.re() + static_cast<std::ptrdiff_t>(at) * out.stride();
        im[l] = out.im() + static_cast<std::ptrdiff_t>(at) * out.stride();
      }
      const WindowRoom<Real>& room = scratch[worker];
      if (room.windowed) {
        if (count == interpolation_lanes<Real>(InterpolationForm::avx2))
          return interpolate_lanes_avx2(s, q, room.current, re, im);
        return interpolate_lanes_avx512(s, q, room.current, re, im);
      }
      if (count == interpolation_lanes<Real>(InterpolationForm::avx2))
        interpolate_lanes_avx2<Real>(s, q, grid, re, im);
      else
        interpolate_lanes_avx512<Real>(s, q, grid, re, im);
    };
    const int narrow = interpolation_lanes<Real>(InterpolationForm::avx2);
    const auto flush = [&](const std::uint32_t* q, int count) {
      int l = 0;
      if (form != InterpolationForm::plain) {
        if (count == group) return vector(q, count);
        for (; count - l >= narrow; l += narrow) vector(q + l, narrow);
      }
      for (; count - l >= kLanes; l += kLanes) four(q + l);
      for (; l < count; ++l) one(q[l]);
    };
    constexpr int kOpenGroups = 4;
    struct OpenGroup {
      std::int32_t nx, ny, nz;
      int n;
      std::uint32_t p[kWide];
    };
    OpenGroup open[kOpenGroups];
    int opened = 0, next_out = 0;
    // The item's own samples (those whose first cell it holds; a sample may
    // be listed in items that its run misses, and a wrapped periodic run is
    // also listed in items of lower cells; samples that reach no cell are
    // written by the zero blocks), kOrderedRun listed ones at a time, by block
    // of their first cell, ascending within a block.
    const std::int32_t blocks[3] = {(box.extent(0) + kBlockCells - 1) / kBlockCells,
                                    (box.extent(1) + kBlockCells - 1) / kBlockCells,
                                    (box.extent(2) + kBlockCells - 1) / kBlockCells};
    const bool by_blocks = blocks[0] * blocks[1] * blocks[2] <= kMaxBlocks;
    const int block_count = by_blocks ? blocks[0] * blocks[1] * blocks[2] : 1;
    std::uint32_t starts[kMaxBlocks + 1];
    InterpolationScratch<Real>& lists = scratch[worker];
    // Footprints are asked for this many listed samples ahead of the pass
    // that finds the item's own (a few reads each, so far enough ahead to
    // cover a miss to memory), and of the grouping loop.
    constexpr std::uint64_t kListAhead = 128;
    constexpr std::uint64_t kAhead = 24;
    for (std::uint64_t from = unit.begin; from < unit.end; from += kOrderedRun) {
      const std::uint64_t to = std::min(unit.end, from + kOrderedRun);
      std::fill(starts, starts + block_count + 1, 0u);
      std::uint64_t owned = 0;
      for (std::uint64_t k = from; k < to; ++k) {
        if (k + kListAhead < to) prefetch_runs(f, s.work_samples[k + kListAhead]);
        const std::uint32_t q = s.work_samples[k];
        AxisRun room[3];
        const AxisRun* runs = runs_at<Real>(f, q, room);
        if (runs[0].count == 0 || runs[1].count == 0 || runs[2].count == 0) continue;
        if (runs[0].first < box.lo[0] || runs[1].first < box.lo[1] || runs[2].first < box.lo[2] ||
            runs[0].first > box.hi[0] || runs[1].first > box.hi[1] || runs[2].first > box.hi[2])
          continue;
        if (periodic && (run_wraps(runs[0], n[0]) || run_wraps(runs[1], n[1]) || run_wraps(runs[2], n[2]))) {
          wrapped(q);
          continue;
        }
        const int b = by_blocks ? (((runs[2].first - box.lo[2]) >> kBlockShift) * blocks[1] +
                                   ((runs[1].first - box.lo[1]) >> kBlockShift)) *
                                          blocks[0] +
                                      ((runs[0].first - box.lo[0]) >> kBlockShift)
                                : 0;
        lists.found[owned] = q;
        lists.block[owned] = static_cast<std::uint16_t>(b);
        ++owned;
        ++starts[b + 1];
      }
      for (int b = 0; b < block_count; ++b) starts[b + 1] += starts[b];
      for (std::uint64_t i = 0; i < owned; ++i) lists.by_block[starts[lists.block[i]]++] = lists.found[i];
      // In groups of equal run lengths. A few groups of different lengths
      // fill side by side (runs cut by the grid's faces or by cells at
      // exactly the kernel's reach break up a stream of equal ones); when a
      // sample fits none, the groups take turns to be flushed, whole or not,
      // and reopened for its lengths. Each sample's sum is the same in any
      // group and in any order.
      for (std::uint64_t i = 0; i < owned; ++i) {
        if (i + kAhead < owned) prefetch_footprint(f, lists.by_block[i + kAhead]);
        const std::uint32_t q = lists.by_block[i];
        AxisRun room[3];
        const AxisRun* runs = runs_at<Real>(f, q, room);
        int g = 0;
        while (g < opened &&
               !(open[g].nx == runs[0].count && open[g].ny == runs[1].count && open[g].nz == runs[2].count))
          ++g;
        if (g == opened) {
          if (opened < kOpenGroups) {
            ++opened;
          } else {
            g = next_out;
            next_out = (next_out + 1) % kOpenGroups;
            flush(open[g].p, open[g].n);
          }
          open[g].nx = runs[0].count;
          open[g].ny = runs[1].count;
          open[g].nz = runs[2].count;
          open[g].n = 0;
        }
        open[g].p[open[g].n++] = q;
        if (open[g].n == group) {
          flush(open[g].p, open[g].n);
          open[g].n = 0;
        }
      }
    }
    for (int g = 0; g < opened; ++g) flush(open[g].p, open[g].n);
  });
  return Status::success();
}

template Status BasicGridder<double>::interpolate(ConstSpan, Span) const;
template Status BasicGridder<double>::interpolate_batch(ConstSpan, Span, std::uint64_t) const;
template Status BasicGridder<float>::interpolate(ConstSpan, Span) const;
template Status BasicGridder<float>::interpolate_batch(ConstSpan, Span, std::uint64_t) const;

}  // namespace kbgrid
