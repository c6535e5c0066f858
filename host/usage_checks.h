#pragma once

// Calls that run and return a volume but are almost certainly not what the
// caller meant: coordinates in the wrong layout, data of several coils, an
// empty kernel, coordinates in other units than the extents. The plug-ins
// warn about them; the decisions are taken here, free of the host, and only
// read the inputs, so a result never depends on them.

#include <cstddef>
#include <cstdint>

#include "kbgrid/geometry.h"

namespace kbgrid::host {

// The shape of the coordinate input: number of dimensions, rows, columns
// (the host's view; for more than two dimensions `columns` is the product of
// the trailing ones and does not matter).
struct ArrayShape {
  std::uint64_t dimensions;
  std::uint64_t rows;
  std::uint64_t columns;
};

// What the checks of one gridding call look at. `coords` holds
// 3 * sample_count values, as the engine reads them.
struct GriddingUse {
  ArrayShape coordinate_shape;
  std::uint64_t sample_elements;  // elements of the sample input
  const double* coords;
  std::uint64_t sample_count;     // M, the complete x, y, z triples
  GridGeometry geometry;
  double width;
  int threads = 1;  // workers for the counting (0: every CPU); same counts for any
  std::ptrdiff_t coords_stride = 1;  // coordinate j at coords[j * stride] (2: complex, interleaved)
};

// Where a call's samples meet the grid, decided exactly as the engine decides
// which cells a sample reaches: on every axis some cell i in 1..n with
// |i - g| < W/2 strictly, g = to_grid_units(k, n, s).
struct GridReach {
  // Samples that reach at least one cell.
  std::uint64_t on_grid;
  // Samples that would also reach a cell beyond a face if the grid went on
  // without end: the kernel is cut off at the face and they lose that part
  // of their weight. Samples outside the grid are among them.
  std::uint64_t cut_at_face;
  // Of cut_at_face, those that reach no cell inside the grid.
  std::uint64_t cut_off_entirely;
};

// A kernel that reaches no cell wherever the samples are: W <= 0, NaN or
// +-Inf (the engine's half-width test fails or its candidate range is empty).
bool kernel_is_empty(double width);

// Counts over the first sample_count triples of coords (value j at
// coords[j * stride]), on `threads` workers (0: every CPU). Samples at
// non-finite grid positions reach nothing and are cut at no face.
GridReach count_grid_reach(const double* coords, std::uint64_t sample_count,
                           const GridGeometry& geometry, double width, int threads = 1,
                           std::ptrdiff_t stride = 1);

// Which warnings one gridding call deserves. At most one of empty_kernel,
// no_sample_on_grid and cut_at_face is set: the first is the cause of the
// others, the second leaves nothing to say about faces.
struct GriddingWarnings {
  // 2-D with 3 columns and not 3 rows: an M x 3 array, whose storage order
  // is not x, y, z of one sample after another. With 0 or 1 rows both
  // layouts hold the same values in the same order, so those are fine.
  bool coordinate_layout;
  bool extra_samples;      // more sample elements than coordinate triples
  bool empty_kernel;       // W <= 0, NaN or +-Inf, whatever the samples
  bool no_sample_on_grid;  // at least one sample, a grid with cells, none reached
  bool cut_at_face;        // more than 1 % of the samples cut at a face
  GridReach reach;         // counted only when there are samples, cells and a kernel
};

GriddingWarnings check_gridding_use(const GriddingUse& use);

// An image with more elements than the Nx*Ny*Nz that Unapod reads (the image
// size given in place of the grid size, for example).
inline bool image_has_extra_elements(std::uint64_t elements, std::uint64_t cells) {
  return elements > cells;
}

}  // namespace kbgrid::host
