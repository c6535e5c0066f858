% Times whole calls of the built plug-ins on the workloads of bench/README.md,
% and what the complex data's trip across the host boundary costs on them.
%
%   octave-cli --no-gui --norc bench/bench_plugins.m [BUILD_DIR [smoke]]
%
% BUILD_DIR (default: build) holds octave/cube with Regridding, Degridding and Unapod;
% "smoke" shrinks the workloads to check that the script runs.
%
% Each figure is the median of a few calls. The boundary cost is measured with
% a do-nothing plug-in (bench/boundary_probe.c) that receives the call's input
% and hands back an output of the call's size: built for separate planes, for
% complex data (split on the way in, joined on the way out) and for real data
% of the same byte count (no conversion); built for interleaved complex data
% (mkoctfile -R2018a), for complex data read and written in place. The
% "split" and "interleaved" columns are the complex times less the real one.

args = argv();
build = 'build';
if numel(args) >= 1, build = args{1}; end
here = fileparts(mfilename('fullpath'));
plugins = fullfile(build, 'octave', 'cube');
addpath(plugins);
reps = 3;
smoke = numel(args) >= 2 && strcmp(args{2}, 'smoke');
% The random workload fills the box to +-s on purpose; its face warnings
% (one per call) would only fill the table.
warning('off', 'Regridding:nearFace');
warning('off', 'Degridding:nearFace');

% ---- the probes ------------------------------------------------------------
probe_dir = tempname();
mkdir(probe_dir);
src = fullfile(here, 'boundary_probe.c');
system(sprintf('mkoctfile --mex -o %s %s', fullfile(probe_dir, 'boundary_probe.mex'), src));
system(sprintf('mkoctfile --mex -R2018a -o %s %s', ...
               fullfile(probe_dir, 'boundary_probe_interleaved.mex'), src));
addpath(probe_dir);
boundary_probe(complex(1, 1), 1, 1);  % load them before timing
boundary_probe_interleaved(complex(1, 1), 1, 1);

function t = median_time(f, reps)
  t = zeros(1, reps);
  for r = 1:reps
    tic; f(); t(r) = toc;
  end
  t = median(t);
end

% Complex in, complex out, each way, less the same bytes as real arrays.
function [split, interleaved] = boundary_cost(in, n_out, reps)
  flat = [real(in(:)); imag(in(:))];
  base = median_time(@() boundary_probe(flat, 2 * n_out, 0), reps);
  split = median_time(@() boundary_probe(in, n_out, 1), reps) - base;
  interleaved = median_time(@() boundary_probe_interleaved(in, n_out, 1), reps) - base;
end

% ---- the workloads -----------------------------------------------------------
spokes = 8000; readout = 256; s = 0.5; grids = [128 256];
if smoke, spokes = 40; readout = 32; grids = [16 24]; reps = 1; end
k = (0:spokes-1)';
z = 1 - (k + 0.5) / spokes;
r = sqrt(1 - z.^2);
phi = pi * (3 - sqrt(5)) * k;
dir = [r .* cos(phi), r .* sin(phi), z];
t = s * (2 * (0:readout-1) / (readout - 1) - 1);
radial = zeros(3, spokes * readout);
for a = 1:3
  radial(a, :) = reshape(t' * dir(:, a)', 1, []);
end
count = spokes * readout;
rand('seed', 2);
random = s * (2 * rand(3, count) - 1);
values = complex(2 * rand(count, 1) - 1, 2 * rand(count, 1) - 1);
kernels = [4 8; 6 13.9];

printf('%-34s %9s %9s %7s %12s %7s\n', 'call', 'median s', 'split s', 'share', 'interleaved', 'share');
for n = grids
  cells = n^3;
  [tb, ti] = boundary_cost(values, cells, reps);
  % Degridding reads a grid and hands back one value per sample.
  grid_values = complex(2 * rand(n, n, n) - 1, 2 * rand(n, n, n) - 1);
  [tdb, tdi] = boundary_cost(grid_values, count, reps);
  for traj = {'radial', 'random'}
    if strcmp(traj{1}, 'radial'), coords = radial; else, coords = random; end
    for kk = 1:2
      for normalise = [0 1]
        W = kernels(kk, 1); beta = kernels(kk, 2);
        tc = median_time(@() Regridding(values, n, coords, s, W, beta, normalise), reps);
        printf('%-34s %9.3f %9.3f %6.1f%% %12.3f %6.1f%%\n', ...
               sprintf('Regridding %s %d W%d norm%d', traj{1}, n, W, normalise), tc, tb, ...
               100 * tb / tc, ti, 100 * ti / tc);
      end
      td = median_time(@() Degridding(grid_values, n, coords, s, W, beta), reps);
      printf('%-34s %9.3f %9.3f %6.1f%% %12.3f %6.1f%%\n', ...
             sprintf('Degridding %s %d W%d', traj{1}, n, W), td, tdb, 100 * tdb / td, tdi, ...
             100 * tdi / td);
    end
  end
  image = complex(rand(n, n, n) - 0.5, rand(n, n, n) - 0.5);
  [tb, ti] = boundary_cost(image, cells, reps);
  tc = median_time(@() Unapod(image, n, n, n, 4, 8), reps);
  printf('%-34s %9.3f %9.3f %6.1f%% %12.3f %6.1f%%\n', sprintf('Unapod %d', n), tc, tb, ...
         100 * tb / tc, ti, 100 * ti / tc);
end
rmpath(probe_dir);
clear boundary_probe boundary_probe_interleaved;
confirm_recursive_rmdir(false);
rmdir(probe_dir, 's');
