% Bad input through every helper: each row must end with the error
% kbgrid:<helper>:<reason>, a message that begins with the helper's name and
% names the input, and leave the session as it was (warning states, the
% host's FFT threads, and the helper's next good call gives the same bits).
% Then the plug-ins' usage warnings raised by kb_cg and kb_density
% themselves, once per call, and the checks that used to be silent.
1;

function [id, msg] = error_of(fn, args)
  id = '';
  msg = '';
  try
    feval(fn, args{:});
  catch err
    id = err.identifier;
    msg = err.message;
  end
end

% The warnings fn(args{:}) prints, their texts in order.
function texts = printed_warnings(fn, args)
  out = evalc('feval(fn, args{:});');
  texts = regexp(out, '(?m)^warning: ([^\n]*)$', 'tokens');
  texts = cellfun(@(t) t{1}, texts, 'UniformOutput', false);
  texts = texts(cellfun(@isempty, regexp(texts, '^called from', 'once')));
end

% The text of the warning id that Regridding gives for these arguments,
% without its "Regridding: ".
function text = plugin_warning(id, args)
  before = warning();
  warning('off', 'all');
  warning('on', id);
  lastwarn('', '');
  Regridding(args{:});
  [text, got] = lastwarn();
  warning(before);
  assert(strcmp(got, id), 'Regridding did not warn %s', id);
  text = regexprep(text, '^Regridding: ', '');
end

% kb_grid without its largeGrid warning.
function p = kb_grid_quiet(varargin)
  before = warning('off', 'kbgrid:kb_grid:largeGrid');
  p = kb_grid(varargin{:});
  warning(before);
end

% Whether Regridding cuts either of two samples at a face on a grid of N.
function cut = cut_at_face(p, ends, N)
  before = warning();
  warning('off', 'all');
  warning('on', 'Regridding:nearFace');
  lastwarn('', '');
  Regridding(complex([1; 1]), N(1), N(2), N(3), ends, 4, p.beta, 0, p.s(1), p.s(2), p.s(3));
  [~, id] = lastwarn();
  cut = strcmp(id, 'Regridding:nearFace');
  warning(before);
end

kbgrid_use('cube');
rand('state', 21);
randn('state', 21);
M = 300;
k = 0.4 * (rand(3, M) - 0.5);
d = complex(randn(M, 1), randn(M, 1));
b = kb_beta(4, 2);
V = complex(randn(6, 5, 4), randn(6, 5, 4));

% The good call of each helper, run before and after every bad one.
good = struct( ...
  'kb_grid', {{24, k, 4, 2}}, ...
  'kb_beta', {{4, 2}}, ...
  'unapod_scale', {{[16 12 10], 4, b}}, ...
  'centered_ifftn', {{V}}, ...
  'centered_fftn', {{V}}, ...
  'kb_density', {{k, 16, 0.5, 4, b, 2}}, ...
  'kb_cg', {{d, k, 16, 0.5, 4, b, 8, 'iterations', 2}});

cases = { % helper, form, arguments, reason, text the message holds
  'kb_grid', 'cube', {2^30, 16, 4, 2},                   'gridTooLarge', '2147483647 cells per axis'
  'kb_grid', 'cube', {32, 16, 4, 1e9},                   'gridTooLarge', 'alpha*n = 3.2e+10'
  'kb_grid', 'cube', {30000, 16, 4, 1},                  'gridTooLarge', '30000 x 30000 x 30000'
  'kb_grid', 'box',  {[8 2^29 2^29], [4 4 4], 4, 2},     'gridTooLarge', '16 x 1073741824 x 1073741824'
  'kb_grid', 'cube', {32, 16, 4, 2, 'voxel', 1/32},      'voxelTooLarge', 'take a voxel below 1/(2*|k|) = 0.03125'
  'kb_grid', 'cube', {33, 16, 4, 2, 'voxel', (1-1e-7)/32}, 'gridTooLarge', '40000001 x 40000001 x 40000001'
  'kb_grid', 'cube', {32, 16, 4, 2, 'voxel', 1e-320},    'outOfRange', 'input 6 (dx)'
  'kb_grid', 'cube', {32, 16 + 1i, 4, 2},                'notReal', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {32, complex(k, 0), 4, 2},          'notReal', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {32, 16, 4 + 1i, 2},                'notReal', 'input 3 (W)'
  'kb_grid', 'cube', {32 + 1i, 16, 4, 2},                'notReal', 'input 1 (n)'
  'kb_grid', 'cube', {32, 16, 4, 2i},                    'notReal', 'input 4 (alpha)'
  'kb_grid', 'cube', {32, 16, 4, 2, 'voxel', 1i / 64},   'notReal', 'input 6 (dx)'
  'kb_grid', 'cube', {[32 32], 16, 4, 2},                'badSize', 'input 1 (n)'
  'kb_grid', 'cube', {32, [16 16], 4, 2},                'badSize', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {32, [], 4, 2},                     'badSize', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {32, 16, [4 4], 2},                 'badSize', 'input 3 (W)'
  'kb_grid', 'cube', {32, k.', 4, 2},                    'coordinateLayout', 'coords.'''
  'kb_grid', 'cube', {32, {16}, 4, 2},                   'notNumeric', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {'32', 16, 4, 2},                   'notNumeric', 'input 1 (n)'
  'kb_grid', 'cube', {32, [NaN; 0; 0] * [1 1], 4, 2},    'notFinite', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {Inf, 16, 4, 2},                    'notFinite', 'input 1 (n)'
  'kb_grid', 'cube', {24.5, 16, 4, 2},                   'outOfRange', 'input 1 (n)'
  'kb_grid', 'cube', {0, 16, 4, 2},                      'outOfRange', 'input 1 (n)'
  'kb_grid', 'cube', {32, 16, 1, 2},                     'outOfRange', 'input 3 (W)'
  'kb_grid', 'cube', {32, 16, 4, 0.9},                   'outOfRange', 'input 4 (alpha)'
  'kb_grid', 'cube', {32, 1e308, 4, 2},                  'outOfRange', 'input 2 (kmax or coords)'
  'kb_grid', 'cube', {32, 0, 4, 2},                      'noExtent', 'k = 0'
  'kb_grid', 'cube', {4, 2, 8, 1},                       'gridTooSmall', 'W = 8'
  'kb_grid', 'cube', {32, 16, 1.5, 1},                   'noRealBeta', 'input 3 (W)'
  'kb_grid', 'cube', {32, 16, 4, 2, 'size', 3},          'badOption', 'input 5'
  'kb_grid', 'cube', {32, 16, 4},                        'inputCount', 'required'
  'kb_beta', 'cube', {4, -1},                            'outOfRange', 'input 2 (alpha)'
  'kb_beta', 'cube', {-4, 2},                            'outOfRange', 'input 1 (W)'
  'kb_beta', 'cube', {4 + 1i, 2},                        'notReal', 'input 1 (W)'
  'kb_beta', 'cube', {[4 5], [2 2 2]},                   'badSize', 'inputs 1 (W) and 2 (alpha)'
  'kb_beta', 'cube', {[], 2},                            'badSize', 'input 1 (W)'
  'kb_beta', 'cube', {1, 2},                             'noRealBeta', 'W = 1 and alpha = 2'
  'kb_beta', 'cube', {'4', 2},                           'notNumeric', 'input 1 (W)'
  'kb_beta', 'cube', {4, NaN},                           'notFinite', 'input 2 (alpha)'
  'kb_beta', 'cube', {4},                                'inputCount', 'required'
  'kb_beta', 'cube', {4, 2, 2},                          'inputCount', 'required'
  'unapod_scale', 'cube', {[32 32], 4, b},               'badSize', 'input 1 (N)'
  'unapod_scale', 'cube', {32, 32, [32 32], 4, b},       'badSize', 'input 3 (Nz)'
  'unapod_scale', 'cube', {32, 4, b + 1i},               'notReal', 'input 3 (beta)'
  'unapod_scale', 'cube', {32, 32, 32i, 4, b},           'notReal', 'input 3 (Nz)'
  'unapod_scale', 'cube', {-3, 4, b},                    'badGridSize', 'input 1 (N)'
  'unapod_scale', 'cube', {32, 2^31, 32, 4, b},          'badGridSize', 'input 2 (Ny)'
  'unapod_scale', 'cube', {32, NaN, b},                  'notFinite', 'input 2 (W)'
  'unapod_scale', 'cube', {{32}, 4, b},                  'notNumeric', 'input 1 (N)'
  'unapod_scale', 'cube', {32, 4},                       'inputCount', 'required'
  'centered_ifftn', 'cube', {{V}},                       'notNumeric', 'input 1 (volume)'
  'centered_ifftn', 'cube', {struct('v', V)},            'notNumeric', 'input 1 (volume)'
  'centered_ifftn', 'cube', {@sin},                      'notNumeric', 'input 1 (volume)'
  'centered_ifftn', 'cube', {'abc'},                     'notNumeric', 'input 1 (volume)'
  'centered_ifftn', 'cube', {},                          'inputCount', 'required'
  'centered_fftn', 'box', {{V}},                         'notNumeric', 'input 1 (volume)'
  'centered_fftn', 'box', {struct('v', V)},              'notNumeric', 'input 1 (volume)'
  'centered_fftn', 'box', {@sin},                        'notNumeric', 'input 1 (volume)'
  'centered_fftn', 'box', {V, V},                        'inputCount', 'required'
  'kb_density', 'cube', {k, Inf, 0.5, 4, b},             'notFinite', 'input 2 (N)'
  'kb_density', 'cube', {k, 16, NaN, 4, b},              'notFinite', 'input 3 (s)'
  'kb_density', 'cube', {k, 16, -0.5, 4, b},             'outOfRange', 'input 3 (s)'
  'kb_density', 'cube', {k, 16, 0.5i, 4, b},             'notReal', 'input 3 (s)'
  'kb_density', 'cube', {complex(k, 1), 16, 0.5, 4, b},  'notReal', 'input 1 (coords)'
  'kb_density', 'cube', {{k}, 16, 0.5, 4, b},            'notNumeric', 'input 1 (coords)'
  'kb_density', 'cube', {k, 16, 0.5, 4 + 1i, b},         'notReal', 'input 4 (W)'
  'kb_density', 'cube', {k, 16, 0.5, 0, b},              'outOfRange', 'input 4 (W)'
  'kb_density', 'cube', {k, 16, 0.5, 4, NaN},            'notFinite', 'input 5 (beta)'
  'kb_density', 'cube', {k, 16, 0.5, 4, [b b]},          'badSize', 'input 5 (beta)'
  'kb_density', 'cube', {k, 16, 0.5, 4, b, 2.5},         'outOfRange', 'input 6 (iterations)'
  'kb_density', 'cube', {k, 16, 0.5, 4, b, Inf},         'notFinite', 'input 6 (iterations)'
  'kb_density', 'cube', {k, 16, 0.5, 4, b, -1},          'outOfRange', 'input 6 (iterations)'
  'kb_density', 'cube', {k, [16 16 8], 0.5, 4, b},       'wrongForm', 'box folder'
  'kb_density', 'cube', {k, [16 16], 0.5, 4, b},         'badSize', 'input 2 (N)'
  'kb_density', 'cube', {k, 0, 0.5, 4, b},               'badGridSize', 'input 2 (N)'
  'kb_density', 'box',  {k, [16 16 2^31], 0.5, 4, b},    'badGridSize', 'input 2 (N)'
  'kb_density', 'box',  {k, [2^15 2^15 2^14], 0.5, 4, b}, 'gridTooLarge', 'input 2 (N)'
  'kb_density', 'cube', {k, 16, 0.5, 4},                 'inputCount', 'required'
  'kb_density', 'cube', {k, 16, 0.5, 4, b, 2, 2},        'inputCount', 'required'
  'kb_cg', 'cube', {d, k, Inf, 0.5, 4, b, 8},            'notFinite', 'input 3 (N)'
  'kb_cg', 'cube', {d, k, 16, NaN, 4, b, 8},             'notFinite', 'input 4 (s)'
  'kb_cg', 'cube', {d, k, 16, 0.5, NaN, b, 8},           'notFinite', 'input 5 (W)'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, 1i, 8},            'notReal', 'input 6 (beta)'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 17},            'outOfRange', 'input 7 (n)'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 0},             'outOfRange', 'input 7 (n)'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, NaN},           'notFinite', 'input 7 (n)'
  'kb_cg', 'box',  {d, k, 16, 0.5, 4, b, [8 8]},         'badSize', 'input 7 (n)'
  'kb_cg', 'cube', {d(1:end-1), k, 16, 0.5, 4, b, 8},    'tooFewSamples', 'input 1 (data)'
  'kb_cg', 'cube', {'abc', k, 16, 0.5, 4, b, 8},         'notNumeric', 'input 1 (data)'
  'kb_cg', 'cube', {d, complex(k, 1), 16, 0.5, 4, b, 8}, 'notReal', 'input 2 (coords)'
  'kb_cg', 'cube', {d, k, [16 16 8], 0.5, 4, b, 8},      'wrongForm', 'box folder'
  'kb_cg', 'box',  {d, k, 2^15, 0.5, 4, b, 8},           'gridTooLarge', 'input 3 (N)'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'iterations'}, 'badOption', 'name-value pairs'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'maxit', 3}, 'badOption', 'input 8'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 3, 3},       'badOption', 'input 8'
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'lambda', -1}, 'outOfRange', 'option ''lambda'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'lambda', Inf}, 'notFinite', 'option ''lambda'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'lambda', 1i}, 'notReal', 'option ''lambda'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'lambda', {1}}, 'notNumeric', 'option ''lambda'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'iterations', 2.5}, 'outOfRange', 'option ''iterations'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'iterations', Inf}, 'notFinite', 'option ''iterations'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'tolerance', [1 2]}, 'badSize', 'option ''tolerance'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b, 8, 'tolerance', NaN}, 'outOfRange', 'option ''tolerance'''
  'kb_cg', 'cube', {d, k, 16, 0.5, 4, b},                'inputCount', 'required'
};

reference = struct();
for f = fieldnames(good).'
  kbgrid_use('cube');
  reference.(f{1}) = feval(f{1}, good.(f{1}){:});
end
for r = 1:rows(cases)
  [fn, form, args, reason, needle] = cases{r, :};
  kbgrid_use(form);
  what = sprintf('row %d, %s', r, fn);
  states = warning();
  threads = fftw('threads');
  [id, msg] = error_of(fn, args);
  if ~strcmp(id, ['kbgrid:' fn ':' reason])
    error('kbgrid:test', '%s: expected kbgrid:%s:%s, got "%s" (%s)', what, fn, reason, id, msg);
  end
  if ~strncmp(msg, [fn ': '], numel(fn) + 2) || isempty(strfind(msg, needle))
    error('kbgrid:test', '%s: message lacks "%s: " or "%s": %s', what, fn, needle, msg);
  end
  assert(isequal(warning(), states), '%s: warning states changed', what);
  assert(fftw('threads') == threads, '%s: the host''s FFT threads changed', what);
  kbgrid_use('cube');
  again = feval(fn, good.(fn){:});
  if isstruct(again)
    assert(isequal(again, reference.(fn)), '%s: the good call afterwards differs', what);
  else
    assert_same_bits(again, reference.(fn), [what ': the good call afterwards']);
  end
end
printf('%d bad calls refused with their identifiers\n', rows(cases));


% A plug-in's own error inside a helper (out of memory, say) ends the call
% under the helper's name with the plug-in's reason: a stand-in Regridding
% that fails as the plug-in does when the grid's memory is not there.
kbgrid_use('cube');
stand_in = tempname();
mkdir(stand_in);
fid = fopen(fullfile(stand_in, 'Regridding.m'), 'w');
fprintf(fid, ['function g = Regridding(varargin)\n' ...
              '  error(''Regridding:outOfMemory'', ''Regridding: no memory for the grid'');\n' ...
              'end\n']);
fclose(fid);
addpath(stand_in);
for c = {{'kb_density', {k, 16, 0.5, 4, b, 2}}, {'kb_cg', {d, k, 16, 0.5, 4, b, 8}}}
  [id, msg] = error_of(c{1}{1}, c{1}{2});
  assert(strcmp(id, ['kbgrid:' c{1}{1} ':outOfMemory']) && ...
         strcmp(msg, [c{1}{1} ': Regridding: no memory for the grid']), ...
         '%s relays a plug-in error as %s: %s', c{1}{1}, id, msg);
end
rmpath(stand_in);
confirm_recursive_rmdir(false);
rmdir(stand_in, 's');
clear -f Regridding
kbgrid_use('cube');
% A plug-in warning turned into an error keeps its identifier.
at_face = k;
at_face(1, 1:30) = 0.5;
before = warning('error', 'Regridding:nearFace');
expect_error(@() kb_density(at_face, 16, 0.5, 4, b, 2), 'Regridding:nearFace');
expect_error(@() kb_cg(d, at_face, 16, 0.5, 4, b, 8), 'Regridding:nearFace');
warning(before);

% ---- The plug-ins' warnings from kb_cg and kb_density -----------------------
% Their coordinates and data are reshaped before any plug-in sees them, so
% they give Regridding's warnings themselves: the same identifier and text,
% once per call whatever the iteration count, and the result of the call
% without the mistake. An empty trajectory warns once.
cm = [d, 2 * d, 3 * d, 4 * d];                   % M x C data of 4 coils
layout = plugin_warning('Regridding:coordinateLayout', {d, 16, k.', 0.5, 4, b, 0});
extra = plugin_warning('Regridding:extraSamples', {cm, 16, k, 0.5, 4, b, 0});
extra_rows = plugin_warning('Regridding:extraSamples', {cm.', 16, k, 0.5, 4, b, 0});
empty = 'Input argument is empty';
flat = cm.';
rows_first = flat(1:M).';
traps = { % helper, arguments, warning id, its text after "<helper>: ", the clean call
  'kb_density', {k.', 16, 0.5, 4, b, 4}, 'Regridding:coordinateLayout', layout, ...
      {reshape(k.', 3, []), 16, 0.5, 4, b, 4}
  'kb_cg', {d, k.', 16, 0.5, 4, b, 8, 'iterations', 4}, 'Regridding:coordinateLayout', layout, ...
      {d, reshape(k.', 3, []), 16, 0.5, 4, b, 8, 'iterations', 4}
  'kb_cg', {cm, k, 16, 0.5, 4, b, 8, 'iterations', 4}, 'Regridding:extraSamples', extra, ...
      {d, k, 16, 0.5, 4, b, 8, 'iterations', 4}
  'kb_cg', {cm.', k, 16, 0.5, 4, b, 8, 'iterations', 4}, 'Regridding:extraSamples', extra_rows, ...
      {rows_first.', k, 16, 0.5, 4, b, 8, 'iterations', 4}
  'kb_density', {zeros(3, 0), 16, 0.5, 4, b, 5}, 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty', empty, {}
  'kb_cg', {zeros(0, 1), zeros(3, 0), 16, 0.5, 4, b, 8}, 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty', ...
      empty, {}
};
for r = 1:rows(traps)
  [fn, args, id, text, clean] = traps{r, :};
  what = sprintf('warning row %d, %s', r, fn);
  states = warning();
  texts = printed_warnings(fn, args);
  if strcmp(id, 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty')
    want = {['Regridding: ' text]};   % the plug-in's own, from its first call
  else
    want = {[fn ': ' text]};
  end
  if ~isequal(texts, want)
    error('kbgrid:test', '%s: printed {%s}, expected {%s}', what, strjoin(texts, ' | '), ...
          strjoin(want, ' | '));
  end
  assert(isequal(warning(), states), '%s: warning states changed', what);
  one = warning('query', id);
  warning('off', id);
  assert(isempty(printed_warnings(fn, args)), '%s: warning(''off'', %s) does not silence it', what, id);
  warning(one);
  if ~isempty(clean)
    before = warning();
    warning('off', 'all');
    assert_same_bits(feval(fn, args{:}), feval(fn, clean{:}), [what ': result']);
    warning(before);
  else
    out = feval(fn, args{:});
    assert(~any(out(:)), '%s: no samples, yet a non-zero result', what);
  end
end

% ---- Checks that used to be silent ------------------------------------------
% 'voxel' mode that blows the grid up warns with its size; a moderate one
% does not.
texts = printed_warnings('kb_grid', {64, 31.99, 4, 2, 'voxel', 1/64});
p = kb_grid_quiet(64, 31.99, 4, 2, 'voxel', 1/64);
assert(p.N == 9600 && numel(texts) == 1 && ~isempty(strfind(texts{1}, '9600 cells')) && ...
       ~isempty(strfind(texts{1}, '14.2 TB')), 'largeGrid: N = %d, warnings {%s}', p.N, ...
       strjoin(texts, ' | '));
before = warning('error', 'kbgrid:kb_grid:largeGrid');
expect_error(@() kb_grid(64, 31.99, 4, 2, 'voxel', 1/64), 'kbgrid:kb_grid:largeGrid');
warning(before);
assert(isempty(printed_warnings('kb_grid', {64, 30, 4, 2, 'voxel', 1/64})), 'a grid of 128 warned');

% Odd n in 'voxel' mode: the smallest grid that keeps both ends of the data
% (Regridding's own nearFace test on the two samples at +-kmax), found at
% once however close the data come to 1/(2*dx).
kbgrid_use('box');
dx = (1 - 1e-3) / 32;
p = kb_grid_quiet([33 8 8], [16 4 4], 4, 2, 'voxel', dx);
ends = [-16 16; 0 0; 0 0];
assert(mod(p.N(1), 2) == 1 && p.N(1) > 1000 && ~cut_at_face(p, ends, p.N) && ...
       cut_at_face(p, ends, p.N - [2 0 0]), 'odd voxel grid %s is not the smallest', mat2str(p.N));
dx = (1 - 1e-7) / 32;
p = kb_grid_quiet([33 8 8], [16 4 4], 4, 2, 'voxel', dx);
need = 4 / (1 - 2 * 16 * dx);                     % help kb_grid: odd N >= W/(1 - 2*kmax*dx)
assert(mod(p.N(1), 2) == 1 && p.N(1) >= need * (1 - 1e-9) && p.N(1) - 2 < need * (1 + 1e-9), ...
       'odd voxel grid %d for a bound of %.1f', p.N(1), need);
kbgrid_use('cube');

% kb_cg on data of any scale: a power of two gives the same bits, 1e-300 and
% 1e200 the same image to rounding (they used to give zeros and NaN).
lambda = 1e-4;
opts = {16, 0.5, 4, b, 8, 'lambda', lambda, 'iterations', 6};
x = kb_cg(d, k, opts{:});
assert_same_bits(kb_cg(d * 2^-1000, k, opts{:}) * 2^1000, x, 'data times 2^-1000');
assert_same_bits(kb_cg(d * 2^900, k, opts{:}) * 2^-900, x, 'data times 2^900');
for scale = [1e-300 1e200]
  y = kb_cg(d * scale, k, opts{:}) / scale;
  err = norm(y(:) - x(:)) / norm(x(:));
  assert(err <= 1e-12, 'data times %g: image off by %.3g', scale, err);
end
% Extents in other units: coordinates and s times 2^-300 make the voxel
% volume 2^900 times larger and the image 2^900 times smaller, bit for bit
% (its norms used to overflow to NaN, or underflow to a zero image).
% lambda = 0 here: its scale would move by dV^2 = 2^1800.
x0 = kb_cg(d, k, 16, 0.5, 4, b, 8, 'iterations', 6);
for p2 = [-300 300]
  y = kb_cg(d, k * 2^p2, 16, 0.5 * 2^p2, 4, b, 8, 'iterations', 6);
  assert_same_bits(y * 2^(-3 * p2), x0, sprintf('extents times 2^%d', p2));
end

% Every numeric class through centered_ifftn and centered_fftn: the double
% result; sparse as its full matrix.
A = magic(6);
for fn = {@centered_ifftn, @centered_fftn}
  ref = fn{1}(A);
  for cls = {@int16, @uint8, @int64, @logical}
    got = fn{1}(cls{1}(A > 0) .* cls{1}(A));
    assert_same_bits(got, fn{1}(double(cls{1}(A > 0) .* cls{1}(A))), ...
                     sprintf('%s of %s', func2str(fn{1}), func2str(cls{1})));
  end
  got = fn{1}(sparse(A));
  assert(~issparse(got), '%s of a sparse matrix is sparse', func2str(fn{1}));
  assert_same_bits(got, ref, [func2str(fn{1}) ' of a sparse matrix']);
end

% unapod_scale takes kb_grid's triple, and on a long axis it evaluates only
% the voxels around the centre: the same value as the profile's maximum over
% every voxel, and no hang or giant arrays at 2^31 - 1 cells.
assert_same_bits(unapod_scale([64 48 40], 4, b), unapod_scale(64, 48, 40, 4, b), 'N as a triple');
for t = {{2^20 + 2, 4, b}, {2^20 + 1, 6, kb_beta(6, 2)}, {2^20 + 4, 4, 0}}
  [q, W, beta] = t{1}{:};
  x = ((0:q-1) + 0.5) * (1 / q) - 0.5;
  h = ((W * pi^2) * W) * x.^2 - beta^2;
  prof = zeros(size(h));
  prof(h > 0) = sin(sqrt(h(h > 0))) ./ sqrt(h(h > 0));
  l = sqrt(-h(h <= 0));
  prof(h <= 0) = ((exp(l) - exp(-l)) * 0.5) ./ l;
  assert_same_bits(unapod_scale(q, 0, 0, W, beta), max(abs(prof)), sprintf('unapod_scale of %d cells', q));
end
m = unapod_scale(2^31 - 1, 4, b);
assert(abs(m / (sinh(b) / b)^3 - 1) <= 1e-12, 'unapod_scale(2^31 - 1): %.17g', m);

% The host's FFT never runs on more threads than the process has CPUs, and
% its setting is back afterwards: a stand-in fftn and ifft on the path note
% the count they run with.
global kbgrid_fft_threads_seen
kbgrid_fft_threads_seen = [];
stand_in = tempname();
mkdir(stand_in);
for f = {'fftn', 'fft', 'ifft'}
  fid = fopen(fullfile(stand_in, [f{1} '.m']), 'w');
  fprintf(fid, ['function y = %s(varargin)\n' ...
                '  global kbgrid_fft_threads_seen\n' ...
                '  kbgrid_fft_threads_seen(end + 1) = fftw(''threads'');\n' ...
                '  y = builtin(''%s'', varargin{:});\n' ...
                'end\n'], f{1}, f{1});
  fclose(fid);
end
cpus = nproc('current');
start = fftw('threads');
before = warning('off', 'Octave:shadowed-function');
addpath(stand_in);
fftw('threads', cpus + 7);
F = centered_ifftn(V);
G = centered_fftn(single(V));
H = centered_ifftn(single(V));
assert(fftw('threads') == cpus + 7, 'the host''s FFT threads were not set back');
fftw('threads', start);
rmpath(stand_in);
warning(before);
rmdir(stand_in, 's');
assert(numel(kbgrid_fft_threads_seen) >= 7 && all(kbgrid_fft_threads_seen <= cpus), ...
       'the host''s FFT ran on %s threads with %d CPUs', mat2str(kbgrid_fft_threads_seen), cpus);
assert_same_bits(F, reference.centered_ifftn, 'centered_ifftn with the host set to too many threads');
