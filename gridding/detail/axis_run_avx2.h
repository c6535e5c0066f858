#pragma once

#include <cstdint>

#include "gridding/detail/axis_footprint.h"

namespace kbgrid::detail {

// axis_run with the candidates' distances, tests and table indices taken
// eight lanes at a time in 256-bit registers where the processor has AVX2:
// the same operations per candidate, so the same run and entries. Falls back
// to axis_run for ranges of more than eight candidates, and everywhere on
// builds without the AVX2 form.
AxisRun axis_run_wide(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                      std::int32_t capacity);

// The same with 512-bit registers, only where cpu_has_avx512_runs() (AVX-512
// F, VL and BW); axis_run on builds without the form.
AxisRun axis_run_wide512(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                         std::int32_t capacity);
bool cpu_has_avx512_runs();

// Where axis_runs_batch512 puts the runs and entries of consecutive samples:
// sample k's run at runs[k * run_step], its entries at entries[k *
// entry_step + 0 .. capacity); the runs alone where entries is null.
struct RunSlots {
  AxisRun* runs;
  std::int64_t run_step;
  std::uint16_t* entries;
  std::int64_t entry_step;
  std::int32_t capacity;
};

// axis_run for the positions g[0..count) on one axis, eight samples at a
// time in 512-bit registers (a lane per sample, a register per candidate
// cell) where cpu_has_avx512_runs(): the same run and entries for each, with
// the rest of each sample's capacity written as zeros. Samples whose
// candidates do not fit the lanes' pattern (more than capacity + 1 of them,
// or two failing before the run) take axis_run, as do all where the form is
// missing or the capacity exceeds batched_run_capacity.
void axis_runs_batch512(const double* g, std::int64_t count, std::int32_t n, const KernelTable& table,
                        const RunSlots& out);
inline constexpr std::int32_t batched_run_capacity = 7;

// The same four samples at a time in 256-bit registers where the processor
// has AVX2 (cpu_has_avx2()); axis_run on builds without the form.
void axis_runs_batch_avx2(const double* g, std::int64_t count, std::int32_t n, const KernelTable& table,
                          const RunSlots& out);

}  // namespace kbgrid::detail

namespace kbgrid::detail {

// candidate_range for the positions g[0..count) on one axis, into
// cells[k * step] as {lo, hi - lo + 1} ({0, 0} where the range is empty):
// four positions at a time in 256-bit registers where the processor has
// AVX2, as max(ceil(g - hw), 1) and min(floor(g + hw), n), which are
// candidate_range's bounds exactly; candidate_range itself elsewhere.
void candidate_cells(const double* g, std::int64_t count, double hw, std::int32_t n, AxisRun* cells,
                     std::int64_t step, bool allow_avx2);

// to_grid_units(c[3 k], n, s) into g[k] for k < count, a float coordinate
// widened to double first: four at a time in 256-bit registers where the
// processor has AVX2 (the same operations, so the same positions).
template <typename Coord>
void grid_positions(const Coord* c, std::int64_t count, std::int32_t n, double s, double* g, bool allow_avx2);

}  // namespace kbgrid::detail

namespace kbgrid::detail {

// compact_offset(o, scale) into offsets[k] for k < count, o = g[k] -
// runs[k * run_step].first where that run has cells, else 0: eight at a time
// in 512-bit registers where allowed and cpu_has_avx512_runs(), else four at
// a time where AVX2 is allowed and had (the same operations, so the same
// offsets), compact_offset itself elsewhere.
struct SimdAllowed {
  bool allow_avx2;
  bool allow_avx512;
};
void compact_offsets(const double* g, std::int64_t count, const AxisRun* runs, std::int64_t run_step, double scale,
                     std::int32_t* offsets, SimdAllowed simd);

}  // namespace kbgrid::detail
