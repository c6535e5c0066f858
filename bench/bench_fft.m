% Times centered_ifftn and centered_fftn against the host's plain ifftn and
% fftn of the same array, and the memory each call holds at its peak.
%
%   octave-cli --no-gui --norc bench/bench_fft.m [BUILD_DIR [smoke]]
%
% BUILD_DIR (default: build) holds octave/cube with kb_ramped_fftn and the
% helpers; "smoke" shrinks the sizes to check that the script runs.
%
% Each pair runs in turn (A B A B ...), so every ratio is of two calls made
% a moment apart; the figures are medians of the calls and of the ratios.
% Thread counts: Octave's FFTW threads (fftw('threads'), which Octave sets to
% the processor count at start-up) and one thread; the ramps use the same
% count, Octave's element-wise operations always one.
% "per-axis" is the former centered_ifftn (a ramp, ifft and a second ramp
% per axis), kept here for comparison.
%
% "fresh array" is the host creating a zero-filled real array of the input's
% bytes (zeros of twice the first size): the cost of one more volume-sized
% array, which the centred transforms need beside the FFT's own output (the
% input cannot be ramped in place), paired with fftn.
%
% Memory: the peak resident size during one call less the size before it
% (the input already there), in units of the input's bytes; a plain
% transform needs 1 (its output). Read from /proc/self/status after
% resetting the peak through /proc/self/clear_refs (Linux).

args = argv();
build = 'build';
if numel(args) >= 1, build = args{1}; end
addpath(fullfile(build, 'octave', 'cube'));
smoke = numel(args) >= 2 && strcmp(args{2}, 'smoke');
sizes = [128 256];
reps = 7;
if smoke, sizes = [16 24]; reps = 1; end

function f = per_axis_ifftn(g)
  f = g;
  for d = 1:3
    q = size(f, d);
    shape = ones(1, max(ndims(f), 2));
    shape(d) = q;
    c = (0:q-1).';
    h = floor(q / 2);
    pre = exp(-2i * pi * (mod(c * (q - 1), 2 * q) / (2 * q)));
    post = exp(-2i * pi * (mod((2 * h - 1) * (2 * c - q + 1), 4 * q) / (4 * q)));
    f = (ifft(f .* reshape(pre, shape), [], d) * q) .* reshape(post, shape);
  end
end

function kb = status_kb(field)
  kb = NaN;
  text = fileread('/proc/self/status');
  tok = regexp(text, [field ':\s+(\d+) kB'], 'tokens', 'once');
  if ~isempty(tok), kb = str2double(tok{1}); end
end

function extra = peak_extra(op, g)
  extra = NaN;
  fid = fopen('/proc/self/clear_refs', 'w');
  if fid < 0, return; end
  fprintf(fid, '5');
  fclose(fid);
  before = status_kb('VmRSS');
  f = op(g);
  peak = status_kb('VmHWM');
  clear f;
  extra = (peak - before) * 1024 / (16 * numel(g));
end

function [ta, tb, ratio] = paired(a, b, g, reps)
  a(g); b(g);  % plans and first touches outside the timing
  ta = zeros(1, reps); tb = ta;
  for r = 1:reps
    tic; f = a(g); ta(r) = toc; clear f;
    tic; f = b(g); tb(r) = toc; clear f;
  end
  ratio = median(ta ./ tb);
  ta = median(ta);
  tb = median(tb);
end

pairs = {
  'centered_ifftn', @centered_ifftn, 'ifftn', @ifftn
  'centered_fftn',  @centered_fftn,  'fftn',  @fftn
  'per-axis',       @per_axis_ifftn, 'ifftn', @ifftn
  'fresh array',    @(g) zeros(size(g) .* [2 1 1]), 'fftn', @fftn
};
default_threads = fftw('threads');
printf('Octave %s, FFTW threads at start-up: %d, nproc: %d, %d calls each\n', ...
       version(), default_threads, nproc(), reps);
printf('%-7s %-4s %-15s %9s %-6s %9s %7s %10s %10s\n', 'threads', 'n', 'call', 'median s', ...
       'plain', 'median s', 'ratio', 'peak (xin)', 'plain peak');
randn('seed', 1);
for threads = unique([default_threads 1], 'stable')
  fftw('threads', threads);
  for n = sizes
    g = complex(randn(n, n, n), randn(n, n, n));
    for p = 1:rows(pairs)
      [name, a, plain, b] = pairs{p, :};
      [ta, tb, ratio] = paired(a, b, g, reps);
      printf('%-7d %-4d %-15s %9.3f %-6s %9.3f %6.2fx %10.2f %10.2f\n', threads, n, name, ta, ...
             plain, tb, ratio, peak_extra(a, g), peak_extra(b, g));
    end
    clear g;
  end
end
fftw('threads', default_threads);
