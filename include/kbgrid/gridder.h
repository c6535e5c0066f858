#pragma once

#include <cstdint>
#include <type_traits>

#include "kbgrid/complex.h"
#include "kbgrid/geometry.h"
#include "kbgrid/kernel.h"
#include "kbgrid/status.h"

namespace kbgrid {

namespace detail {
struct GridderState;
struct GridderAccess;
}  // namespace detail

enum class Normalisation {
  none,       // the plain sums: the exact adjoint of interpolation
  by_weight,  // each cell of non-zero weight sum divided by it
};

// What happens to the kernel at the grid's faces (below).
enum class Boundary {
  cut,       // cut off: cells exist only inside the grid
  periodic,  // wrapped around: the grid repeats without end on every axis
};

struct GridderOptions {
  // Worker threads per call: 1 runs everything on the calling thread, 0 uses
  // every CPU the process may run on. Results are the same bits for any count.
  int threads = 1;
  Boundary boundary = Boundary::cut;
};

// Where a plan's samples meet its grid, decided by the rule that picks the
// cells a sample reaches (below). All zero for a grid without cells, whose
// plan reads no coordinates.
struct SampleReach {
  // Samples that reach at least one cell. With Boundary::periodic, every
  // sample of finite position whose kernel reaches some integer position on
  // each axis (for W > 1, every sample of finite position).
  std::uint64_t on_grid;
  // Samples that would also reach a position beyond a face if the grid went
  // on without end: their kernel is cut off at the face and they lose that
  // part of their weight. Samples outside the grid whose kernel would reach
  // somewhere are among them. Always 0 with Boundary::periodic, as is
  // cut_off_entirely.
  std::uint64_t cut_at_face;
  // Of cut_at_face, those that reach no cell of the grid.
  std::uint64_t cut_off_entirely;
  // Samples with a NaN or infinite coordinate (they reach nothing).
  std::uint64_t non_finite;
};

// A plan for one trajectory: M sample positions on one grid with one kernel.
// Creating it does all the work that depends only on the positions (the
// kernel table, each sample's grid position, the cells and kernel factors it
// reaches, the grouping of samples by tile); spread and interpolate then run
// any number of times on new values.
//
// Sample p lies at kx = coords[3p], ky = coords[3p + 1], kz = coords[3p + 2]
// (a 3 x M column-major array) in the units of the extents. Its grid
// position on each axis is ((k / (s * 2.0)) * n + n div 2) + 0.5 in 1-based
// cells (each operation rounded, in that order),
// and it reaches the cells c that lie strictly within W/2 of it on all three
// axes inside the grid (Boundary::cut: the kernel is cut off at the faces,
// nothing wraps). With T the tabulated kernel, each such pair has the weight
//
//   w(c, p) = (T(dy) * T(dx)) * T(dz),     d = |c - g_p| per axis,
//
// every product rounded on its own. A sample with a non-finite position, or a
// kernel whose width is not positive and finite, reaches nothing.
//
// Boundary::periodic wraps the kernel around the faces. On each axis the
// sample reaches every integer position j (not only 1..n) with
// fl(|j - g|) < W/2, the difference of the two exact values rounded once, and
// j stands for the cell ((j - 1) mod n) + 1 with the factor T(fl(|j - g|)).
// Positions outside the grid, however far, reach cells the same way: the
// integer part of g is wrapped exactly, never a rounded distance. Where
// W >= n, several positions j land on one cell, and each adds its own
// contribution (the kernel is summed over all its periodic images), so a
// grid of n = 1 on an axis holds the sum of T over every j. Inside the grid,
// away from the faces, both boundaries give the same weights. Periodic plans
// refuse (invalid_argument) a kernel of finite width above
// Gridder::max_periodic_width.
//
// Every call is const and keeps its scratch to itself, so one plan may serve
// several threads at once. Nothing throws; failures come back as a Status,
// with the outputs untouched.
//
// Views are checked against the plan: a call refuses (invalid_argument,
// naming the view) a samples view of fewer than M values per set, or a grid
// view of fewer than nx * ny * nz; longer views are fine, and only their
// first values are read or written.
//
// Memory. A plan keeps, per sample, its run of cells on each axis (24 B),
// the table entry of every cell of the runs (2 B each, min(n, ceil(W)) per
// axis; ceil(W) when periodic) and its place in the list of every tile of
// 32^3 cells it reaches (4 B a tile): about 54 B per sample at W = 4, 67 B
// at W = 6 and 80 B at W = 8 (1.3 to 2.7 tiles a sample on radial and
// random trajectories), plus
// the 80 KB kernel table. Making it also takes, for the time of create,
// 8 B per tile and worker for the counts that sort the samples into tiles
// (1024^3 cells on 16 workers: 4 MB, whatever M), 4 B per sample for the
// tiles each sample reaches, and a second copy of the lists where several
// threads cut crowded tiles into slabs. spread takes a tile copy per worker
// (at most 0.8 MB each) and each set's values in the plan's order, 16 B per
// sample and set, in passes of at most 64 MB (one set at least; the tiles
// gather the values from the views where that room cannot be had);
// interpolate, per worker, a
// copy of the cells that a crowded tile's samples reach (the tile and
// W - 1 cells more on each axis, within the grid: about 1.1 MB at W = 6 in
// double, half that in float), and reads the grid itself where that room
// cannot be had.
//
// Single precision (GridderF, the plan over float coordinates and float
// complex views) keeps the cells of the rule above (either boundary), with
// every coordinate widened to double before its grid position g is formed:
// a float plan picks exactly the cells that a double plan picks for the same
// coordinates widened. Its table entries come from the sample's offset from
// the first cell of its run on each axis, o = g - first in double
// (periodic: from the first position of the run, unwrapped), kept in table
// bins in fixed point: P = llround(o / step * 2^17) (o / step clamped to
// +-10000; llround as C specifies it, halves away from zero, whatever the C
// library's own does). The run's k-th cell (k = 0, 1, ...) reads entry
// min(|k * B - P| >> 17, 9999), B = llround(min(1 / step, 20000) * 2^17),
// in integers: the double plan's entry, but where |i - g| lies within about
// 2^-16 of a bin of the edge of a bin. create refuses (invalid_argument) a
// kernel whose runs would exceed 255 cells (W above 255 on an axis of more
// cells).
// The arithmetic after that is in float:
// the table values are those of the double table each rounded to the
// nearest float, w(c, p) = (T(dy) * T(dx)) * T(dz) in float, and the sums,
// the normalising divisions and everything else of spread and interpolate
// run in float in the order stated above, each operation rounded to float
// (no wider intermediates, no fused multiply-add). So a float plan gives the
// same bits at any thread count and in every vector form, as the double plan
// does. Against the double plan fed the same values widened, a float result
// differs by the float roundings alone: a relative l2 error of a few times
// 1e-7 over a grid or a vector of samples (1e-7 to 3e-7 on radial and random
// trajectories at W = 4 and 6; the tests bound it by 1e-6). Single cells whose
// sums cancel lose relative accuracy, as in any float arithmetic.
// Such a plan keeps the work lists of a double one, and per sample 28 B of
// footprint (three runs, three offsets) instead of the runs and entries
// (48 B at W = 4, 60 B at W = 6); a 40 KB float table beside the double
// one, and tile copies half the size; its spread takes the values in the
// plan's order as the double one does, 8 B per sample and set.
template <typename Real>
class BasicGridder {
  static_assert(std::is_same_v<Real, double> || std::is_same_v<Real, float>, "plans are double or float");

 public:
  using real_type = Real;
  using ConstSpan = BasicComplexSpan<const Real>;
  using Span = BasicComplexSpan<Real>;

  BasicGridder() noexcept;  // an empty plan: every call reports invalid_argument
  ~BasicGridder();
  BasicGridder(BasicGridder&& other) noexcept;
  BasicGridder& operator=(BasicGridder&& other) noexcept;
  BasicGridder(const BasicGridder&) = delete;
  BasicGridder& operator=(const BasicGridder&) = delete;

  // Builds the plan into `plan` (replacing what it held) from `count`
  // positions. coords is only read and need not outlive the call. A negative
  // size or a grid of more than kMaxGridCells cells is refused.
  [[nodiscard]] static Status create(const GridGeometry& geometry, const Kernel& kernel,
                                     const Real* coords, std::uint64_t count,
                                     const GridderOptions& options, BasicGridder& plan);

  // Plans `count` new positions on this plan's grid, kernel and options: the
  // plan is then what create would have made from them, to the bit, but
  // keeps its kernel table and makes its footprints and work lists in the
  // memory it holds wherever that is large enough, which spares the first
  // touch of fresh memory (more positions than before take new room; fewer
  // keep the larger room, so the plan may hold more memory than a fresh one
  // would). coords is only read and need not outlive the call. Not to be
  // called while another call runs on the plan.
  //
  // Refused (invalid_argument), the plan left as it was: an empty plan,
  // null coordinates for a count above 0, more than max_samples positions.
  // A failure after the positions were taken on (out_of_memory) leaves the
  // plan empty, as a default-constructed one: it may hold the new positions
  // in part, so it keeps neither; create makes it anew.
  [[nodiscard]] Status set_points(const Real* coords, std::uint64_t count);

  // The adjoint of interpolation: every cell of `grid` is written with
  //
  //   G[c] = sum_p w(c, p) * S[p]        (p ascending: the same bits always)
  //
  // (+0.0 where no sample reaches). A sample that reaches a cell through
  // several positions j (periodic, W >= n) adds them one after another in
  // the storage order of the positions (x fastest, then y, then z) before
  // the next sample. With Normalisation::by_weight, each cell
  // whose weight sum A[c] = sum_p w(c, p) is non-zero (NaN counts) is then
  // divided by it. samples holds M values, grid nx * ny * nz; they must not
  // overlap.
  [[nodiscard]] Status spread(ConstSpan samples, Span grid, Normalisation normalisation) const;

  // `sets` sample vectors of M values each, one after another (coils), into
  // as many grids of nx * ny * nz cells, one after another: set c is exactly
  // what spread gives for samples.advanced(c * M) into grids.advanced(c * cells).
  // Refused when sets * M or sets * cells values at their stride could not
  // lie in memory (the last one 2^60 values or more past the first).
  [[nodiscard]] Status spread_batch(ConstSpan samples, Span grids, std::uint64_t sets,
                                    Normalisation normalisation) const;

  // Samples from the grid with the same weights:
  //
  //   S[p] = sum_c w(c, p) * G[c]
  //
  // summed over the cells that p reaches in storage order (x fastest, then
  // y, then z), from +0.0; S[p] = +0.0 where p reaches nothing. Periodic
  // plans sum in the storage order of the positions j before wrapping (x
  // fastest), a cell reached through several positions once for each. This is the
  // exact adjoint of spread without normalisation. Every one of the M values
  // of `samples` is written.
  [[nodiscard]] Status interpolate(ConstSpan grid, Span samples) const;

  // `sets` grids one after another into as many sample vectors.
  [[nodiscard]] Status interpolate_batch(ConstSpan grids, Span samples, std::uint64_t sets) const;

  bool empty() const { return state_ == nullptr; }
  std::uint64_t sample_count() const;
  GridGeometry geometry() const;
  Kernel kernel() const;
  // Samples that reach at least one cell: reach().on_grid.
  std::uint64_t samples_reaching_grid() const;
  // Where the samples meet the grid, counted while the plan was made.
  SampleReach reach() const;

  // The most samples one plan takes (sample indices are 32-bit).
  static constexpr std::uint64_t max_samples = 4294967295u;
  // The widest finite kernel (in cells) that a periodic plan takes: its runs
  // of cells are not bounded by the grid.
  static constexpr double max_periodic_width = 4096.0;

 private:
  friend struct detail::GridderAccess;
  detail::GridderState* state_ = nullptr;
};

// The double plan, and the single precision one (above).
using Gridder = BasicGridder<double>;
using GridderF = BasicGridder<float>;
extern template class BasicGridder<double>;
extern template class BasicGridder<float>;

}  // namespace kbgrid
