#pragma once

// Calls that run and return a volume but are almost certainly not what the
// caller meant: coordinates in the wrong layout, data of several coils, an
// empty kernel, coordinates in other units than the extents, values or
// coordinates that are NaN or Inf. The plug-ins warn about them; the
// decisions are taken here, free of the host, from what the inputs' shapes
// and the call's plan say, so a result never depends on them.

#include <cstddef>
#include <cstdint>

#include "kbgrid/complex.h"
#include "kbgrid/geometry.h"
#include "kbgrid/gridder.h"

namespace kbgrid::host {

// The shape of the coordinate input: number of dimensions, rows, columns
// (the host's view; for more than two dimensions `columns` is the product of
// the trailing ones and does not matter).
struct ArrayShape {
  std::uint64_t dimensions;
  std::uint64_t rows;
  std::uint64_t columns;
};

// What the checks of one gridding or degridding call look at.
struct GriddingUse {
  ArrayShape coordinate_shape;
  std::uint64_t sample_elements;  // elements of the sample input
  std::uint64_t sample_count;     // M, the complete x, y, z triples
  GridGeometry geometry;
  double width;
  // Where the call's plan found the samples (Gridder::reach).
  SampleReach reach;
  // The values the call reads (the first M samples of Regridding, every
  // element of Degridding's volumes) and how many of them are NaN or Inf.
  std::uint64_t values_read;
  std::uint64_t non_finite_values;
};

// A kernel that reaches no cell wherever the samples are: W <= 0, NaN or
// +-Inf (the engine's half-width test fails or its candidate range is empty).
bool kernel_is_empty(double width);

// Which warnings one call deserves. At most one of empty_kernel,
// no_sample_on_grid and cut_at_face is set: the first is the cause of the
// others, the second leaves nothing to say about faces. The non-finite ones
// are given only where those values or positions could reach a cell: a grid
// with cells and a kernel that is not empty.
struct GriddingWarnings {
  // 2-D with 3 columns and not 3 rows: an M x 3 array, whose storage order
  // is not x, y, z of one sample after another. With 0 or 1 rows both
  // layouts hold the same values in the same order, so those are fine.
  bool coordinate_layout;
  bool extra_samples;           // more sample elements than coordinate triples
  bool non_finite_values;       // some values read are NaN or Inf
  bool non_finite_coordinates;  // some samples have a NaN or Inf coordinate
  bool empty_kernel;            // W <= 0, NaN or +-Inf, whatever the samples
  bool no_sample_on_grid;       // at least one sample, a grid with cells, none reached
  bool cut_at_face;             // more than 1 % of the samples cut at a face
};

GriddingWarnings check_gridding_use(const GriddingUse& use);

// The values among the first `count` of `values` whose real or imaginary part
// is NaN or infinite, counted on `threads` workers (the same count for any).
std::uint64_t count_non_finite(ConstComplexSpan values, std::uint64_t count, int threads);

// An image with more elements than the Nx*Ny*Nz that Unapod reads (the image
// size given in place of the grid size, for example).
inline bool image_has_extra_elements(std::uint64_t elements, std::uint64_t cells) {
  return elements > cells;
}

}  // namespace kbgrid::host
