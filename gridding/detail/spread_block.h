#pragma once

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KBGRID_HAVE_AVX2_DISPATCH 1
#else
#define KBGRID_HAVE_AVX2_DISPATCH 0
#endif

namespace kbgrid::detail {

// The types are those of either precision (Real: double or float); the
// spreading of these rows serves double plans, whose tile copies keep
// separate planes (float plans spread into interleaved copies:
// spread_interleaved.h).

// The cells one sample reaches inside one block of the grid (or of a copy of
// it): a box whose corner cell is re[0] / im[0] / weight[0], rows of x
// contiguous, y and z steps in cells. weight is null when the weights are not
// kept.
template <typename Real>
struct CellBlock {
  Real* re;
  Real* im;
  Real* weight;
  std::int64_t step_y, step_z;
};

// Cells per group that the padded form works on (one 256-bit register: four
// doubles or eight floats); rows of a tile copy start at and extend to whole
// groups.
template <typename Real>
inline constexpr std::int32_t kLaneGroup = static_cast<std::int32_t>(32 / sizeof(Real));

// One visit's kernel factors: x[0..nx), y[0..ny), z[0..nz) for the box of
// nx * ny * nz cells that the sample reaches in a block.
template <typename Real>
struct BoxFactors {
  const Real* x;
  std::int32_t nx;
  const Real* y;
  std::int32_t ny;
  const Real* z;
  std::int32_t nz;
};

template <typename Real>
struct SampleValue {
  Real re, im;
};

// Adds w * value to every cell of the box at `block`, w = (y[j] * x[i]) * z[k]
// (y times x first, then z, as in the literal loop), and w to its weight when
// weights are kept. xy is scratch for nx * ny products.
template <typename Real>
void spread_block(const BoxFactors<Real>& f, SampleValue<Real> value, Real* xy, const CellBlock<Real>& block);

// Rows of whole lane groups around the box: they start `lead` cells before
// it and run over `row_cells` cells, a multiple of kLaneGroup<Real>.
struct LaneRows {
  std::int32_t lead;
  std::int32_t row_cells;
};

enum class VectorForm {
  portable,  // plain C++, which the compiler vectorises for the baseline
  avx2,      // 256-bit registers; only where cpu_has_avx2()
};

// The same sums on whole lane groups: the cells outside the box receive
// w = +-0. That leaves them unchanged, because a cell reached only by sums
// from +0.0 never holds -0.0, provided the value and every y and z factor
// are finite: the caller checks that. xy is scratch for
// row_cells * (ny + 1). Lane-wise the operations are the same in every form.
template <typename Real>
void spread_block_padded(const BoxFactors<Real>& f, LaneRows rows, SampleValue<Real> value, Real* xy,
                         const CellBlock<Real>& block, VectorForm form);

// One visit's kernel factors as entries of the kernel table: the factors on
// axis a are table[entries[i]] for i < count, nx, ny and nz cells as in
// BoxFactors.
struct BoxEntries {
  const std::uint16_t* x;
  std::int32_t nx;
  const std::uint16_t* y;
  std::int32_t ny;
  const std::uint16_t* z;
  std::int32_t nz;
};

// spread_block_padded for a double tile copy with the factors read from
// `table` through the entries, each where it is used: the same products and
// sums, the same conditions (finite value and finite table). The rows of at
// most one lane group's cells take one group from the box's first cell, at
// block.re + rows.lead; `factors` is room for nx + ny + nz + 8 values and xy
// as in spread_block_padded, both used only for rows of more than eight
// cells.
void spread_entries_padded(const double* table, const BoxEntries& e, LaneRows rows, SampleValue<double> value,
                           double* factors, double* xy, const CellBlock<double>& block, VectorForm form);

// A stretch of a tile's visits for spread_visits: the footprints at
// positions[0..count) of the plan's order, the positions readable up to
// positions[ahead) for prefetching; the value of the k-th visit values[k],
// or with by_position values[positions[k]] (the values in the plan's order,
// readable at every position up to positions[ahead)); the tile's cells
// lo..hi on each axis (1-based) held in `copy`, a tile copy of separate
// planes whose rows start on lane groups, its corner cell (lo[0], lo[1],
// lo[2]).
struct TileVisits {
  const std::uint32_t* positions;
  const SampleValue<double>* values;
  bool by_position;
  std::uint64_t count, ahead;
  std::int32_t lo[3], hi[3];
  CellBlock<double> copy;
};

// spread_entries_padded in the AVX2 form for each visit of the stretch in
// turn, clipped to the tile, until a visit whose value is not finite: the
// number of visits done (count when all). By position, each value is asked
// for as many visits ahead as its footprint. The footprints are those of a
// double plan (GridderState::footprints; declared in gridder_state.h, which
// this leaves out); `factors` and `xy` as for spread_entries_padded. Only
// where cpu_has_avx2().
struct Footprints;
std::uint64_t spread_visits_avx2(const double* table, const Footprints& f, const TileVisits& v, double* factors,
                                 double* xy);

// Whether this processor runs the AVX2 form (x86-64 builds with GCC or Clang
// carry it; elsewhere the portable form is all there is).
bool cpu_has_avx2();

}  // namespace kbgrid::detail
