function f = centered_ifftn(g, varargin)
%CENTERED_IFFTN  Half-sample-centred 3-D inverse DFT that pairs Regridding with Unapod.
%
%   F = centered_ifftn(G)
%
%   G is a gridded k-space volume as Regridding returns it (any size, odd or
%   even, per axis). F has the same size. Along each of the first three axes,
%   with Q = size(G, axis), h = floor(Q/2) and 0-based indices c (cell) and
%   n (voxel):
%
%       F(n) = sum_c  G(c) * exp(2*pi*i * (c - h + 1/2) * (n - (Q-1)/2) / Q)
%
%   Axes of length 1 are left as they are; further dimensions are independent
%   volumes.
%
%   Where the samples lie. Regridding puts k-space coordinate k on an axis of
%   Q cells and extent s at the 1-based grid position k*Q/(2s) + h + 1/2, so
%   0-based cell c holds k = (c - h + 1/2) * 2s/Q: k = 0 lies halfway between
%   two cells (0-based h - 1, h), for odd Q as well as even Q.
%   The output voxel n (0-based) lies at
%
%       x = (n - (Q-1)/2) * dx,      dx = 1/(2s)
%
%   in the units reciprocal to k (k in cycles per metre gives x in metres):
%   the voxels are centred on x = 0, which falls between the two middle
%   voxels for even Q and on the middle voxel for odd Q. These are exactly
%   the positions (n + 1/2)/Q - 1/2 (as a fraction of the field of view Q*dx)
%   at which Unapod evaluates the kernel's roll-off, so Unapod divides each
%   voxel by the roll-off at its own position. The usual
%   fftshift(ifftn(ifftshift(G))) samples the image half a voxel away from
%   those positions and leaves the result lopsided and phase-ramped (relative
%   error about 1 against the direct sum below).
%
%   Scale. The sum is not normalised: unlike ifftn there is no 1/Q factor
%   per axis (F is numel(G) times an ifftn-style normalised transform).
%   With that, for samples d_j at k_j,
%
%       Unapod(centered_ifftn(Regridding(d, ...normalise 0)), ...)
%           ~= m * sum_j d_j exp(2*pi*i * k_j . x)
%
%   with m = unapod_scale(Nx, Ny, Nz, W, beta), the largest roll-off product
%   that Unapod multiplies by. See help Regridding for the accuracy and the
%   face margin the samples need.
%
%   Computed by the host's FFT between two phase ramps: F(n) is the
%   forward DFT of G .* pre read at -n, times post (kb_ramped_fftn does
%   this). The ramp phases are reduced exactly in integer arithmetic, so the
%   result matches the direct sum to rounding (about 1e-15 relative) for any
%   size. The ramps are applied in place to the arrays that the FFT needs
%   anyway, on as many threads as the host's FFT uses (Octave:
%   fftw('threads'); MATLAB: maxNumCompThreads), at most the CPUs the
%   process may run on (Octave: nproc('current')). A host FFT set to more
%   threads than that (OMP_NUM_THREADS=999 at Octave's start-up) is
%   lowered to the CPU count for the call and set back afterwards. The
%   results do not depend on the count. Memory: one volume-sized array
%   besides G and F.
%   Input of any numeric or logical class: single takes a plain path of one
%   inverse FFT per axis and stays single; every other class (integers,
%   logical, sparse) is converted to full double first, so the result is a
%   full complex double array.
%   Errors: kbgrid:centered_ifftn:inputCount (not one input),
%   kbgrid:centered_ifftn:notNumeric (cell, struct, char, function handle).
%
%   The exact adjoint is centered_fftn: for any G and H of one size, with
%   F = centered_ifftn(G) and E = centered_fftn(H),
%       sum(conj(F(:)) .* H(:)) == sum(conj(G(:)) .* E(:))   to rounding.
%
%   Example (cube grid of Q = 128 cells, W = 4, oversampling 2):
%       b = kb_beta(4, 2);  g = Regridding(d, 128, k, 0.5, 4, b, 0);
%       img = Unapod(centered_ifftn(g), 128, 128, 128, 4, b) / unapod_scale(128, 128, 128, 4, b);
%
%   See also centered_fftn, Regridding, Unapod, unapod_scale, kb_beta.

if nargin ~= 1
  helper_error('centered_ifftn', 'inputCount', 'one input (the gridded volume) required');
end
f = centered_dft('centered_ifftn', g, 'inverse');
end
