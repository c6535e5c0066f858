function v = volume_input(caller, v)
%VOLUME_INPUT  The volume of centered_ifftn or centered_fftn, in a class the FFT takes.
%
%   v = volume_input(caller, v)
%
%   v must be a numeric or logical array (notNumeric: not cell, struct,
%   char or a function handle). Single stays single; every other class
%   (integers, logical, sparse) becomes full double, as the other helpers
%   convert their inputs.

if ~(isnumeric(v) || islogical(v))
  helper_error(caller, 'notNumeric', 'input 1 (volume) must be a numeric array, got %s', ...
               class(v));
end
if issparse(v)
  v = full(v);
end
if ~isa(v, 'single')
  v = double(v);
end
end
