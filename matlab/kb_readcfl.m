function x = kb_readcfl(name)
%KB_READCFL  Read a .cfl/.hdr pair (complex float32, column-major) into an array.
%
%   x = kb_readcfl(name)
%
%   Reads the dimensions from name.hdr (the line after "# Dimensions"; other
%   sections, such as BART's "# Command", are ignored) and the data from
%   name.cfl: for each element in column-major order its real and imaginary
%   part, IEEE single precision, little-endian. x is a complex single array
%   of those dimensions (trailing ones dropped, as size does), the precision
%   the file holds; double(x) for double. A name ending in .cfl or .hdr
%   stands for the pair. Reads what kb_writecfl and BART write.
%
%   Errors (identifiers kbgrid:kb_readcfl:<reason>): name (not a non-empty
%   string), open (a file missing or unreadable), header (no "# Dimensions"
%   line followed by non-negative integers), size (the .cfl holds more or
%   fewer bytes than the dimensions call for).
%
%   See also kb_writecfl.

if nargin ~= 1
  error('kbgrid:kb_readcfl:nargin', 'kb_readcfl: input (name) required.');
end
if ~ischar(name) || isempty(name) || ~isrow(name)
  error('kbgrid:kb_readcfl:name', 'kb_readcfl: name must be a non-empty string.');
end
base = regexprep(name, '\.(cfl|hdr)$', '');
hdr = [base '.hdr'];
cfl = [base '.cfl'];

[fid, msg] = fopen(hdr, 'r');
if fid < 0
  error('kbgrid:kb_readcfl:open', 'kb_readcfl: cannot open %s: %s', hdr, msg);
end
text = fread(fid, [1 Inf], '*char');
fclose(fid);
lines = strtrim(strsplit(strrep(text, sprintf('\r'), ''), sprintf('\n')));
at = find(strcmp(lines, '# Dimensions'), 1);
dims = [];
if ~isempty(at) && at < numel(lines)
  dims = sscanf(lines{at + 1}, '%f').';
end
if isempty(dims) || any(~isfinite(dims) | dims < 0 | dims ~= round(dims)) ...
   || numel(regexp(lines{at + 1}, '\s+', 'split')) ~= numel(dims)
  error('kbgrid:kb_readcfl:header', ...
        'kb_readcfl: %s has no "# Dimensions" line followed by non-negative integers.', hdr);
end
if numel(dims) == 1
  dims = [dims 1];
end

[fid, msg] = fopen(cfl, 'r', 'ieee-le');
if fid < 0
  error('kbgrid:kb_readcfl:open', 'kb_readcfl: cannot open %s: %s', cfl, msg);
end
fseek(fid, 0, 'eof');
bytes = ftell(fid);
fseek(fid, 0, 'bof');
count = prod(dims);
if bytes ~= 8 * count
  fclose(fid);
  error('kbgrid:kb_readcfl:size', 'kb_readcfl: %s holds %d bytes; the dimensions %s call for %.0f.', ...
        cfl, bytes, sprintf('%d ', dims), 8 * count);
end
[data, got] = fread(fid, [2 count], 'float32=>single');
fclose(fid);
if got ~= 2 * count
  error('kbgrid:kb_readcfl:size', 'kb_readcfl: %s ended after %d of %.0f values.', cfl, got, 2 * count);
end
data = reshape(data, 2, count);
x = complex(reshape(data(1, :), dims), reshape(data(2, :), dims));
end
