function n = fft_threads()
% The host's FFT thread count (Octave: fftw('threads'); MATLAB:
% maxNumCompThreads), for the phase ramps of centered_ifftn and
% centered_fftn, which use as many threads.
n = 1;
try
  if exist('OCTAVE_VERSION', 'builtin')
    n = fftw('threads');
  else
    n = maxNumCompThreads;
  end
catch
end
end
