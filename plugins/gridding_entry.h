#pragma once

// The call sequence shared by both forms of Regridding. A form is only a table
// of what each input position means; everything else is the same.

#include "mex.h"

namespace kbgrid::plugins {

enum class Role { samples, size, coordinates, extent, width, beta, flag };

// What input `position` (1-based, its index in GriddingForm::inputs plus one)
// means. `axis` is 0, 1 or 2 for a per-axis size or extent, -1 for one value
// shared by all three axes.
struct InputSlot {
  Role role;
  const char* name;
  int axis;
};

struct GriddingForm {
  int input_count;
  const char* count_message;
  InputSlot inputs[11];
};

extern const GriddingForm kCubeForm;
extern const GriddingForm kBoxForm;

void regridding_entry(const GriddingForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]);

}  // namespace kbgrid::plugins
