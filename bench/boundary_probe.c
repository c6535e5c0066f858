/* Measures what crossing the host boundary costs, and nothing else: takes an
 * array, asks for its data the way a plug-in does, and returns a new all-zero
 * double array of the size and complexity asked for.
 *   out = boundary_probe(in, numel_out, complex_out)
 * bench_plugins.m builds it for separate planes and for interleaved complex
 * data (mkoctfile -R2018a) and times both, and the first also with real data
 * of the same byte count, which crosses without conversion.               */
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs != 3) mexErrMsgTxt("Three input arguments required.");
  const size_t n = (size_t)mxGetScalar(prhs[1]);
  const int complex_out = mxGetScalar(prhs[2]) != 0.0;
  volatile double touch = 0.0;
#if MX_HAS_INTERLEAVED_COMPLEX
  if (mxIsComplex(prhs[0])) {
    const mxComplexDouble* in = mxGetComplexDoubles(prhs[0]);
    if (in) touch = in[0].real + in[0].imag;
  }
  if (complex_out && n > 0) {
    /* As the plug-ins do: Octave 7 allocates interleaved complex arrays
       with room for half their values. */
    mxComplexDouble* data = (mxComplexDouble*)mxCalloc(n, sizeof(mxComplexDouble));
    mxArray* out = mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxCOMPLEX);
    mwSize dims[2];
    dims[0] = n;
    dims[1] = 1;
    mxFree(mxGetComplexDoubles(out));
    mxSetComplexDoubles(out, data);
    mxSetDimensions(out, dims, 2);
    plhs[0] = out;
    return;
  }
#else
  const double* re = mxGetPr(prhs[0]);
  const double* im = mxIsComplex(prhs[0]) ? mxGetPi(prhs[0]) : NULL;
  if (re && mxGetNumberOfElements(prhs[0]) > 0) touch = re[0] + (im ? im[0] : 0.0);
#endif
  (void)touch;
  plhs[0] = mxCreateDoubleMatrix(n, 1, complex_out ? mxCOMPLEX : mxREAL);
}
