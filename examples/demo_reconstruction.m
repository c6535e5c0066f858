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
%   orthogonal slices: truth (top row), reconstruction, difference.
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

write_slices(png_file, truth, real(img));
fprintf('wrote %s\n', png_file);

result = struct('nrmse', nrmse, 'direct_error', direct_err, 'time_reconstruction', t_recon, ...
                'image', img, 'truth', truth, 'png', png_file, 'grid', p);
end

function e = shepp_logan_3d()
% Rows: intensity, semi-axes a b c, centre x0 y0 z0, rotation about z (deg),
% tilt about x (deg); in [-1, 1]^3 units, halved below to the unit cube.
t = [ 1.0  .6900 .920 .810   0      0      0     0   0
     -0.8  .6624 .874 .780   0    -.0184   0     0   0
     -0.2  .1100 .310 .220   .22    0      0   -18  10
     -0.2  .1600 .410 .280  -.22    0      0    18  10
      0.1  .2100 .250 .410   0     .35   -.15    0   0
      0.1  .0460 .046 .050   0     .1     .25    0   0
      0.1  .0460 .046 .050   0    -.1     .25    0   0
      0.1  .0460 .023 .020  -.08  -.605    0     0   0
      0.1  .0230 .023 .020   0    -.606    0     0   0
      0.1  .0230 .046 .020   .06  -.605    0     0   0];
e = struct('rho', {}, 'axes', {}, 'centre', {}, 'R', {});
for i = 1:rows_of(t)
  p = t(i, 8) * pi / 180;
  u = t(i, 9) * pi / 180;
  Rz = [cos(p) -sin(p) 0; sin(p) cos(p) 0; 0 0 1];
  Rx = [1 0 0; 0 cos(u) -sin(u); 0 sin(u) cos(u)];
  e(i).rho = t(i, 1);
  e(i).axes = 0.5 * t(i, 2:4).';
  e(i).centre = 0.5 * t(i, 5:7).';
  e(i).R = Rz * Rx;
end
end

function r = rows_of(a)
r = size(a, 1);
end

function F = phantom_kspace(e, k)
% F(k) = integral of the phantom times exp(-2*pi*i k.x). For the ellipsoid
% x = c + R*diag(a)*u, |u| <= 1: rho * prod(a) * exp(-2*pi*i k.c) * B(|diag(a) R' k|),
% with the unit ball's B(q) = (sin(2 pi q) - 2 pi q cos(2 pi q)) / (2 pi^2 q^3).
F = zeros(size(k, 2), 1);
for i = 1:numel(e)
  qv = diag(e(i).axes) * (e(i).R.' * k);
  qn = sqrt(sum(qv.^2, 1)).';
  z = 2 * pi * qn;
  B = (sin(z) - z .* cos(z)) ./ (2 * pi^2 * qn.^3);
  small = z < 1e-3;                       % series, free of cancellation
  B(small) = 4 * pi / 3 * (1 - z(small).^2 / 10);
  F = F + e(i).rho * prod(e(i).axes) * exp(-2i * pi * (e(i).centre.' * k)).' .* B;
end
end

function f = phantom_image(e, x, sub)
% The phantom averaged over each voxel, from sub^3 points per voxel: the
% image a perfect acquisition at this voxel size would give (partial volume
% at the edges). sub = 1 samples it at the voxel centres.
h = x(2) - x(1);
off = ((1:sub) - (sub + 1) / 2) * h / sub;
f = zeros(numel(x)^3, 1);
for i = 1:numel(e)
  % Only the voxels whose box can reach the ellipsoid are looked at.
  reach = sqrt(sum((e(i).R * diag(e(i).axes)).^2, 2)) + h;
  near = cell(1, 3);
  for a = 1:3
    near{a} = find(abs(x - e(i).centre(a)) <= reach(a));
  end
  [IX, IY, IZ] = ndgrid(near{:});
  cells = sub2ind(numel(x) * [1 1 1], IX(:), IY(:), IZ(:));
  P0 = [x(IX(:)); x(IY(:)); x(IZ(:))] - e(i).centre;
  A = diag(1 ./ e(i).axes) * e(i).R.';
  inside = zeros(numel(cells), 1);
  for ox = off
    for oy = off
      for oz = off
        u = A * (P0 + [ox; oy; oz]);
        inside = inside + (sum(u.^2, 1).' <= 1);
      end
    end
  end
  f(cells) = f(cells) + e(i).rho * inside / sub^3;
end
f = reshape(f, numel(x) * [1 1 1]);
end

function [k, w] = radial_trajectory(spokes, kmax, dr)
% Centre-out spokes along directions spread evenly over the sphere (golden
% angle spiral); sample i of a spoke at radius i*dr. Density compensation:
% each sample stands for its share of the spherical shell it sits in,
% 4/3 pi ((r + dr/2)^3 - (r - dr/2)^3) / spokes (about 4 pi r^2 dr / spokes).
j = (0:spokes - 1);
cz = 1 - (2 * j + 1) / spokes;
phi = j * pi * (3 - sqrt(5));
dirs = [sqrt(1 - cz.^2) .* cos(phi); sqrt(1 - cz.^2) .* sin(phi); cz];
r = (0:dr:kmax).';
k = reshape(permute(reshape(r, 1, 1, []) .* dirs, [1 3 2]), 3, []);
shell = 4 / 3 * pi * ((r + dr / 2).^3 - max(r - dr / 2, 0).^3) / spokes;
w = repmat(shell, spokes, 1);
end

function write_slices(file, truth, recon)
% Rows: truth, reconstruction, difference; columns: axial, coronal and
% sagittal slices through the centre. Grey from 0 (black) to 0.5 (white) so
% that the inner structures show; the difference, on the same scale, is
% centred on mid-grey (clipped at +-0.25).
m = round(size(truth, 1) / 2) + 1;
slice = @(v) {rot90(v(:, :, m)), rot90(squeeze(v(:, m, :))), rot90(squeeze(v(m, :, :)))};
rows = {slice(truth), slice(recon), slice(recon - truth + 0.25)};
pad = 4;
zoom = 3;
tile = zoom * size(truth, 1);
out = ones(3 * tile + 4 * pad, 3 * tile + 4 * pad);
for r = 1:3
  for c = 1:3
    t = kron(rows{r}{c}, ones(zoom));
    y = pad + (r - 1) * (tile + pad);
    xo = pad + (c - 1) * (tile + pad);
    out(y + 1:y + tile, xo + 1:xo + tile) = t;
  end
end
imwrite(uint8(255 * min(max(out / 0.5, 0), 1)), file);
end
