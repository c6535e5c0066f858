// Regridding, box form: a grid size and a k-space extent per axis.
//   volume = Regridding(samples, Nx, Ny, Nz, coordinates, W, beta, normalise, sx, sy, sz)
#include "plugins/gridding_entry.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::plugins::regridding_entry(kbgrid::plugins::kBoxForm, nlhs, plhs, nrhs, prhs);
}
