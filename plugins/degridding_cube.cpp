// Degridding, cube form: one grid size and one k-space extent for all axes.
//   samples = Degridding(volume, N, coordinates, s, W, beta)
#include "plugins/degridding_entry.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  kbgrid::plugins::degridding_entry(kbgrid::plugins::kDegriddingCubeForm, nlhs, plhs, nrhs, prhs);
}
