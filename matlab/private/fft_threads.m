function [n, restore] = fft_threads()
%FFT_THREADS  Thread count for the host's FFT and the phase ramps, capped at the CPUs.
%
%   [n, restore] = fft_threads()
%
%   n is the host's FFT thread count (Octave: fftw('threads'); MATLAB:
%   maxNumCompThreads), at most the number of CPUs this process may run on
%   (Octave: nproc('current'), the affinity mask; MATLAB: its core count)
%   and at least 1. centered_ifftn and centered_fftn apply their phase
%   ramps on n threads. OMP_NUM_THREADS=999 sets Octave's FFTW to 999
%   threads at start-up; an FFT on far more threads than CPUs only waits on
%   itself and can stall the host, so while the host's count is above the
%   cap it is lowered to n until restore is cleared (an onCleanup object;
%   keep it until the FFT has run), and then set back as it was.

n = 1;
host = 1;
cpus = Inf;
octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
try
  if octave
    host = fftw('threads');
    cpus = nproc('current');
  else
    host = maxNumCompThreads;
    cpus = feature('numcores');
  end
catch
end
if isnumeric(host) && isscalar(host) && host >= 1
  n = fix(min(host, max(cpus, 1)));
end
restore = [];
if n < host
  if octave
    fftw('threads', n);
    restore = onCleanup(@() fftw('threads', host));
  else
    maxNumCompThreads(n);
    restore = onCleanup(@() maxNumCompThreads(host));
  end
end
end
