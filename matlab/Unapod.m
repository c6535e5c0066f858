%UNAPOD  Divide an inverse-transformed gridded volume by the Kaiser-Bessel roll-off.
%
%   F = Unapod(image, Nx, Ny, Nz, W, beta)
%
%   One form, for the cube and the box form of Regridding alike; each
%   folder (build/octave/cube, build/octave/box) holds a copy.
%
%   Inputs
%     image      complex double Nx x Ny x Nz volume (read in storage order,
%                at least Nx*Ny*Nz elements; a real array counts as imaginary
%                part 0), normally centered_ifftn of a grid from Regridding,
%                before any crop. Unapod corrects one volume per call: for a
%                stack of C volumes (Nx x Ny x Nz x C, one per coil) call it
%                once per volume, Unapod(img(:, :, :, c), ...); the whole
%                stack warns Unapod:extraElements and only its first volume
%                is read.
%     Nx, Ny, Nz sizes of the volume (truncated toward zero): the grid's
%                sizes, not the image size you crop to. An image with more
%                than Nx*Ny*Nz elements warns Unapod:extraElements (only the
%                first Nx*Ny*Nz would be read).
%     W, beta    the kernel width (grid cells) and shape that Regridding used.
%
%   Output
%     F          complex double Nx x Ny x Nz: every voxel divided by its
%                roll-off v = px(i)*py(j)*pz(k), then the whole volume
%                multiplied by m = max |v| = unapod_scale(Nx, Ny, Nz, W, beta).
%                Per axis of Q voxels the profile is evaluated at
%                x = (i + 1/2)/Q - 1/2 (i = 0..Q-1, fraction of the field of
%                view):
%                  p(x) = sinh(sqrt(beta^2 - pi^2 W^2 x^2)) / sqrt(beta^2 - pi^2 W^2 x^2)
%                (with sin where the root's argument is negative): the exact
%                continuous Fourier transform of Regridding's kernel.
%
%   Conventions. Those positions are the voxel centres of a volume centred on
%   x = 0, between the two middle voxels for even Q. centered_ifftn samples
%   the image at exactly those positions; fftshift(ifftn(ifftshift(G))) does
%   not (it is half a voxel off, and the correction then leaves the image
%   lopsided). With centered_ifftn (unnormalised) and Regridding's normalise
%   flag 0, F / m is the direct Fourier sum sum_j d_j exp(2*pi*i * k_j . x)
%   at each voxel to about 8e-4 (W = 4) or 3.5e-4 (W = 6, 8) relative error
%   for a 2x oversampled grid and samples inside the face margin (see help
%   Regridding); crop the central voxels afterwards.
%
%   Errors (the call ends and returns nothing)
%     "Six input arguments required."  another number of inputs
%     "Too many output arguments."     more than one output requested
%     Unapod:notFullDouble   image is not a full double array
%     Unapod:notRealScalar   a size, W or beta is not a real scalar
%     Unapod:badGridSize     a size outside 0 .. 2147483647 after truncation
%     Unapod:gridTooLarge    Nx*Ny*Nz cells cannot be addressed in memory
%     Unapod:tooFewElements  image holds fewer than Nx*Ny*Nz elements
%     Unapod:outOfMemory     no memory for the output or the profiles
%     Unapod:internal        the roll-off correction refused what the
%                            plug-in passed it, or failed unexpectedly: a
%                            fault of the plug-in; the message gives the reason
%   Warnings (the call goes on and its result is the same; turn one off
%   with warning('off', id))
%     MATLAB:MEX:EXAMPLES:MXISFINITE:empty  image is empty ("Input argument is
%                            empty"; then a size should be 0)
%     Unapod:extraElements   image holds more than Nx*Ny*Nz elements (the
%                            image size given in place of the grid size, or
%                            a stack of volumes: Unapod corrects one);
%                            both counts are given
%   beta = 0 makes the profile 0/0 at a voxel on x = 0 (odd sizes): NaN.
%
%   Example
%     b = kb_beta(4, 2);  g = Regridding(d, 128, k, 0.5, 4, b, 0);
%     img = Unapod(centered_ifftn(g), 128, 128, 128, 4, b) / unapod_scale(128, 4, b);
%     img = img(33:96, 33:96, 33:96);
%
%   See also Regridding, centered_ifftn, unapod_scale, kb_beta.
