function kb_writecfl(name, x)
%KB_WRITECFL  Write an array as a .cfl/.hdr pair (complex float32, column-major).
%
%   kb_writecfl(name, x)
%
%   Writes name.hdr, the text
%       # Dimensions
%       d1 d2 ... d16
%   (size(x) padded with ones to 16 dimensions), and name.cfl, the elements
%   of x in column-major order, each as its real and its imaginary part in
%   IEEE single precision, little-endian, interleaved: the file pair that
%   BART and its readcfl/writecfl read and write. A name ending in .cfl or
%   .hdr stands for the pair.
%
%   x may be real or complex, of any numeric or logical class; it is
%   rounded to single precision (double values beyond the range of single
%   are refused, not written as Inf). Empty arrays give an empty .cfl. At
%   most 16 dimensions.
%
%   Errors (identifiers kbgrid:kb_writecfl:<reason>): name (not a non-empty
%   string), data (not numeric, more than 16 dimensions, or values beyond
%   single precision), open and write (the files cannot be written; nothing
%   partial is left behind).
%
%   See also kb_readcfl.

if nargin ~= 2
  error('kbgrid:kb_writecfl:nargin', 'kb_writecfl: inputs (name, x) required.');
end
if ~ischar(name) || isempty(name) || ~isrow(name)
  error('kbgrid:kb_writecfl:name', 'kb_writecfl: name must be a non-empty string.');
end
if ~(isnumeric(x) || islogical(x))
  error('kbgrid:kb_writecfl:data', 'kb_writecfl: x must be a numeric array, not %s.', class(x));
end
dims = size(x);
if numel(dims) > 16
  error('kbgrid:kb_writecfl:data', 'kb_writecfl: x has %d dimensions; the format holds at most 16.', ...
        numel(dims));
end
if issparse(x)
  x = full(x);
end
if isa(x, 'double')
  beyond = @(v) isfinite(v) & abs(v) > realmax('single');
  if any(beyond(real(x(:)))) || any(beyond(imag(x(:))))
    error('kbgrid:kb_writecfl:data', 'kb_writecfl: x holds values beyond the range of single precision.');
  end
end
base = regexprep(name, '\.(cfl|hdr)$', '');
dims = [dims ones(1, 16 - numel(dims))];
values = single(x(:)).';
data = [real(values); imag(values)];

files = {[base '.hdr'], [base '.cfl']};
try
  put(files{1}, sprintf('# Dimensions\n%s\n', sprintf('%d ', dims)), 'char');
  put(files{2}, data, 'float32');
catch err
  for f = files
    if exist(f{1}, 'file')
      delete(f{1});
    end
  end
  rethrow(err);
end
end

function put(file, contents, precision)
[fid, msg] = fopen(file, 'w', 'ieee-le');
if fid < 0
  error('kbgrid:kb_writecfl:open', 'kb_writecfl: cannot open %s for writing: %s', file, msg);
end
count = fwrite(fid, contents, precision);
status = fclose(fid);
if count ~= numel(contents) || status ~= 0
  error('kbgrid:kb_writecfl:write', 'kb_writecfl: writing %s failed.', file);
end
end
