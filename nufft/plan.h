#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/scratch.h"

#include "nufft/fft_lines.h"
#include "nufft/kernel.h"

namespace kbgrid::nufft {

// A sample sorted into its tile: its kernel fractions per axis (in the
// plan's precision) and the first cell it reaches, relative to the tile's
// first cell.
template <typename Real>
struct Point {
  Real s[3];
  std::uint64_t index;  // position in the caller's sample order
  std::uint16_t offset[3];
};

// The fine grid cut into tiles: count[a] tiles along axis a, each size[a]
// cells (the last one possibly fewer). A sample belongs to the tile holding
// the first cell it reaches. The counts are 1 or even, and every tile, the
// last one too, is at least width - 1 cells, so that tiles whose indices
// differ by 2 along an axis never reach the same cell, even across the
// periodic faces: the eight colours (index parities) can each be spread
// tile by tile in parallel.
struct Tiling {
  int size[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  std::vector<std::uint64_t> start;     // points of tile t: [start[t], start[t + 1])
  std::vector<std::int64_t> busiest;    // all non-empty tiles, most points first

  // Spreading work of each colour, most points first; the colours are taken
  // one after another in one parallel call, and a tile's cells go into the
  // grid once those of its neighbours of earlier colours are in (a wait on
  // them alone, not a join of the whole colour). A tile of more than
  // kChunk points (the centre of a radial trajectory) is cut into chunks of
  // kChunk, each spread into a subgrid of its own (slot) by any worker; the
  // worker that finishes a tile's last chunk adds them all to the grid,
  // chunk after chunk. Every cell sums colour after colour, tile by tile,
  // whatever the thread count, without one tile holding up a colour.
  static constexpr std::uint64_t kChunk = 8192;
  struct Work {
    std::int64_t tile;
    std::uint64_t first, last;
    std::int32_t slot;   // -1: the whole tile, in place or through a worker's subgrid
    std::int32_t split;  // the tile's entry in `splits` when cut
  };
  struct Split {
    std::int64_t tile;
    std::int32_t first_slot, slots;
  };
  std::vector<Work> work[8];
  // Interpolation's work: every colour's items together, most points first.
  // A chunk of a cut tile reads the tile's block by itself: the samples are
  // independent of one another, so cutting changes no bit.
  std::vector<Work> reads;
  std::vector<Split> splits;
  std::int32_t slots = 0;
};

// What one call works in: the fine grid, a subgrid per worker and per slot,
// the split tiles' counters and the tiles' flags, and a line buffer per
// worker.
template <typename Real>
struct CallBuffers {
  detail::Scratch<std::complex<Real>> grid;
  detail::Scratch<Real> sub;
  std::unique_ptr<std::atomic<std::int32_t>[]> done;
  std::vector<std::complex<Real>*> lines;
  bool grid_zero = false;  // every cell of `grid` is +0.0 (an adjoint leaves it so)
  CallBuffers() = default;
  CallBuffers(const CallBuffers&) = delete;
  CallBuffers& operator=(const CallBuffers&) = delete;
  ~CallBuffers() {
    for (auto* p : lines) LinePlans<Real>::release(p);
  }
};

// Everything a transform needs that depends only on the trajectory and the
// options, in the precision Real of the plan's data (double or float).
// Immutable once built: calls only read it, apart from the pool of kept
// buffers (under its lock).
template <typename Real>
struct PlanState {
  int n[3] = {0, 0, 0};      // image size
  int grid[3] = {0, 0, 0};   // fine grid size
  int sign = 1;              // of the adjoint's exponent
  int threads = 1;
  double tolerance = 0.0;
  double oversampling = 2.0;
  std::uint64_t count = 0;   // samples
  PiecewiseKernel kernel;
  // The kernel's coefficients as the tiles evaluate them: kernel.coef
  // rounded to Real, coef_lanes values per power (kernel.lanes for double;
  // whole 256-bit vectors of floats, 8 or 16, for float), zero past the width.
  std::vector<Real> coef;
  int coef_lanes = 0;
  std::vector<Real> correction[3];  // 1 / kernel transform at voxel q of each axis
  std::vector<Point<Real>> points;  // sorted by tile, the caller's order within a tile
  Tiling tiling;
  LinePlans<Real> fft;
  // One call's buffers kept from call to call (first come, first served; a
  // concurrent call makes its own): spares the pages of fresh blocks.
  struct Pool {
    std::mutex lock;
    std::unique_ptr<CallBuffers<Real>> buffers;
  };
  mutable Pool pool;

  std::uint64_t grid_cells() const {
    return static_cast<std::uint64_t>(grid[0]) * grid[1] * grid[2];
  }
  std::uint64_t image_voxels() const { return static_cast<std::uint64_t>(n[0]) * n[1] * n[2]; }
};

// Lays out the tiles of the fine grid and sorts the positions (3 x count,
// cycles per field of view, all finite) into them, wrapping them
// periodically; n, grid, count and kernel must be set. The grid coordinate
// of a position and the first cell it reaches are formed in double whatever
// Real is; only the fractions are kept in Real. Throws bad_alloc.
template <typename Real>
void sort_points(PlanState<Real>& s, const Real* coords);

// grid (grid_cells() values) = the samples spread periodically with the
// kernel; every cell is written. The sum of each cell is taken in a fixed
// order (colour by colour, tile by tile, the caller's sample order within a
// tile), whatever the thread count. `scratch` holds subgrid_values() per
// worker and one per slot of the tiling, after them; `done` one counter per
// split tile and then one flag per tile. zeroed: the grid holds +0.0 already.
template <typename Real>
void spread(const PlanState<Real>& s, const std::complex<Real>* samples, std::complex<Real>* grid, Real* scratch,
            std::atomic<std::int32_t>* done, bool zeroed, int workers);

// samples[p] = sum over the cells p reaches of weight * grid, in a fixed
// order; every sample is written.
template <typename Real>
void interpolate(const PlanState<Real>& s, const std::complex<Real>* grid, std::complex<Real>* samples,
                 Real* scratch, int workers);

// Reals of one worker's subgrid (a tile and the reach of its samples).
template <typename Real>
std::uint64_t subgrid_values(const PlanState<Real>& s);

}  // namespace kbgrid::nufft
