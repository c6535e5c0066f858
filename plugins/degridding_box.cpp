// Degridding, box form: a grid size and a k-space extent per axis.
//   samples = Degridding(volume, Nx, Ny, Nz, coordinates, W, beta, sx, sy, sz)
#include "plugins/degridding_entry.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::plugins::degridding_entry(kbgrid::plugins::kDegriddingBoxForm, nlhs, plhs, nrhs, prhs);
}
