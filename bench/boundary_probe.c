/* Measures what crossing the host boundary costs with complex data, and
 * nothing else: takes a complex array, asks for its data the way a plug-in
 * does, and returns a new all-zero complex array of the size asked for.
 * bench_plugins.m builds it twice, once with the separate-planes API and once
 * with the interleaved-complex one (mkoctfile -R2018a, which defines
 * MX_HAS_INTERLEAVED_COMPLEX and marks the plug-in for Octave's loader), and
 * times both.
 *   out = boundary_probe(in, numel_out)                                    */
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs != 2) mexErrMsgTxt("Two input arguments required.");
  volatile double touch = 0.0;
#if MX_HAS_INTERLEAVED_COMPLEX
  const mxComplexDouble* in = mxGetComplexDoubles(prhs[0]);
  if (in) touch = in[0].real + in[0].imag;
#else
  const double* re = mxGetPr(prhs[0]);
  const double* im = mxGetPi(prhs[0]);
  if (re && im) touch = re[0] + im[0];
#endif
  (void)touch;
  mwSize dims[1];
  dims[0] = (mwSize)mxGetScalar(prhs[1]);
  plhs[0] = mxCreateNumericArray(1, dims, mxDOUBLE_CLASS, mxCOMPLEX);
}
