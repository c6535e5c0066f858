% Argument-count errors, their precedence, the empty-input warning and the
% output stored in slot 0 when no output is asked for, for every plug-in.
1;

s = 3 + 4i;
c = [1/16; 1/16; 1/16];
cube_args = {s, 8, c, 0.5, 2, 0, 0};
box_args = {s, 8, 8, 8, c, 2, 0, 0, 0.5, 0.5, 0.5};
unapod_args = {complex(ones(2, 2, 2)), 2, 2, 2, 2, 5};
degrid_cube_args = {complex(ones(4, 4, 4), 1), 4, c, 0.5, 2, 0};
degrid_box_args = {complex(ones(4, 3, 2), 1), 4, 3, 2, c, 2, 0, 0.5, 0.5, 0.5};

calls = { % form, good arguments, count message
  'cube', cube_args,   'Seven input arguments required.'
  'box',  box_args,    'Eleven input arguments required.'
  'cube', unapod_args, 'Six input arguments required.'
  'cube', degrid_cube_args, 'Six input arguments required.'
  'box',  degrid_box_args,  'Ten input arguments required.'
};
names = {'Regridding', 'Regridding', 'Unapod', 'Degridding', 'Degridding'};

for k = 1:rows(calls)
  [form, args, count_msg] = calls{k, :};
  fn = names{k};
  kbgrid_use(form);
  f = str2func(fn);
  n = numel(args);
  % One too few, one too many, none; with one or two outputs asked for: the
  % input count is always the one reported.
  for wrong = {args(1:end-1), [args, {1}], {}}
    a = wrong{1};
    expect_error(@() f(a{:}), '', count_msg);
    expect_error(@() call_nargout(2, f, a), '', count_msg);
  end
  expect_error(@() call_nargout(2, f, args), '', 'Too many output arguments.');
  expect_error(@() call_nargout(3, f, args), '', 'Too many output arguments.');

  % No output asked for: the result still arrives (as ans) and equals the
  % one-output call.
  expected = f(args{:});
  clear ans
  f(args{:});
  assert(exist('ans', 'var') == 1, '%s: nothing stored with nargout 0', fn);
  assert_same_bits(ans, expected, [fn ' nargout 0']);
end

% The empty-first-input warning: exact identifier and text (Octave puts the
% function name before the text), and the call goes on.
empty_calls = {
  'cube', 'Regridding', {[], 4, [], 0.5, 2, 5, 1},                [4 4 4]
  'box',  'Regridding', {[], 2, 3, 4, [], 2, 5, 1, 1, 1, 1},      [2 3 4]
  'cube', 'Unapod',     {[], 0, 0, 0, 2, 5},                      [0 0 0]
  'box',  'Unapod',     {complex([], []), 0, 5, 0, 2, 5},         [0 5 0]
  'cube', 'Degridding', {[], 0, c, 0.5, 2, 5},                    [1 1 1]
  'box',  'Degridding', {[], 3, 0, 4, [], 2, 5, 1, 1, 1},         [0 1 1]
};
warn_state = warning('on', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty');
for k = 1:rows(empty_calls)
  [form, fn, args, dims] = empty_calls{k, :};
  kbgrid_use(form);
  lastwarn('', '');
  v = feval(fn, args{:});
  [msg, id] = lastwarn();
  assert(strcmp(id, 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'), '%s: warning id "%s"', fn, id);
  text = sprintf('Input argument is empty\n');
  assert(strcmp(msg, text) || strcmp(msg, [fn ': ' text]), '%s: warning text "%s"', fn, msg);
  assert(isequal(size(v, 1), dims(1)) && isequal(size(v, 2), dims(2)) && size(v, 3) == dims(3), ...
         '%s: empty call gave size %s', fn, mat2str(size(v)));
  % (Octave hands an all-zero complex result back as real.)
  assert(all(v(:) == 0), '%s: empty input gave non-zero cells', fn);
end
% A non-empty first input warns nothing.
lastwarn('', '');
kbgrid_use('cube');
Regridding(s, 8, c, 0.5, 2, 0, 0);
[~, id] = lastwarn();
assert(isempty(id), 'non-empty samples warned %s', id);
warning(warn_state);

% The count checks come before the warning: a wrong count with an empty first
% input raises the count error and warns nothing.
for k = 1:rows(empty_calls)
  [form, fn, args] = empty_calls{k, :};
  kbgrid_use(form);
  f = str2func(fn);
  lastwarn('', '');
  expect_error(@() f(args{1:end-1}), '');
  expect_error(@() call_nargout(2, f, args), '', 'Too many output arguments.');
  [~, id] = lastwarn();
  assert(isempty(id), '%s: warned before the count checks', fn);
end

% The warning is a real host warning: turned into an error it ends the call.
kbgrid_use('cube');
warning('error', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty');
expect_error(@() Regridding([], 4, [], 0.5, 2, 5, 1), 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty');
warning(warn_state);
