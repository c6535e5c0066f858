#pragma once

// The call sequence shared by both forms of Regridding. A form is only a table
// of what each input position means; everything else is the same.

#include "mex.h"
#include "plugins/form_inputs.h"

namespace kbgrid::plugins {

extern const EntryForm kCubeForm;
extern const EntryForm kBoxForm;

void regridding_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]);

}  // namespace kbgrid::plugins
