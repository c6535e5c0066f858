%DEGRIDDING  Interpolate 3-D non-Cartesian k-space samples from a Cartesian grid (box form).
%
%   S = Degridding(volume, Nx, Ny, Nz, coords, W, beta, sx, sy, sz)
%
%   Box form: a grid size and a k-space extent per axis (the extents come
%   last). The cube form, in a folder of its own (build/octave/cube), takes
%   one size and one extent for all axes:
%       S = Degridding(volume, N, coords, s, W, beta)
%   Whichever folder is on the path decides which form Degridding is. With
%   equal sizes and extents the two forms return identical samples. It is
%   the exact adjoint of Regridding with normalise 0, with the same kernel,
%   the same table and the same cut-off at the grid's faces.
%
%   Inputs
%     volume     complex double grid G, Nx x Ny x Nz (read in storage order;
%                a real array counts as imaginary part 0). C volumes one
%                after another (an Nx x Ny x Nz x C array, one per coil) give
%                C columns of samples. The element count must be
%                C*Nx*Ny*Nz, C >= 1.
%     Nx, Ny, Nz grid sizes: cells along x, y, z (truncated toward zero).
%     coords     real double 3 x M array, one column [kx; ky; kz] per sample,
%                in the units of the extents (for example cycles per metre);
%                only the real part of complex coordinates is read. M =
%                floor(numel(coords)/3): only the storage order kx1 ky1 kz1
%                kx2 ... counts; an M x 3 array (the usual layout elsewhere)
%                warns Degridding:coordinateLayout: pass coords.' instead.
%     W          kernel width in grid cells (4 to 8 is usual).
%     beta       Kaiser-Bessel shape parameter; kb_beta(W, Nx/nx) for an
%                image of nx voxels padded to the Nx-cell axis.
%     sx, sy, sz k-space extents: on the x axis the coordinates -sx .. +sx
%                span the Nx cells, so a cell is 2sx/Nx wide (likewise y, z).
%                The 1-based cell c of an axis of Q cells and extent s is
%                centred at k = (c - floor(Q/2) - 1/2) * 2s/Q; k = 0 lies
%                halfway between cells floor(Q/2) and floor(Q/2) + 1, for odd
%                Q too.
%
%   Output
%     S          complex double M x C, column c from volume c:
%                  S(j, c) = sum_cells K(cx - gx_j) K(cy - gy_j) K(cz - gz_j) * G_c(cell)
%                over the cells within W/2 cells of the sample's grid position
%                g_j = k_j*Q/(2s) + floor(Q/2) + 1/2 on every axis, with
%                K(d) = I0(beta*sqrt(1 - (2d/W)^2)) / W tabulated in 10000 steps,
%                each weight ((K(dy)*K(dx))*K(dz)) rounded on its own and the
%                terms added in storage order (x fastest, then y, then z) from
%                0: the same bits for any thread count. A sample whose position
%                is not finite, or that reaches no cell, gives 0. The result is
%                complex double even for a real or all-zero volume.
%
%   Adjoint. For any grid G and samples d at the same coords,
%       d' * Degridding(G, Nx, Ny, Nz, coords, W, beta, sx, sy, sz)
%           == Regridding(d, Nx, Ny, Nz, coords, W, beta, 0, sx, sy, sz)(:)' * G(:)
%   to rounding (about 1e-15 relative): both use the same weights.
%
%   Forward model (the adjoint of help Regridding's chain). With v the
%   roll-off that Unapod divides by, v = unapod_scale(Nx, Ny, Nz, W, beta) ./
%   Unapod(ones(Nx, Ny, Nz), Nx, Ny, Nz, W, beta), and an image f zero-padded
%   into the middle of the grid,
%       Degridding(centered_fftn(pad(f ./ v)), Nx, Ny, Nz, coords, W, beta, sx, sy, sz)
%           ~= sum_x f(x) exp(-2*pi*i * k_j . x)
%   at the voxel positions of the padded grid (voxel m, 1-based, of an axis
%   of Q cells and extent s at x = (m - (Q+1)/2) / (2s), as in help
%   Regridding), to about 8e-4 (W = 4) or 3.5e-4 (W = 6, 8) relative error
%   for a 2x oversampled grid and samples inside the face margin (help
%   Regridding). kb_cg builds this operator.
%
%   Errors (the call ends and returns nothing)
%     "Ten input arguments required."   another number of inputs
%     "Too many output arguments."      more than one output requested
%     Degridding:notFullDouble    volume or coords is not a full double array
%     Degridding:notRealScalar    a size, an extent, W or beta is not a real scalar
%     Degridding:badGridSize      Nx, Ny or Nz outside 0 .. 2147483647 after truncation
%     Degridding:gridTooLarge     Nx*Ny*Nz cells cannot be addressed in memory
%     Degridding:tooFewElements   volume holds fewer than Nx*Ny*Nz elements
%     Degridding:notWholeVolumes  its element count is not a multiple of Nx*Ny*Nz
%                                 (a size 0 takes an empty volume only)
%     Degridding:outOfMemory      no memory for the output or the scratch
%     Degridding:tooManySamples   more than 4294967295 samples
%   Warnings (the call goes on and its result is the same; turn one off
%   with warning('off', id))
%     MATLAB:MEX:EXAMPLES:MXISFINITE:empty  volume is empty ("Input argument
%                               is empty"; a size 0 gives M x 1 zeros)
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
%     G = complex(randn(64, 64, 48), randn(64, 64, 48));
%     S = Degridding(G, 64, 64, 48, k, 4, b, 0.5, 0.5, 0.5);   % 5000 x 1
%     d = complex(randn(5000, 1), randn(5000, 1));
%     g = Regridding(d, 64, 64, 48, k, 4, b, 0, 0.5, 0.5, 0.5);
%     (d' * S) / (g(:)' * G(:))                                 % 1 to rounding
%
%   See also Regridding, centered_fftn, Unapod, kb_cg, kb_density.
