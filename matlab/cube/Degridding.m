%DEGRIDDING  Interpolate 3-D non-Cartesian k-space samples from a Cartesian grid (cube form).
%
%   S = Degridding(volume, N, coords, s, W, beta)
%
%   Cube form: one grid size N and one k-space extent s for all three axes.
%   The box form, in a folder of its own (build/octave/box), takes a size and
%   an extent per axis:
%       S = Degridding(volume, Nx, Ny, Nz, coords, W, beta, sx, sy, sz)
%   Whichever folder is on the path decides which form Degridding is. It is
%   the exact adjoint of Regridding with normalise 0, with the same kernel,
%   the same table and the same cut-off at the grid's faces.
%
%   Inputs
%     volume     complex double grid G, N x N x N (read in storage order; a
%                real array counts as imaginary part 0). C volumes one after
%                another (an N x N x N x C array, one per coil) give C
%                columns of samples. The element count must be C*N^3, C >= 1.
%     N          grid size: cells per axis (truncated toward zero).
%     coords     real double 3 x M array, one column [kx; ky; kz] per sample,
%                in the units of s (for example cycles per metre); only the
%                real part of complex coordinates is read. M =
%                floor(numel(coords)/3): only the storage order kx1 ky1 kz1
%                kx2 ... counts; an M x 3 array (the usual layout elsewhere)
%                warns Degridding:coordinateLayout: pass coords.' instead.
%     s          k-space extent: coordinates -s .. +s span the N cells, so a
%                cell is 2s/N wide. The 1-based cell c (each axis) is centred
%                at k = (c - floor(N/2) - 1/2) * 2s/N; k = 0 lies halfway
%                between cells floor(N/2) and floor(N/2) + 1, for odd N too.
%     W          kernel width in grid cells (4 to 8 is usual).
%     beta       Kaiser-Bessel shape parameter; kb_beta(W, N/n) for an image
%                of n voxels padded to the N-cell grid.
%
%   Output
%     S          complex double M x C, column c from volume c:
%                  S(j, c) = sum_cells K(cx - gx_j) K(cy - gy_j) K(cz - gz_j) * G_c(cell)
%                over the cells within W/2 cells of the sample's grid position
%                g_j = k_j*N/(2s) + floor(N/2) + 1/2 on every axis, with
%                K(d) = I0(beta*sqrt(1 - (2d/W)^2)) / W tabulated in 10000 steps,
%                each weight ((K(dy)*K(dx))*K(dz)) rounded on its own and the
%                terms added in storage order (x fastest, then y, then z) from
%                0: the same bits for any thread count. A sample whose position
%                is not finite, or that reaches no cell, gives 0. The result is
%                complex double even for a real or all-zero volume.
%
%   Adjoint. For any grid G and samples d at the same coords,
%       d' * Degridding(G, N, coords, s, W, beta)
%           == Regridding(d, N, coords, s, W, beta, 0)(:)' * G(:)
%   to rounding (about 1e-15 relative): both use the same weights.
%
%   Forward model (the adjoint of help Regridding's chain). With v the
%   roll-off that Unapod divides by, v = unapod_scale(N, W, beta) ./
%   Unapod(ones(N, N, N), N, N, N, W, beta), and an image f of n voxels
%   zero-padded into the middle of the N-cell grid,
%       Degridding(centered_fftn(pad(f ./ v)), N, coords, s, W, beta)
%           ~= sum_x f(x) exp(-2*pi*i * k_j . x)
%   at the voxel positions of the padded grid (voxel m, 1-based, each axis,
%   at x = (m - (N+1)/2) / (2s), as in help Regridding), to
%   about 8e-4 (W = 4) or 3.5e-4 (W = 6, 8) relative error for a 2x
%   oversampled grid and samples inside the face margin (help Regridding).
%   kb_cg builds this operator.
%
%   Errors (the call ends and returns nothing)
%     "Six input arguments required."   another number of inputs
%     "Too many output arguments."      more than one output requested
%     Degridding:notFullDouble    volume or coords is not a full double array
%     Degridding:notRealScalar    N, s, W or beta is not a real scalar
%     Degridding:badGridSize      N outside 0 .. 2147483647 after truncation
%     Degridding:gridTooLarge     N^3 cells cannot be addressed in memory
%     Degridding:tooFewElements   volume holds fewer than N^3 elements
%     Degridding:notWholeVolumes  its element count is not a multiple of N^3
%                                 (N = 0 takes an empty volume only)
%     Degridding:outOfMemory      no memory for the output or the scratch
%     Degridding:tooManySamples   more than 4294967295 samples
%   Warnings (the call goes on and its result is the same; turn one off
%   with warning('off', id))
%     MATLAB:MEX:EXAMPLES:MXISFINITE:empty  volume is empty ("Input argument
%                               is empty"; N = 0 gives M x 1 zeros)
%     Degridding:coordinateLayout  coords is 2-D with 3 columns and not 3 rows
%                               (M x 3): read as 3 x M, the positions are wrong
%     Degridding:emptyKernel    W <= 0, NaN or Inf: every sample is zero
%     Degridding:noSampleOnGrid there are samples and none reaches a cell
%                               (coordinates in other units than the extents)
%     Degridding:nearFace       more than 1 % of the samples lie within W/2
%                               cells of a face or beyond it and lose weight
%
%   Example
%     k = 0.9 * (rand(3, 5000) - 0.5);  b = kb_beta(4, 2);
%     G = complex(randn(64, 64, 64), randn(64, 64, 64));
%     S = Degridding(G, 64, k, 0.5, 4, b);                 % 5000 x 1
%     d = complex(randn(5000, 1), randn(5000, 1));
%     (d' * S) / (reshape(Regridding(d, 64, k, 0.5, 4, b, 0), [], 1)' * G(:))   % 1 to rounding
%
%   See also Regridding, centered_fftn, Unapod, kb_cg, kb_density.
