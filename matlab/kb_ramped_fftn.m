%KB_RAMPED_FFTN  The host's FFT between two separable phase ramps (for centered_[i]fftn).
%
%   F = kb_ramped_fftn(V, pre, post, order, threads)
%
%   Called by centered_ifftn and centered_fftn; use those. With 0-based
%   indices n = (n1, n2, n3) on the first three axes, of sizes Q1, Q2, Q3
%   (further dimensions are independent volumes):
%
%       A(n) = (V(n) * pre{1}(n1)) * (pre{2}(n2) * pre{3}(n3))
%       Y    = fftn of A over the first three axes (the host's own FFT)
%       F(n) = Y(s(n)) * (post{1}(n1) * (post{2}(n2) * post{3}(n3)))
%
%   where order 'same' reads s(n) = n and 'negated' reads s(n) = mod(-n, Q)
%   on every axis (the forward DFT read at -n is the unnormalised inverse DFT).
%
%   Inputs
%     V        full double array (real or complex), any size.
%     pre      1 x 3 cell of factor vectors, rows or columns (full double,
%     post     real or complex), the d-th holding size(V, d) factors.
%     order    'same' or 'negated'.
%     threads  how many threads apply the ramps (truncated; at least 1),
%              at most the CPUs the process may run on: a larger count is
%              lowered to that. The result does not depend on it.
%
%   Output
%     F        complex double, the size of V.
%
%   Memory: the host creates A (as V .* pre{1}) and Y and nothing else of
%   their size is made; the other factors are applied to those two arrays in
%   place, and A is released as soon as Y exists. Peak: one array of V's
%   size besides V and F.
%
%   Errors (the call ends and returns nothing)
%     "Five input arguments required."  another number of inputs
%     "Too many output arguments."      more than one output requested
%     kb_ramped_fftn:notFullDouble   V or a factor vector is not a full double array
%     kb_ramped_fftn:badFactors      pre or post is not a cell of three vectors
%                                    (rows or columns) of the volume's sizes
%     kb_ramped_fftn:badOrder        order is neither 'same' nor 'negated'
%     kb_ramped_fftn:notRealScalar   threads is not a real scalar
%     kb_ramped_fftn:badThreadCount  threads is below 1 or NaN
%     kb_ramped_fftn:internal        the host's product or FFT is not of the
%                                    volume's size, or an unexpected failure;
%                                    the message gives the reason
%   The host's own errors (out of memory in its multiplication or FFT) end
%   the call as they would in the host.
%
%   See also centered_ifftn, centered_fftn.
