%REGRIDDING  Spread 3-D non-Cartesian k-space samples onto a Cartesian grid (box form).
%
%   G = Regridding(samples, Nx, Ny, Nz, coords, W, beta, normalise, sx, sy, sz)
%
%   Box form: a grid size and a k-space extent per axis (the extents come
%   last, after the flag). This form lives in the box folder
%   (build/octave/box; build/matlab/box for MATLAB). The cube form, in the
%   cube folder (build/octave/cube), takes one size and one extent for all
%   axes:
%       G = Regridding(samples, N, coords, s, W, beta, normalise)
%   Whichever folder is on the path decides which form Regridding is; put
%   only one of them on the path. Calling one form with the other's inputs
%   gives the count message below. With equal sizes and extents the two
%   forms return identical grids.
%
%   Inputs
%     samples    complex double array of sample values d_j (a real array
%                counts as imaginary part 0); the first M are used,
%                M = floor(numel(coords)/3). For a reconstruction multiply the
%                measured values by their density-compensation weights first.
%                One coil at a time: for M x C data of C coils call
%                Regridding once per column, samples(:, c); more elements
%                than M warn Regridding:extraSamples.
%     Nx, Ny, Nz grid sizes: cells along x, y, z (truncated toward zero).
%     coords     real double 3 x M array, one column [kx; ky; kz] per sample,
%                in the units of the extents (for example cycles per metre).
%                The values are read in storage order kx1 ky1 kz1 kx2 ...,
%                which is the 3 x M layout; an M x 3 array (the usual layout
%                elsewhere) warns Regridding:coordinateLayout: pass coords.'
%                instead.
%     W          kernel width in grid cells (4 to 8 is usual); W <= 0, NaN or
%                Inf reaches no cell (warning Regridding:emptyKernel).
%     beta       Kaiser-Bessel shape parameter; kb_beta(W, Nx/nx) for an
%                image of nx voxels cropped from the Nx-cell axis (kb_grid
%                gives the sizes, extents and beta together).
%     normalise  0: plain sums of kernel-weighted samples; use 0 for a
%                reconstruction (the scale below assumes it). Non-zero: every
%                cell that received weight is divided by its kernel-weight
%                sum (a local weighted mean). Only the low 8 bits of the
%                integer part count: 1, 2.5, -1, 257 switch it on; 0, 0.9,
%                256, NaN leave it off.
%     sx, sy, sz k-space extents: on the x axis the coordinates -sx .. +sx
%                span the Nx cells, so a cell is 2sx/Nx wide (likewise y, z).
%                The 1-based cell c of an axis of Q cells and extent s is
%                centred at k = (c - floor(Q/2) - 1/2) * 2s/Q; k = 0 lies
%                halfway between cells floor(Q/2) and floor(Q/2) + 1, for odd
%                Q too.
%
%   Output
%     G          complex double Nx x Ny x Nz grid, cell (ix, iy, iz) at the k
%                above; G(c) = sum_j d_j K(cx - gx_j) K(cy - gy_j) K(cz - gz_j)
%                over the cells within W/2 cells of the sample's grid position
%                g_j = k_j*Q/(2s) + floor(Q/2) + 1/2 on every axis, with
%                K(d) = I0(beta*sqrt(1 - (2d/W)^2)) / W tabulated in 10000 steps.
%
%   From grid to image (the caller forms the inverse FFT; use centered_ifftn):
%     img = Unapod(centered_ifftn(G), Nx, Ny, Nz, W, beta) / unapod_scale(Nx, Ny, Nz, W, beta);
%   Voxel n (1-based) of an axis of Q cells and extent s lies at
%   x = (n - (Q+1)/2) / (2s), in the units reciprocal to k: voxels of 1/(2s),
%   centred on x = 0, the positions at which Unapod divides out the
%   roll-off. Crop the central voxels of each axis. In this scale
%   img(x) = sum_j d_j exp(2*pi*i * k_j . x), the direct Fourier sum, up to
%   a relative error (grid 2x the cropped image, beta = kb_beta(W, 2),
%   samples inside the face margin) of about 8e-4 at W = 4 and 3.5e-4 at
%   W = 6 or 8. fftshift(ifftn(ifftshift(G))) instead samples the image half
%   a voxel away from where Unapod corrects it (relative error about 1).
%
%   Face margin. The kernel is cut off at the grid's faces (nothing wraps
%   around): a sample within W/2 cells of a face loses part of its weight,
%   and data that fill the box out to +-s cost about 0.1 relative error.
%   No weight is lost while |k| <= s*(Q + 1 - W)/Q on an axis of even Q
%   cells (for odd Q, -s*(Q - W)/Q <= k <= s*(Q + 2 - W)/Q).
%   kb_grid([nx ny nz], coords, W, alpha) returns the sizes, extents and
%   beta that keep the data inside, for an image of nx x ny x nz voxels;
%   the voxel size is 1/(2s) on each axis whatever Q is, so it says exactly
%   what voxel sizes and crop result. More than 1 % of the samples cut at a
%   face warn Regridding:nearFace, with their count.
%
%   Errors (the call ends and returns nothing)
%     "Eleven input arguments required." another number of inputs
%     "Too many output arguments."       more than one output requested
%     Regridding:notFullDouble  samples or coords is not a full double array
%     Regridding:notRealScalar  a size, an extent, W, beta or normalise is not a real scalar
%     Regridding:badGridSize    Nx, Ny or Nz outside 0 .. 2147483647 after truncation
%     Regridding:gridTooLarge   Nx*Ny*Nz cells cannot be addressed in memory
%     Regridding:tooFewSamples  fewer samples than floor(numel(coords)/3)
%     Regridding:outOfMemory    no memory for the grid or the gridding scratch
%   Warnings (the call goes on and its result is the same; turn one off
%   with warning('off', id))
%     MATLAB:MEX:EXAMPLES:MXISFINITE:empty  samples is empty ("Input argument
%                               is empty"; all-zero grid when coords is too)
%     Regridding:coordinateLayout  coords is 2-D with 3 columns and not 3 rows
%                               (M x 3): read as 3 x M, the positions are wrong
%     Regridding:extraSamples   samples holds more elements than coords has
%                               x, y, z triples (several coils, an M x M array);
%                               both counts are given, the extra ones ignored
%     Regridding:emptyKernel    W <= 0, NaN or Inf: nothing is gridded
%     Regridding:noSampleOnGrid there are samples and none reaches a cell
%                               (coordinates in other units than the extents)
%     Regridding:nearFace       more than 1 % of the samples lie within W/2
%                               cells of a face or beyond it and lose weight
%   Samples at non-finite or far-outside positions contribute nothing.
%
%   Example
%     k = 0.9 * (rand(3, 5000) - 0.5);  d = complex(randn(5000, 1));  b = kb_beta(4, 2);
%     g = Regridding(d, 64, 64, 48, k, 4, b, 0, 0.5, 0.5, 0.5);
%     img = Unapod(centered_ifftn(g), 64, 64, 48, 4, b) / unapod_scale(64, 64, 48, 4, b);
%
%   See also Unapod, centered_ifftn, unapod_scale, kb_beta, kb_grid.
