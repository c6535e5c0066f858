// Regridding, cube form: one grid size and one k-space extent for all axes.
//   volume = Regridding(samples, N, coordinates, s, W, beta, normalise)
#include "plugins/gridding_entry.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::plugins::regridding_entry(kbgrid::plugins::kCubeForm, nlhs, plhs, nrhs, prhs);
}
