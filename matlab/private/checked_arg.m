function v = checked_arg(caller, label, v, varargin)
%CHECKED_ARG  One input of a helper, checked and returned as a full double array.
%
%   v = checked_arg(caller, label, v, rule, ...)
%
%   caller names the helper (errors are kbgrid:<caller>:<reason>, their
%   messages begin "<caller>: "), label the input as the messages name it,
%   e.g. 'input 3 (W)'. v must be a numeric or logical array (notNumeric:
%   not cell, struct, char, function handle, ...) and real (notReal) unless
%   'complex' is among the rules. Integer, single, logical and sparse
%   arrays come back as full double. Rules, checked in this order:
%     'count', c      numel(v) must be one of the counts in c (badSize)
%     'nonEmpty'      at least one element (badSize)
%     'finite'        no NaN or Inf (notFinite)
%     'whole'         whole numbers only (outOfRange)
%     'above', a      every element above a (outOfRange)
%     'atLeast', a    every element at least a (outOfRange)
%     'atMost', a     every element at most a (outOfRange)
%     'complex'       complex values are accepted

if ~(isnumeric(v) || islogical(v))
  helper_error(caller, 'notNumeric', '%s must be a numeric array, got %s', label, class(v));
end
rules = varargin;
if ~any(strcmp(rules(cellfun(@ischar, rules)), 'complex')) && ~isreal(v)
  bad = find(imag(v), 1);
  if isempty(bad)
    bad = 1;
  end
  helper_error(caller, 'notReal', '%s must be real, got complex %s %s', label, class(v), ...
               value_text(v(bad)));
end
v = full(double(v));
i = 1;
while i <= numel(rules)
  rule = rules{i};
  switch rule
    case 'count'
      counts = rules{i + 1};
      i = i + 1;
      if ~any(numel(v) == counts)
        helper_error(caller, 'badSize', '%s must be %s, got %s', label, count_text(counts), ...
                     size_text(v));
      end
    case 'nonEmpty'
      if isempty(v)
        helper_error(caller, 'badSize', '%s must not be empty, got %s', label, size_text(v));
      end
    case 'finite'
      bad = find(~isfinite(v), 1);
      if ~isempty(bad)
        helper_error(caller, 'notFinite', '%s must be finite, got %s', label, value_text(v(bad)));
      end
    case 'whole'
      bad = find(v ~= fix(v), 1);
      if ~isempty(bad)
        helper_error(caller, 'outOfRange', '%s must be a whole number, got %s', label, ...
                     value_text(v(bad)));
      end
    case {'above', 'atLeast', 'atMost'}
      bound = rules{i + 1};
      i = i + 1;
      switch rule
        case 'above'
          bad = find(~(v > bound), 1);
          words = 'above';
        case 'atLeast'
          bad = find(~(v >= bound), 1);
          words = 'at least';
        otherwise
          bad = find(~(v <= bound), 1);
          words = 'at most';
      end
      if ~isempty(bad)
        helper_error(caller, 'outOfRange', '%s must be %s %s, got %s', label, words, ...
                     value_text(bound), value_text(v(bad)));
      end
    case 'complex'
    otherwise
      error('checked_arg: unknown rule %s', rule);
  end
  i = i + 1;
end
end

function t = count_text(counts)
  if isequal(counts, 1)
    t = 'a scalar';
  elseif isequal(counts, [1 3])
    t = 'a scalar or 3 values';
  else
    t = sprintf('%s values', strjoin(arrayfun(@num2str, counts, 'UniformOutput', false), ' or '));
  end
end

function t = size_text(v)
  t = sprintf('a %s array', strjoin(arrayfun(@num2str, size(v), 'UniformOutput', false), ' x '));
end

function t = value_text(x)
  x = double(x);
  if iscomplex(x)
    t = num2str(x, 6);
  else
    t = sprintf('%.6g', x);
  end
end
