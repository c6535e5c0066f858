function d = sample_values(caller, label, data, M)
%SAMPLE_VALUES  The first M sample values as an M x 1 column, with the warning Regridding gives.
%
%   d = sample_values(caller, label, data, M)
%
%   data must be numeric (real or complex, any class; returned as full
%   double) with at least M elements (tooFewSamples). More than M elements
%   (the data of C coils, as M x C or C x M) warn Regridding:extraSamples
%   with the plug-in's text, once per helper call: only the first M are used.

d = checked_arg(caller, label, data, 'complex');
if numel(d) < M
  helper_error(caller, 'tooFewSamples', ...
               '%s must hold at least M = %d samples, one per x, y, z triple of the coordinates, got %d', ...
               label, M, numel(d));
end
if numel(d) > M
  warning('Regridding:extraSamples', ...
          ['%s: the samples hold %d elements but the coordinates only %d x, y, z triples: ' ...
           'only the first %d samples are gridded, the rest are ignored. Grid one coil (one ' ...
           'set of samples matching the coordinates) at a time'], caller, numel(d), M, M);
end
d = d(1:M);
d = d(:);
end
