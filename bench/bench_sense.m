% SENSE-CG of a 4-coil 3-D radial scan, 64^3 image, 2000 golden-angle spokes
% of 64 samples (128,000 samples per coil, as examples/sense_reconstruction):
% 20 iterations of kb_cg with a kb_nufft operator and the coil maps, against
% the positional kb_cg run coil by coil (20 iterations each on the 128^3
% grid, W = 4), the way a 4-coil reconstruction had to be made before.
%
%   octave-cli --no-gui --norc bench/bench_sense.m [BUILD_DIR [smoke]]
%
% Run it once per thread count, in a fresh Octave each: KBGRID_NUM_THREADS=1
% octave-cli ... and with it unset. Prints the plan's time, the median of
% three runs of the 20 SENSE iterations and one run of the coil-by-coil form.

args = argv();
build = 'build';
if numel(args) >= 1, build = args{1}; end
smoke = numel(args) >= 2 && strcmp(args{2}, 'smoke');
addpath(fullfile(build, 'octave', 'cube'));
if ~isempty(getenv('KBGRID_NUM_THREADS'))
  fftw('threads', str2double(getenv('KBGRID_NUM_THREADS')));
end

if smoke
  n = 16; spokes = 200;
else
  n = 64; spokes = 2000;
end
i = (1:spokes)';
z = mod(i * 0.4656, 1);
phi = 2 * pi * mod(i * 0.6823, 1);
dirs = [sqrt(1 - z .^ 2) .* cos(phi), sqrt(1 - z .^ 2) .* sin(phi), z]';
radius = (0:n - 1) - n / 2 + 0.5;
k = reshape(reshape(dirs, 3, 1, spokes) .* reshape(radius, 1, n), 3, []);
w = repmat(4 * pi * (radius(:) .^ 2 + 1 / 12) / (2 * spokes), spokes, 1);
ax = ((0:n - 1) - n / 2) / n;
[x1, x2, x3] = ndgrid(ax, ax, ax);
truth = double(x1 .^ 2 / 0.14 + x2 .^ 2 / 0.1 + x3 .^ 2 / 0.12 < 1);
S = zeros([n n n 4]);
centres = [0.6 0 0; -0.6 0 0; 0 0.6 0; 0 -0.6 0];
for c = 1:4
  S(:, :, :, c) = exp(-((x1 - centres(c, 1)) .^ 2 + (x2 - centres(c, 2)) .^ 2 + (x3 - centres(c, 3)) .^ 2) / 0.25);
end
sim = kb_nufft([n n n], k, 'tol', 1e-9);
d = sim * (S .* truth);
clear sim

t0 = tic;
op = kb_nufft([n n n], k, 'weights', w);
op.normal(zeros(n, n, n));  % the Toeplitz kernel, made once per weights
t_plan = toc(t0);
times = zeros(1, 3);
for r = 1:3
  t0 = tic;
  x = kb_cg(op, d, 'maps', S, 'iterations', 20, 'tolerance', 0);
  times(r) = toc(t0);
end
fprintf('threads %s, %d^3, %d samples x 4 coils\n', getenv('KBGRID_NUM_THREADS'), n, size(k, 2));
fprintf('kb_nufft plan + Toeplitz kernel   %7.2f s\n', t_plan);
fprintf('SENSE-CG, 20 iterations, 4 coils  %7.2f s (median of 3; runs %s)\n', median(times), ...
        sprintf('%.2f ', times));
fprintf('nrmse %.4f\n', norm(x(:) - truth(:)) / norm(truth(:)));

% The plug-ins' warnings about samples near the grid's faces are beside the point here.
warning('off', 'all');
t0 = tic;
for c = 1:4
  kb_cg(d(:, c), k / n, 2 * n, 0.5, 4, kb_beta(4, 2), n, 'iterations', 20, 'tolerance', 0);
end
fprintf('positional kb_cg, coil by coil    %7.2f s (4 x 20 iterations, one run)\n', toc(t0));
