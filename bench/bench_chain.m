% The whole reconstruction chain a user runs, timed in Octave beside its parts,
% with the process's peak memory: 2,048,000 radial samples (8000 spokes of
% 256 points, as bench/README.md) gridded onto a 256^3 grid, W = 4, then
% centered_ifftn, Unapod and the crop to the 128^3 image.
%
%   octave-cli --no-gui --norc bench/bench_chain.m [BUILD_DIR [smoke]]
%
% Run it once per thread count, in a fresh Octave each (peak memory is per
% process): KBGRID_NUM_THREADS=1 octave-cli ... and with it unset. Prints the
% median of three runs of each step and VmHWM, the peak resident memory.

args = argv();
build = 'build';
if numel(args) >= 1, build = args{1}; end
smoke = numel(args) >= 2 && strcmp(args{2}, 'smoke');
addpath(fullfile(build, 'octave', 'cube'));
% One count for everything: the host's FFT follows KBGRID_NUM_THREADS too.
if ~isempty(getenv('KBGRID_NUM_THREADS'))
  fftw('threads', str2double(getenv('KBGRID_NUM_THREADS')));
end

function kb = peak_kb()
  kb = NaN;
  text = fileread('/proc/self/status');
  tok = regexp(text, 'VmHWM:\s*(\d+)', 'tokens', 'once');
  if ~isempty(tok), kb = str2double(tok{1}); end
end

if smoke
  spokes = 200; readout = 64; N = 32;
else
  spokes = 8000; readout = 256; N = 256;
end
n = N / 2; W = 4; beta = kb_beta(W, 2); s = 0.5;
% Spokes along a Fibonacci spiral over the upper hemisphere, -s..s each.
k = (0:spokes - 1)';
z = 1 - (k + 0.5) / spokes;
r = sqrt(1 - z .^ 2);
phi = pi * (3 - sqrt(5)) * k;
dirs = [r .* cos(phi), r .* sin(phi), z]';
t = s * (2 * (0:readout - 1) / (readout - 1) - 1);
coords = reshape(permute(dirs, [1 3 2]) .* t, 3, []);
rand('state', 1);
samples = complex(2 * rand(spokes * readout, 1) - 1, 2 * rand(spokes * readout, 1) - 1);
before = peak_kb();

reps = 3;
times = zeros(reps, 4);
lo = (N - n) / 2 + 1; hi = lo + n - 1;
for rep = 1:reps
  t0 = tic; g = Regridding(samples, N, coords, s, W, beta, 0); times(rep, 1) = toc(t0);
  t0 = tic; f = centered_ifftn(g); times(rep, 2) = toc(t0);
  clear g;
  t0 = tic; img = Unapod(f, N, N, N, W, beta); img = img(lo:hi, lo:hi, lo:hi); times(rep, 3) = toc(t0);
  clear f img;
  t0 = tic;
  img = Unapod(centered_ifftn(Regridding(samples, N, coords, s, W, beta, 0)), N, N, N, W, beta);
  img = img(lo:hi, lo:hi, lo:hi);
  times(rep, 4) = toc(t0);
  clear img;
end
m = median(times, 1);
threads = getenv('KBGRID_NUM_THREADS');
if isempty(threads), threads = 'unset'; end
printf('chain N=%d M=%d KBGRID_NUM_THREADS=%s fftw threads=%d\n', N, numel(samples), threads, ...
       fftw('threads'));
printf('  Regridding %.3f s, centered_ifftn %.3f s, Unapod + crop %.3f s; whole chain in one line %.3f s\n', m);
printf('  peak memory (VmHWM) %.0f MB, of which %.0f MB before the first call (Octave, inputs)\n', ...
       peak_kb() / 1024, before / 1024);
