function result = demo_reconstruction(png_file, n, W)
%DEMO_RECONSTRUCTION  Gridding reconstruction of a 3-D phantom from radial k-space data.
%
%   result = demo_reconstruction(png_file, n, W)
%
%   A 3-D Shepp-Logan-like phantom of ellipsoids (the ten of the modified
%   3-D Shepp-Logan) is sampled on a 3-D radial trajectory. Its k-space is
%   the closed-form Fourier transform of the ellipsoids, so no gridding goes
%   into making the data. The data, weighted by the analytic density
%   compensation of the trajectory, are reconstructed with
%       Regridding -> centered_ifftn -> Unapod -> crop
%   on a 2x oversampled grid. The demo prints the time of each step, the
%   line "nrmse <value>" of the reconstruction against the true phantom,
%   and the relative error against the direct Fourier sum of the same
%   weighted data at a few hundred voxels (that isolates the gridding error
%   and checks the centring and scale conventions). It writes a PNG of three
%   orthogonal slices: truth (top row), reconstruction, difference, each
%   panel titled, each row with its grey scale (labelled_mosaic: drawn and
%   written with imwrite, no graphics toolkit or display needed).
%
%   png_file  where to write the PNG (default 'demo_reconstruction.png')
%   n         image size per axis (default 64); the grid has 2n cells
%   W         kernel width in grid cells (default 4)
%
%   Needs one plug-in folder on the path (cube form), e.g.
%       addpath('build/octave/cube'); demo_reconstruction
%
%   The phantom lies in the unit cube [-1/2, 1/2]^3 and k is in cycles per
%   unit length. The spokes reach kmax = n/2, as a scan for n voxels across
%   the unit field of view would. kb_grid chooses the grid (oversampling 2),
%   the extent s and beta from the trajectory so that every sample stays
%   W/2 cells inside the grid's faces (help Regridding, "Face margin"); the
%   image then has n voxels of 1/(2s), slightly smaller than 1/n, and the
%   truth is computed at those voxels.

if nargin < 1 || isempty(png_file)
  png_file = 'demo_reconstruction.png';
end
if nargin < 2 || isempty(n)
  n = 64;
end
if nargin < 3 || isempty(W)
  W = 4;
end
if exist('Regridding', 'file') ~= 3 || exist('Unapod', 'file') ~= 3
  error('demo_reconstruction: put the cube plug-in folder on the path (addpath build/octave/cube).');
end

kmax = n / 2;                   % resolution 1/n over the unit field of view
dr = 0.5;                       % radial step: twice the Nyquist rate along a spoke
spokes = round(4 * pi * kmax^2);  % about one spoke per unit area at kmax
ellipsoids = shepp_logan_3d();

t0 = tic;
[k, dcf] = radial_trajectory(spokes, kmax, dr);
d = dcf .* phantom_kspace(ellipsoids, k);
t_data = toc(t0);

p = kb_grid(n, k, W, 2);        % grid, extent and beta with every sample inside
q = p.N;
s = p.s;
beta = p.beta;

t0 = tic;
g = Regridding(d, q, k, s, W, beta, 0);
t_grid = toc(t0);
t0 = tic;
img = centered_ifftn(g);
t_fft = toc(t0);
t0 = tic;
img = Unapod(img, q, q, q, W, beta);
t_unapod = toc(t0);
idx = p.crop{1};
img = img(p.crop{:}) / unapod_scale(q, W, beta);
t_recon = t_grid + t_fft + t_unapod;

% Voxel centres of the crop, the positions the chain samples.
x = (idx - (q + 1) / 2) / (2 * s);
t0 = tic;
truth = phantom_image(ellipsoids, x, 4);
nrmse = norm(img(:) - truth(:)) / norm(truth(:));
centres = phantom_image(ellipsoids, x, 1);
nrmse_centres = norm(img(:) - centres(:)) / norm(centres(:));
t_truth = toc(t0);

% Direct Fourier sum of the same weighted data at the 7^3 voxels where 7
% random x, y and z positions cross. The exponential factors per axis, so the
% sum is a matrix product: exact, and fast enough for all the samples.
t0 = tic;
rand('seed', 11);
pick = cell(1, 3);
E = cell(1, 3);
for a = 1:3
  pick{a} = sort(randperm(n, 7));
  E{a} = exp(2i * pi * (x(pick{a}).' * k(a, :)));
end
direct = zeros(7, 7, 7);
for ix = 1:7
  direct(ix, :, :) = reshape(((E{1}(ix, :) .* d.') .* E{2}) * E{3}.', [1 7 7]);
end
t_direct = toc(t0);
at = img(pick{:});
direct_err = norm(at(:) - direct(:)) / norm(direct(:));

fprintf('grid %d^3 (image %d^3), W = %g, beta = %.4f, %d spokes, %d samples\n', ...
        q, n, W, beta, spokes, numel(d));
fprintf('extent s = %.4f (kmax %g), voxel %.5f, field of view %.4f\n', s, kmax, p.voxel, p.fov);
fprintf('time k-space data (analytic)  %7.2f s\n', t_data);
fprintf('time Regridding               %7.2f s\n', t_grid);
fprintf('time centered_ifftn           %7.2f s\n', t_fft);
fprintf('time Unapod                   %7.2f s\n', t_unapod);
fprintf('time reconstruction total     %7.2f s\n', t_recon);
fprintf('time direct sum (%d voxels)  %7.2f s\n', numel(direct), t_direct);
fprintf('time true phantom (analytic)  %7.2f s\n', t_truth);
fprintf('nrmse %.4f\n', nrmse);
fprintf('(against the phantom sampled at the voxel centres instead of averaged over them: %.4f)\n', ...
        nrmse_centres);
fprintf('direct-sum relative error %.3g at %d voxels\n', direct_err, numel(direct));

layout = write_slices(png_file, truth, real(img));
fprintf('wrote %s\n', png_file);

result = struct('nrmse', nrmse, 'direct_error', direct_err, 'time_reconstruction', t_recon, ...
                'image', img, 'truth', truth, 'png', png_file, 'grid', p, 'layout', layout);
end

function layout = write_slices(file, truth, recon)
% Rows: truth, reconstruction, difference; columns: axial, coronal and
% sagittal slices through the centre, each titled, with a scale bar per row.
% Grey from 0 (black) to 0.5 (white) so that the inner structures show; the
% difference, on the same scale, is centred on mid-grey (clipped at +-0.25).
m = round(size(truth, 1) / 2) + 1;
slice = @(v) {rot90(v(:, :, m)), rot90(squeeze(v(:, m, :))), rot90(squeeze(v(m, :, :)))};
shown = @(v) cellfun(@(s) s / 0.5, slice(v), 'UniformOutput', false);
panels = [shown(truth); shown(recon); shown(recon - truth + 0.25)];
rows = {'truth', 'reconstruction', 'difference'};
views = {'axial', 'coronal', 'sagittal'};
titles = cell(3, 3);
for r = 1:3
  for c = 1:3
    titles{r, c} = {rows{r}, views{c}};
  end
end
image_bar = struct('levels', [0 0.5 1], 'labels', {{'0', '0.25', '0.5'}});
difference_bar = struct('levels', [0 0.5 1], 'labels', {{'-0.25', '0', '+0.25'}});
layout = labelled_mosaic(file, panels, titles, {image_bar; image_bar; difference_bar}, 3);
end
