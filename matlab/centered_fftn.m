function g = centered_fftn(f, varargin)
%CENTERED_FFTN  Half-sample-centred 3-D forward DFT: the exact adjoint of centered_ifftn.
%
%   G = centered_fftn(F)
%
%   F is an image volume on the voxel positions that centered_ifftn and
%   Unapod use (any size, odd or even, per axis). G has the same size and
%   lies on Regridding's grid cells. Along each of the first three axes,
%   with Q = size(F, axis), h = floor(Q/2) and 0-based indices n (voxel) and
%   c (cell):
%
%       G(c) = sum_n  F(n) * exp(-2*pi*i * (c - h + 1/2) * (n - (Q-1)/2) / Q)
%
%   Axes of length 1 are left as they are; further dimensions are independent
%   volumes.
%
%   Where the values lie: as in help centered_ifftn. Voxel n (0-based) is at
%   x = (n - (Q-1)/2) * dx, centred on x = 0; cell c holds
%   k = (c - h + 1/2) * 2s/Q, with k = 0 halfway between cells h - 1 and h,
%   where Regridding puts it, for odd Q as well as even Q.
%
%   Scale. The sum is not normalised (no 1/Q per axis, like fftn and like
%   centered_ifftn), so that it is the exact adjoint of centered_ifftn: for
%   any F and H of one size, with E = centered_fftn(F) and D = centered_ifftn(H),
%
%       sum(conj(E(:)) .* H(:)) == sum(conj(F(:)) .* D(:))   to rounding,
%
%   and centered_ifftn(centered_fftn(F)) == numel(F) * F (per volume of a
%   stack: the product of the first three sizes). A forward model of the
%   acquisition is then: correct the image for the kernel's roll-off, pad it
%   onto the oversampled grid, apply centered_fftn and interpolate the grid
%   at the sample positions with the same kernel.
%
%   Computed by the host's FFT between two phase ramps: G is
%   post .* fftn(F .* pre), the ramps being the complex conjugates of
%   centered_ifftn's (kb_ramped_fftn does this). The ramp phases are reduced
%   exactly in integer arithmetic, so the result matches the direct sum to
%   rounding (about 1e-15 relative) for any size. The ramps are applied in
%   place to the arrays that the FFT needs anyway, on as many threads as the
%   host's FFT uses (Octave: fftw('threads'); MATLAB: maxNumCompThreads),
%   at most the CPUs the process may run on (Octave: nproc('current')). A
%   host FFT set to more threads than that (OMP_NUM_THREADS=999 at Octave's
%   start-up) is lowered to the CPU count for the call and set back
%   afterwards. The results do not depend on the count. Memory: one
%   volume-sized array besides F and G.
%   Input of any numeric or logical class: single takes a plain path of one
%   FFT per axis and stays single; every other class (integers, logical,
%   sparse) is converted to full double first, so the result is a full
%   complex double array.
%   Errors: kbgrid:centered_fftn:inputCount (not one input),
%   kbgrid:centered_fftn:notNumeric (cell, struct, char, function handle).
%
%   Example (the adjoint pair on a 64 x 48 x 40 volume):
%       F = complex(randn(64, 48, 40), randn(64, 48, 40));
%       H = complex(randn(64, 48, 40), randn(64, 48, 40));
%       E = centered_fftn(F);  D = centered_ifftn(H);
%       abs(sum(conj(E(:)) .* H(:)) - sum(conj(F(:)) .* D(:))) / (norm(E(:)) * norm(H(:)))
%
%   See also centered_ifftn, Regridding, Unapod, unapod_scale.

if nargin ~= 1
  helper_error('centered_fftn', 'inputCount', 'one input (the image volume) required');
end
g = centered_dft('centered_fftn', f, 'forward');
end
