function result = sense_reconstruction(png_file, scale)
%SENSE_RECONSTRUCTION  Four-coil SENSE by conjugate gradients against gridding, radial and stack-of-stars.
%
%   result = sense_reconstruction(png_file)
%   result = sense_reconstruction(png_file, scale)
%
%   The 3-D Shepp-Logan phantom (shepp_logan_3d.m, averaged over 2^3 points
%   per voxel) seen by four coils with smooth complex profiles (Gaussians
%   centred outside the object on the +-x and +-y sides, each with its own
%   phase), sampled on two trajectories made here:
%     radial          64^3 image, golden-angle kooshball: through-centre
%                     spokes of 64 samples (1 cycle/FOV apart) along the
%                     directions of the 2-D golden means, 2000 spokes (about
%                     a third of Nyquist at the edge of k-space)
%     stack-of-stars  96 x 96 x 32 image, 32 partitions (kz = -16 .. 15),
%                     in each 60 golden-angle spokes (111.25 degrees apart)
%                     of 96 samples (about 40 % of Nyquist at the edge)
%   Each coil's data are the kb_nufft forward sum of its coil image (made at
%   tolerance 1e-9), plus complex Gaussian noise of 0.5 % of the data's rms.
%   Weights are analytic, each sample's share of the k-space volume:
%     radial          4 pi (k^2 + dk^2/12) dk / (2 spokes)
%     stack-of-stars  pi sqrt(kr^2 + dk^2/12) dk / spokes   (dkz = 1)
%   Both reconstructions use kb_nufft at tolerance 1e-6:
%     gridding   each coil op' * (w .* d) / (nx ny nz), combined with the
%                true maps (kb_coil_combine(images, S))
%     SENSE-CG   kb_cg(op, d, 'maps', S, 'weights', w), 20 iterations
%   and are compared with the phantom by nrmse = ||x - truth|| / ||truth||.
%   The PNG (grey, 0 .. the largest magnitude shown; no labels): one row per
%   trajectory (radial above), columns truth, gridding, SENSE-CG, the
%   central axial slice of each (x across, y down).
%
%   png_file  where to write the PNG (default 'sense_reconstruction.png')
%   scale     1 (default) for the sizes above; 0.5 halves every size and
%             spoke count (a quick run)
%
%   result fields: radial and stack_of_stars, each with nrmse_gridding,
%   nrmse_sense, residual (kb_cg's) and seconds (of the 20 iterations).
%
%   Needs a plug-in folder on the path, e.g.
%       addpath('build/octave/cube'); addpath('examples'); sense_reconstruction

if nargin < 1 || isempty(png_file)
  png_file = 'sense_reconstruction.png';
end
if nargin < 2 || isempty(scale)
  scale = 1;
end
if exist('kb_nufft_mex', 'file') ~= 3
  error('sense_reconstruction: put a plug-in folder on the path (addpath build/octave/cube).');
end
randn('seed', 23);
rand('seed', 23);

cases = struct('name', {'radial', 'stack_of_stars'}, ...
               'n', {round(64 * scale) * [1 1 1], [round(96 * scale) * [1 1], round(32 * scale)]}, ...
               'spokes', {round(2000 * scale ^ 2), round(60 * scale)});
rows = cell(0, 3);
names = {};
scores = zeros(0, 3);
for c = cases
  t0 = tic;
  truth = shepp_logan_image(c.n);
  S = coil_profiles(c.n);
  if strcmp(c.name, 'radial')
    [k, w] = radial_golden(c.n(1), c.spokes);
  else
    [k, w] = stack_of_stars(c.n, c.spokes);
  end
  sim = kb_nufft(c.n, k, 'tol', 1e-9);
  d = sim * (S .* truth);
  clear sim
  d = d + 0.005 * sqrt(mean(abs(d(:)) .^ 2) / 2) * complex(randn(size(d)), randn(size(d)));
  t_data = toc(t0);

  op = kb_nufft(c.n, k, 'tol', 1e-6);
  t0 = tic;
  gridded = kb_coil_combine(op' * (w .* d) / prod(c.n), S);
  t_grid = toc(t0);
  t0 = tic;
  [sense, residual] = kb_cg(op, d, 'maps', S, 'weights', w, 'iterations', 20);
  t_sense = toc(t0);
  clear op

  r.nrmse_gridding = nrmse(gridded, truth);
  r.nrmse_sense = nrmse(sense, truth);
  r.residual = residual;
  r.seconds = t_sense;
  result.(c.name) = r;
  fprintf('%-15s image %s, %d samples, 4 coils (data %.1f s)\n', c.name, mat2str(c.n), size(k, 2), t_data);
  fprintf('%-15s gridding  nrmse %.4f  (%.2f s)\n', '', r.nrmse_gridding, t_grid);
  fprintf('%-15s SENSE-CG  nrmse %.4f  (20 iterations, %.2f s, residual %.2e)\n', '', r.nrmse_sense, ...
          t_sense, residual(end));
  z = floor(c.n(3) / 2) + 1;
  shown = {abs(truth(:, :, z)).', abs(gridded(:, :, z)).', abs(sense(:, :, z)).'};
  rows(end + 1, :) = cellfun(@(a) a / max(abs(truth(:))), shown, 'UniformOutput', false);
  names{end + 1} = sprintf('%s %dx%dx%d', strrep(c.name, '_', '-'), c.n);
  scores(end + 1, :) = [NaN, r.nrmse_gridding, r.nrmse_sense];
end

% Rows: the two trajectories; columns: truth, gridding, SENSE-CG (central
% slice, on one grey scale per row), each titled with its nrmse. Panels are
% padded with black to the largest slice.
side = max(cellfun(@(a) max(size(a)), rows(:)));
methods = {'truth', 'gridding', 'SENSE-CG'};
titles = cell(size(rows));
for i = 1:size(rows, 1)
  for j = 1:3
    a = rows{i, j};
    padded = zeros(side);
    top = floor((side - size(a, 1)) / 2);
    left = floor((side - size(a, 2)) / 2);
    padded(top + (1:size(a, 1)), left + (1:size(a, 2))) = a;
    rows{i, j} = padded;
    if j == 1
      titles{i, j} = {names{i}, methods{j}};
    else
      titles{i, j} = {methods{j}, sprintf('nrmse %.3f', scores(i, j))};
    end
  end
end
bar = struct('levels', [0 0.5 1], 'labels', {{'0', '0.5', '1'}});
result.layout = labelled_mosaic(png_file, rows, titles, repmat({bar}, size(rows, 1), 1), 3);
fprintf('wrote %s\n', png_file);
end

function e = nrmse(x, truth)
  e = norm(x(:) - truth(:)) / norm(truth(:));
end

% Voxel positions of kb_nufft along an n-voxel axis, in units of the field of view.
function x = voxel_positions(n)
  x = ((0:n - 1) - floor(n / 2)) / n;
end

% The phantom averaged over 2^3 points per voxel, on any image size.
function f = shepp_logan_image(n)
  e = shepp_logan_3d();
  ax = arrayfun(@(a) voxel_positions(n(a)), 1:3, 'UniformOutput', false);
  [x1, x2, x3] = ndgrid(ax{:});
  f = zeros(n);
  for ox = [-1 1]
    for oy = [-1 1]
      for oz = [-1 1]
        P = [x1(:) + ox / (4 * n(1)), x2(:) + oy / (4 * n(2)), x3(:) + oz / (4 * n(3))]';
        for i = 1:numel(e)
          u = diag(1 ./ e(i).axes) * e(i).R.' * (P - e(i).centre(:));
          f(:) = f(:) + e(i).rho * (sum(u .^ 2, 1)' <= 1) / 8;
        end
      end
    end
  end
end

% Four smooth complex coil profiles: Gaussians centred outside the object.
function S = coil_profiles(n)
  ax = arrayfun(@(a) voxel_positions(n(a)), 1:3, 'UniformOutput', false);
  [x1, x2, x3] = ndgrid(ax{:});
  centres = [0.6 0 0; -0.6 0 0.1; 0 0.6 -0.1; 0 -0.6 0];
  S = zeros([n 4]);
  for c = 1:4
    r2 = (x1 - centres(c, 1)) .^ 2 + (x2 - centres(c, 2)) .^ 2 + (x3 - centres(c, 3)) .^ 2;
    S(:, :, :, c) = exp(-r2 / 0.25) .* exp(1i * (pi * (c - 1) / 2 + 2 * (x1 + x2) * (-1) ^ c));
  end
end

% Golden-angle kooshball: through-centre spokes of n samples.
function [k, w] = radial_golden(n, spokes)
  i = (1:spokes)';
  z = mod(i * 0.4656, 1);
  phi = 2 * pi * mod(i * 0.6823, 1);
  dirs = [sqrt(1 - z .^ 2) .* cos(phi), sqrt(1 - z .^ 2) .* sin(phi), z]';
  radius = (0:n - 1) - n / 2 + 0.5;  % 1 cycle/FOV apart, symmetric about 0
  k = reshape(reshape(dirs, 3, 1, spokes) .* reshape(radius, 1, n), 3, []);
  w = repmat(4 * pi * (radius(:) .^ 2 + 1 / 12) / (2 * spokes), spokes, 1);
end

% Stack of stars: the same golden-angle spokes in every partition.
function [k, w] = stack_of_stars(n, spokes)
  angle = (0:spokes - 1) * 111.25 * pi / 180;
  radius = (0:n(1) - 1) - n(1) / 2 + 0.5;
  kx = radius(:) * cos(angle);
  ky = radius(:) * sin(angle);
  kz = (0:n(3) - 1) - floor(n(3) / 2);
  reps = numel(kx);
  k = [repmat(kx(:)', 1, n(3)); repmat(ky(:)', 1, n(3)); kron(kz, ones(1, reps))];
  w = repmat(pi * sqrt(radius(:) .^ 2 + 1 / 12) / spokes, spokes * n(3), 1);
end
