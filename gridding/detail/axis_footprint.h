#pragma once

#include <cmath>
#include <cstdint>

#include "gridding/kernel_table.h"

namespace kbgrid::detail {

// 1-based grid position of k-space coordinate c on an axis of n cells and
// extent s: ((c / (2s)) * n + n div 2) + 0.5. For even n, c = 0 lies halfway
// between cells n/2 and n/2 + 1.
inline double to_grid_units(double c, std::int32_t n, double s) {
  const double half = static_cast<double>(n / 2);
  return ((c / (s * 2.0)) * static_cast<double>(n) + half) + 0.5;
}

// Column-major offset of the 1-based cell (ix, iy, iz), x fastest.
inline std::int64_t grid_linear_index(std::int32_t ix, std::int32_t iy, std::int32_t iz,
                                      std::int32_t nx, std::int32_t ny) {
  return (std::int64_t{ix} - 1) + std::int64_t{nx} * (iy - 1) + std::int64_t{nx} * ny * (iz - 1);
}

// Inclusive range of cells on one axis that may lie within hw of position g,
// clamped to 1..n. Empty (false) for a non-finite position or half-width; the
// clamping happens in double so that far-away positions cannot wrap.
inline bool candidate_range(double g, double hw, std::int32_t n, std::int32_t& lo, std::int32_t& hi) {
  const double low_edge = g - hw;
  const double high_edge = g + hw;
  if (!std::isfinite(low_edge) || !std::isfinite(high_edge)) return false;
  // max(ceil(low_edge), 1) and min(floor(high_edge), n), with the rounding
  // done by truncation where the edge lies strictly between 1 and n, the
  // only place it can matter; the clamps come first, so nothing can wrap.
  const double top = static_cast<double>(n);
  double l = 1.0, h = top;
  if (low_edge > 1.0) {
    if (low_edge > top) return false;
    const double t = static_cast<double>(static_cast<std::int32_t>(low_edge));
    l = t < low_edge ? t + 1.0 : t;
  }
  if (high_edge < top) {
    if (high_edge < 1.0) return false;
    h = static_cast<double>(static_cast<std::int32_t>(high_edge));
  }
  if (l > h) return false;
  lo = static_cast<std::int32_t>(l);
  hi = static_cast<std::int32_t>(h);
  return true;
}

// How a sample's kernel meets one axis of n cells, decided by the test that
// picks the cells it reaches (|i - g| < hw strictly, as rounded): whether
// some cell 1..n passes it (the cells axis_run lists), and whether some
// position <= 0 or >= n + 1 would pass it if the axis went on without end
// (the kernel is cut off at a face there). Both are false for a non-finite
// position or half-width.
struct AxisReach {
  bool inside;
  bool beyond;
};

// The test itself, for a position i that need not be a cell.
inline bool within_reach(double i, double g, double hw) { return hw > std::fabs(i - g); }

// The `beyond` half of axis_reach alone. Rounded, fl(|i - g|) still falls as
// i nears g and rises after, so among any run of integers the one or two
// nearest to g decide: the faces 0 and n + 1 where g lies between them, the
// two around g where g itself lies beyond a face.
inline bool reaches_beyond_faces(double g, double hw, std::int32_t n) {
  // An infinite kernel has no candidate cells on an endless axis either.
  if (!std::isfinite(g) || !std::isfinite(hw)) return false;
  const double top = static_cast<double>(n) + 1.0;
  if (g >= 0.0 && g <= top) return within_reach(0.0, g, hw) || within_reach(top, g, hw);
  const double f = std::floor(g);
  return within_reach(f, g, hw) || within_reach(f + 1.0, g, hw);
}

inline AxisReach axis_reach(double g, double hw, std::int32_t n) {
  AxisReach r{false, false};
  if (!std::isfinite(g)) return r;
  std::int32_t lo = 0, hi = 0;
  if (candidate_range(g, hw, n, lo, hi)) {
    // The candidate cells nearest to g: g clamped to lo..hi and the cell
    // after it.
    const double l = lo, h = hi;
    const double c = g < l ? l : (g > h ? h : g);
    const double t = static_cast<double>(static_cast<std::int32_t>(c));  // floor, as c >= 1
    r.inside = within_reach(t, g, hw) || (t < h && within_reach(t + 1.0, g, hw));
  }
  r.beyond = reaches_beyond_faces(g, hw, n);
  return r;
}

// What a sample's three axes make of it. It reaches the grid when every axis
// reaches a cell. Its footprint on an endless grid is the product of the
// axes' positions; the sample is cut at a face (loses kernel weight there)
// when that footprint is not empty and some axis reaches beyond a face.
struct SampleFootprint {
  bool on_grid;
  bool cut_at_face;
};

inline SampleFootprint sample_footprint(const AxisReach (&axes)[3]) {
  bool inside = true, somewhere = true, beyond = false;
  for (const AxisReach& a : axes) {
    inside = inside && a.inside;
    somewhere = somewhere && (a.inside || a.beyond);
    beyond = beyond || a.beyond;
  }
  return {inside, somewhere && beyond};
}

// The cells of one axis that lie strictly within hw of g: distances fall and
// then rise along the axis, so the cells that pass form one run, `first`
// (1-based) and `count` cells long (0 if none passes).
struct AxisRun {
  std::int32_t first;
  std::int32_t count;
};

// The run on an axis of n cells, with the table entry of each of its cells
// in entries[0..count). Rounding is monotone, so no more cells pass than lie
// strictly within hw exactly: at most min(n, ceil(2 hw)); `capacity` (at
// least that) bounds the writes all the same. Without `entries` (null) the
// run alone.
template <typename Entry>
inline AxisRun axis_run(double g, std::int32_t n, const KernelTable& table, Entry* entries,
                        std::int32_t capacity) {
  AxisRun run{0, 0};
  std::int32_t lo, hi;
  const double hw = table.half_width;
  if (!candidate_range(g, hw, n, lo, hi)) return run;
  // A 64-bit count, as hi may be the largest int32.
  for (std::int64_t i = lo; i <= hi; ++i) {
    const double d = std::fabs(static_cast<double>(i) - g);
    if (!(hw > d)) {
      if (run.count > 0) break;  // past the run: every later cell is farther
      continue;
    }
    if (run.count == 0) run.first = static_cast<std::int32_t>(i);
    if (run.count == capacity) break;
    if (entries) entries[run.count] = static_cast<Entry>(table.index(d));
    ++run.count;
  }
  return run;
}

// Room for one axis's run: min(n, ceil(2 hw)), as many integers as an open
// interval 2 hw long can hold (an integer width W holds W of them, not W + 1:
// its two ends cannot both be cells); 0 for a kernel that reaches nothing
// (hw not positive and finite) or an axis without cells.
inline std::int32_t axis_run_capacity(double hw, std::int32_t n) {
  if (!(hw > 0.0) || !std::isfinite(hw) || n <= 0) return 0;
  const double cells = std::ceil(2.0 * hw);
  return cells < static_cast<double>(n) ? static_cast<std::int32_t>(cells) : n;
}

// Periodic axes. A sample's run lists the integer positions j (unwrapped)
// with fl(|j - g|) < hw, in ascending order; `first` is the cell of the first
// of them, ((j - 1) mod n) + 1, and the run goes on through the cells after
// it, wrapping from n to 1 (a run longer than n visits cells again). Its
// entries are those of the positions in that order.
//
// g splits exactly into an integer t = trunc(g) and r = g - t in (-1, 1)
// (the fraction of a double is representable), so j = t + k and the exact
// j - g is k - r: one rounding gives fl(|j - g|) for positions of any size,
// the same value that a representable j gives directly. Where `start` is
// given, the run's first k goes there (the first position is t + k).
template <typename Entry>
inline AxisRun axis_run_periodic(double g, std::int32_t n, const KernelTable& table, Entry* entries,
                                 std::int32_t capacity, std::int32_t* start = nullptr) {
  AxisRun run{0, 0};
  const double hw = table.half_width;
  if (!std::isfinite(g) || !(hw > 0.0) || !std::isfinite(hw) || n <= 0) return run;
  const double t = std::trunc(g);
  const double r = g - t;
  // |k - r| < hw needs |k| < hw + 1; hw is bounded by the plan's width limit.
  const auto reach = static_cast<std::int32_t>(hw) + 1;
  std::int32_t k0 = 0;
  for (std::int32_t k = -reach; k <= reach; ++k) {
    const double d = std::fabs(static_cast<double>(k) - r);
    if (!(hw > d)) {
      if (run.count > 0) break;  // past the run: every later position is farther
      continue;
    }
    if (run.count == 0) k0 = k;
    if (run.count == capacity) break;
    entries[run.count++] = static_cast<Entry>(table.index(d));
  }
  if (run.count == 0) return run;
  if (start) *start = k0;
  // t mod n in 0..n-1, exact: integer arithmetic where t fits, fmod (exact
  // too) beyond.
  std::int64_t m;
  if (std::fabs(t) < 4.0e18) {
    m = static_cast<std::int64_t>(t) % n;
  } else {
    m = static_cast<std::int64_t>(std::fmod(t, static_cast<double>(n)));
  }
  if (m < 0) m += n;
  // Cell of j = t + k0: ((t + k0 - 1) mod n) + 1.
  std::int64_t c = (m + k0 - 1) % n;
  if (c < 0) c += n;
  run.first = static_cast<std::int32_t>(c + 1);
  return run;
}

// Room for one periodic run: ceil(2 hw), whatever n; 0 for a kernel that
// reaches nothing or an axis without cells.
inline std::int32_t axis_run_capacity_periodic(double hw, std::int32_t n) {
  if (!(hw > 0.0) || !std::isfinite(hw) || n <= 0) return 0;
  return static_cast<std::int32_t>(std::ceil(2.0 * hw));
}

// Whether a periodic run passes cell n (and goes on from cell 1).
inline bool run_wraps(const AxisRun& run, std::int32_t n) { return run.count > n - run.first + 1; }

}  // namespace kbgrid::detail
