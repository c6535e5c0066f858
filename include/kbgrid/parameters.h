#pragma once

#include <cstdint>

#include "kbgrid/geometry.h"
#include "kbgrid/status.h"

namespace kbgrid {

// The usual kernel shape for a kernel `width` cells wide on a grid
// oversampled by `oversampling` (grid cells per image voxel along an axis),
// after Beatty, Nishimura and Pauly (IEEE TMI 24(6), 2005):
//
//   beta = pi * sqrt(W^2 / alpha^2 * (alpha - 1/2)^2 - 0.8)
//
// It needs finite W > 0 and alpha > 1/2 and a positive square root's
// argument; otherwise invalid_argument, and beta is left alone.
[[nodiscard]] Status kaiser_bessel_beta(double width, double oversampling, double& beta);

// The data's extent along one axis: every coordinate lies in
// -below .. +above (both finite and >= 0).
struct AxisReach {
  double below = 0.0;
  double above = 0.0;
};

// The reach of `count` positions stored as 3 x M column-major (x, y, z of one
// sample after another) on each axis: below = max(0, -min k), above =
// max(0, max k). A non-finite coordinate gives invalid_argument, with
// `reach` left alone.
[[nodiscard]] Status measure_reach(const double* coords, std::uint64_t count, AxisReach reach[3]);

// Largest grid choose_grid proposes by default: 2^33 cells, 128 GiB per
// complex double grid. The Octave helper kb_grid and the Python package,
// which can warn, allow up to 2^43 cells (a grid filling a 64-bit address
// space) and warn of a grown grid instead; a C++ caller who wants that passes
// max_cells.
inline constexpr std::uint64_t kDefaultMaxGridCells = std::uint64_t{1} << 33;

// What the image and the data need of the grid.
//
// Spreading cuts the kernel off at the grid's faces, so a sample within W/2
// cells of a face loses part of its weight. choose_grid picks per axis the
// grid size N and extent s with which no sample does: the cell positions
// 0 and N + 1 (one beyond each face) both stay at least W/2 from every
// sample's grid position g = ((k / 2s) * N + N div 2) + 0.5, computed in the
// plan's own arithmetic.
struct GridRequest {
  std::int32_t image[3] = {0, 0, 0};  // n, voxels per axis of the image (>= 1)
  AxisReach reach[3];                 // of the data, in the units of the coordinates
  double width = 0.0;                 // W, the kernel's width in cells: finite, above 1
  double oversampling = 0.0;          // alpha: finite, at least 1
  // 0 on an axis: choose the smallest extent that keeps the data inside the
  // face margin on a grid of the smallest size N >= alpha * n with N - n
  // even. A positive voxel size dx instead fixes s = 1 / (2 dx) and grows N
  // (in steps of 2, from that size) until the data fit; the data must then
  // stay strictly below s, i.e. dx < 1 / (2 max|k|).
  double voxel[3] = {0.0, 0.0, 0.0};
  // A choice of more cells than this is refused rather than proposed.
  std::uint64_t max_cells = kDefaultMaxGridCells;
};

// The grid for a request. The image is the central block of the grid:
// voxel i (0-based) of an axis is grid cell crop_start + i, with
// crop_start = (N - n) / 2, and it lies at (crop_start + i - (N - 1) / 2) * dx
// for the voxel size dx = 1 / (2s) of the result.
struct GridChoice {
  GridGeometry geometry{};       // N and s per axis
  double beta = 0.0;             // kaiser_bessel_beta(W, min over the axes of N / n)
  std::int32_t crop_start[3] = {0, 0, 0};
};

// Fills `choice` for `request`; invalid_argument (choice untouched) when an
// input is out of range, the grid is too small for the kernel, the data do
// not leave k = 0 on an axis whose extent is to be chosen, the data reach the
// extent of a requested voxel size, or the grid would exceed 2^31 - 1 cells
// on an axis or request.max_cells in all.
[[nodiscard]] Status choose_grid(const GridRequest& request, GridChoice& choice);

}  // namespace kbgrid
