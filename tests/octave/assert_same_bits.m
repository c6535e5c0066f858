function assert_same_bits(actual, expected, what)
  % Same size, class and complexity, and every element identical bit for bit
  % in both planes (two NaNs match whatever their payload).
  if nargin < 3, what = 'result'; end
  if ~isequal(size(actual), size(expected)) || ~strcmp(class(actual), class(expected))
    error('kbgrid:test', '%s: size or class differs', what);
  end
  if iscomplex(actual) ~= iscomplex(expected)
    error('kbgrid:test', '%s: complexity differs', what);
  end
  planes = {@real, @imag};
  word = 'uint64';
  if isa(actual, 'single')
    word = 'uint32';
  end
  for k = 1:2
    a = planes{k}(actual(:));
    e = planes{k}(expected(:));
    same = (typecast(a, word) == typecast(e, word)) | (isnan(a) & isnan(e));
    if ~all(same)
      i = find(~same, 1);
      error('kbgrid:test', '%s: element %d differs (%.17g vs %.17g)', what, i, a(i), e(i));
    end
  end
end
