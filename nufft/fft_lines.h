#pragma once

#include <complex>
#include <cstdint>

namespace kbgrid::nufft {

// Lines are transformed in batches of this many, always: a line's bits
// depend on the plan and its own values alone, never on how many workers
// share the pass.
constexpr int kBatch = 8;

// One-dimensional FFTW plans for the three axes of a grid, both directions,
// made once (under a lock: FFTW's planner is not reentrant) and executed on
// per-worker buffers from fftw_malloc, which all share one alignment. Real
// is double (FFTW's fftw3) or float (its single-precision fftw3f).
// Moving is allowed, copying is not.
template <typename Real>
class LinePlans {
 public:
  LinePlans() = default;
  ~LinePlans();
  LinePlans(LinePlans&& o) noexcept;
  LinePlans& operator=(LinePlans&& o) noexcept;
  LinePlans(const LinePlans&) = delete;
  LinePlans& operator=(const LinePlans&) = delete;

  // Plans for lines of size[a] cells; false when FFTW cannot plan them.
  bool make(const int size[3]);
  bool ready() const { return ready_; }
  int size(int axis) const { return size_[axis]; }

  // Transforms kBatch lines in place in `buffer`, one after another on
  // every axis: cell i of line b at b * distance(axis) + i. direction: -1 or
  // +1, the sign of the exponent.
  void execute(int axis, int direction, std::complex<Real>* buffer) const;
  // Lines gathered from a column of the grid are written lane by lane, so
  // they are spaced a little more than their length: lines a multiple of
  // 4 KB apart would share the first-level cache's sets.
  static std::int64_t distance(std::int64_t length) { return length + 4; }

  // Buffer of kBatch lines of `longest` cells, and its release.
  static std::complex<Real>* allocate(std::int64_t longest);
  static void release(std::complex<Real>* p);

 private:
  void destroy();
  void* plans_[3][2] = {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
  int size_[3] = {0, 0, 0};
  bool ready_ = false;
};

// A grid of size g[0] x g[1] x g[2] (x fastest). Along an axis a line of the
// grid holds either all g[a] cells (full) or, in its first m entries, the m
// modes of an m-voxel image axis (compact): entry q is cell (q + shift) mod
// g[a]. A pass transforms the lines along `axis` whose two other indices lie
// below extent[] (the lower other axis first), from one form to the other.
template <typename Real>
struct LinePass {
  int axis;
  int direction;
  bool compact_in;   // false: full lines in
  bool compact_out;  // false: full lines out
  int m;             // compact length
  int shift;
  int extent[2];
  // When set, every line is transformed, multiplied cell by cell by
  // filter[the cell's grid index], and transformed back (-direction).
  const Real* filter = nullptr;
  // Along z only: compact entries come from (compact_in) or go to
  // (compact_out) an image of extent[0] x extent[1] x m voxels instead of
  // the grid, each times (scale[0][x] * (scale[2][z] * scale[1][y])).
  std::complex<Real>* image = nullptr;
  const Real* const* scale = nullptr;
  // Full lines in only: set every cell read to +0.0 once it is in the buffer.
  bool clear = false;
};

template <typename Real>
void run_pass(const LinePlans<Real>& plans, const LinePass<Real>& pass, std::complex<Real>* grid, const int g[3],
              std::complex<Real>* const* buffers, int workers);

// Passes along x and y (axis 0 or 1, each over every z: extent[1] = g[2]),
// run one z plane at a time: a worker takes a plane through all of them in
// order while it is in its cache. Every line is transformed exactly as
// run_pass would.
// keep (optional): afterwards set every cell of the plane outside
// x < keep[0], y < keep[1] to +0.0.
template <typename Real>
void run_plane_passes(const LinePlans<Real>& plans, const LinePass<Real>* passes, int count,
                      std::complex<Real>* grid, const int g[3], std::complex<Real>* const* buffers, int workers,
                      const int* keep = nullptr);

}  // namespace kbgrid::nufft
