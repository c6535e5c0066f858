#pragma once

// The call sequence shared by both forms of Degridding, the adjoint of
// Regridding without normalisation: a form is only a table of what each input
// position means; everything else is the same.

#include "mex.h"
#include "plugins/form_inputs.h"

namespace kbgrid::plugins {

extern const EntryForm kDegriddingCubeForm;
extern const EntryForm kDegriddingBoxForm;

void degridding_entry(const EntryForm& form, int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]);

}  // namespace kbgrid::plugins
