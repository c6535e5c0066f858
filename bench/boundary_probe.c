/* Measures what crossing the host boundary costs, and nothing else: takes an
 * array, asks for its data the way a plug-in does, and returns a new all-zero
 * double array of the size and complexity asked for.
 *   out = boundary_probe(in, numel_out, complex_out)
 * bench_plugins.m times it with complex data (which the separate-planes API
 * splits on the way in and joins on the way out) and with real data of the
 * same byte count (which crosses without conversion): the difference is what
 * reading and writing interleaved complex data directly could save.        */
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs != 3) mexErrMsgTxt("Three input arguments required.");
  volatile double touch = 0.0;
  const double* re = mxGetPr(prhs[0]);
  const double* im = mxIsComplex(prhs[0]) ? mxGetPi(prhs[0]) : NULL;
  if (re && mxGetNumberOfElements(prhs[0]) > 0) touch = re[0] + (im ? im[0] : 0.0);
  (void)touch;
  mwSize dims[2];
  dims[0] = (mwSize)mxGetScalar(prhs[1]);
  dims[1] = 1;
  plhs[0] = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS,
                                 mxGetScalar(prhs[2]) != 0.0 ? mxCOMPLEX : mxREAL);
}
