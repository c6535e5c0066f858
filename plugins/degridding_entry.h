#pragma once

// The call sequence shared by both forms of Degridding, the adjoint of
// Regridding without normalisation: a form is only a table of what each input
// position means; everything else is the same.

#include "mex.h"

namespace kbgrid::plugins {

enum class DegriddingRole { volume, size, coordinates, extent, width, beta };

// What input `position` (1-based, its index in DegriddingForm::inputs plus
// one) means. `axis` is 0, 1 or 2 for a per-axis size or extent, -1 for one
// value shared by all three axes.
struct DegriddingSlot {
  DegriddingRole role;
  const char* name;
  int axis;
};

struct DegriddingForm {
  int input_count;
  const char* count_message;
  const char* cells_name;  // how the messages write the cell count: "N^3", "Nx*Ny*Nz"
  DegriddingSlot inputs[10];
};

extern const DegriddingForm kDegriddingCubeForm;
extern const DegriddingForm kDegriddingBoxForm;

void degridding_entry(const DegriddingForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]);

}  // namespace kbgrid::plugins
