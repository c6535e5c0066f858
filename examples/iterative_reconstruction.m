function result = iterative_reconstruction(png_file, n, W)
%ITERATIVE_RECONSTRUCTION  Gridding and conjugate gradients on undersampled 3-D radial data.
%
%   result = iterative_reconstruction(png_file, n, W)
%
%   The phantom of demo_reconstruction (radial_phantom.m) sampled on a
%   quarter of the demo's spokes, so that at the edge of k-space each spoke
%   stands for four times the area (the spokes lie twice as far apart as
%   the demo's), reconstructed three ways on the demo's 2x oversampled grid:
%     (a) gridding with the analytic weights (each sample's share of its
%         spherical shell): Regridding -> centered_ifftn -> Unapod -> crop
%     (b) the same with the weights of kb_density (10 updates)
%     (c) kb_cg: conjugate gradients on the normal equations of the forward
%         model Degridding o centered_fftn o zero-pad o roll-off (40
%         iterations, lambda = dV / max(w) / 2, see help kb_cg)
%   It prints the time of each, a line "nrmse <method> <value>" per
%   reconstruction against the phantom averaged over each voxel, the
%   deviation of kb_density's fixed point and the residuals of kb_cg, and
%   writes a PNG of three orthogonal slices: truth (top row), then (a), (b)
%   and (c).
%
%   png_file  where to write the PNG (default 'iterative_reconstruction.png')
%   n         image size per axis (default 64); the grid has 2n cells
%   W         kernel width in grid cells (default 4)
%
%   Needs one plug-in folder on the path (cube form), e.g.
%       addpath('build/octave/cube'); addpath('examples'); iterative_reconstruction

if nargin < 1 || isempty(png_file)
  png_file = 'iterative_reconstruction.png';
end
if nargin < 2 || isempty(n)
  n = 64;
end
if nargin < 3 || isempty(W)
  W = 4;
end
if exist('Regridding', 'file') ~= 3 || exist('Degridding', 'file') ~= 3 || exist('Unapod', 'file') ~= 3
  error('iterative_reconstruction: put the cube plug-in folder on the path (addpath build/octave/cube).');
end

t0 = tic;
p = radial_phantom(n, W, 0.25);
t_data = toc(t0);
q = p.q;
nrmse = @(img) norm(img(:) - p.truth(:)) / norm(p.truth(:));

t0 = tic;
analytic = gridding(p, p.dcf);
t_analytic = toc(t0);

t0 = tic;
[w, deviation] = kb_density(p.k, q, p.s, W, p.beta, 10);
density = gridding(p, w);
t_density = toc(t0);

dV = 1 / (2 * p.s)^3;
lambda = dV / max(p.dcf) / 2;
t0 = tic;
[cg, residual, data_residual] = kb_cg(p.d, p.k, q, p.s, W, p.beta, n, ...
                                      'iterations', 40, 'lambda', lambda);
t_cg = toc(t0);

fprintf('grid %d^3 (image %d^3), W = %g, beta = %.4f, %d spokes (a quarter), %d samples\n', ...
        q, n, W, p.beta, p.spokes, numel(p.d));
fprintf('time %-36s %6.2f s\n', 'k-space data and truth (analytic)', t_data);
fprintf('time %-36s %6.2f s\n', '(a) gridding, analytic weights', t_analytic);
fprintf('time %-36s %6.2f s\n', '(b) kb_density + gridding', t_density);
fprintf('time %-36s %6.2f s\n', sprintf('(c) kb_cg, %d iterations', numel(residual)), t_cg);
fprintf('kb_density: rms deviation of its fixed point after 1, 5, 10 updates %.3g %.3g %.3g\n', ...
        deviation([1 5 10]));
fprintf('kb_cg: lambda %.3g; normal-equation residual %.3g -> %.3g, data residual %.3g -> %.3g\n', ...
        lambda, residual(1), residual(end), data_residual(1), data_residual(end));
result = struct('nrmse_analytic', nrmse(analytic), 'nrmse_density', nrmse(density), ...
                'nrmse_cg', nrmse(cg), 'density_deviation', deviation, 'residual', residual, ...
                'data_residual', data_residual, 'lambda', lambda, ...
                'time', struct('analytic', t_analytic, 'density', t_density, 'cg', t_cg), ...
                'png', png_file);
fprintf('nrmse analytic %.4f\n', result.nrmse_analytic);
fprintf('nrmse kb_density %.4f\n', result.nrmse_density);
fprintf('nrmse kb_cg %.4f\n', result.nrmse_cg);

write_slices(png_file, {p.truth, real(analytic), real(density), real(cg)});
fprintf('wrote %s\n', png_file);
end

function img = gridding(p, w)
% The chain of help Regridding on weighted data, cropped and scaled.
g = Regridding(w .* p.d, p.q, p.k, p.s, p.W, p.beta, 0);
img = Unapod(centered_ifftn(g), p.q, p.q, p.q, p.W, p.beta);
img = img(p.idx, p.idx, p.idx) / unapod_scale(p.q, p.W, p.beta);
end

function write_slices(file, volumes)
% One row per volume, columns: axial, coronal and sagittal slices through the
% centre, grey from 0 (black) to 0.5 (white) so that the inner structures show.
m = round(size(volumes{1}, 1) / 2) + 1;
slice = @(v) {rot90(v(:, :, m)), rot90(squeeze(v(:, m, :))), rot90(squeeze(v(m, :, :)))};
pad = 4;
zoom = 3;
tile = zoom * size(volumes{1}, 1);
rows = numel(volumes);
out = ones(rows * tile + (rows + 1) * pad, 3 * tile + 4 * pad);
for r = 1:rows
  s = slice(volumes{r});
  for c = 1:3
    y = pad + (r - 1) * (tile + pad);
    x = pad + (c - 1) * (tile + pad);
    out(y + 1:y + tile, x + 1:x + tile) = kron(s{c}, ones(zoom));
  end
end
imwrite(uint8(255 * min(max(out / 0.5, 0), 1)), file);
end
