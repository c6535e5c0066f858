% The mistakes a new user makes that used to give a silently wrong result,
% one row each. A plug-in row states the warnings the call raises (exactly
% those), what their texts must say, that warning('off', id) silences each,
% and that the result is the same bits with every warning on and off. Clean
% neighbours of each mistake warn nothing.
1;

function ids = watched_ids()
  ids = {'Regridding:coordinateLayout', 'Regridding:extraSamples', ...
         'Regridding:noSampleOnGrid', 'Regridding:nearFace', 'Regridding:emptyKernel', ...
         'Degridding:coordinateLayout', 'Degridding:noSampleOnGrid', 'Degridding:nearFace', ...
         'Degridding:emptyKernel', 'Unapod:extraElements', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'};
end

% Which of the watched warnings fn(args{:}) raises, and their texts: one call
% per identifier with only that one on (a disabled warning leaves lastwarn
% alone, so this also shows that warning('off', id) silences it).
function [raised, texts] = warnings_of(fn, args)
  ids = watched_ids();
  before = warning();
  raised = {};
  texts = {};
  for i = 1:numel(ids)
    warning('off', 'all');
    warning('on', ids{i});
    lastwarn('', '');
    feval(fn, args{:});
    [msg, id] = lastwarn();
    if strcmp(id, ids{i})
      raised{end + 1} = id;
      texts{end + 1} = msg;
    end
  end
  warning(before);
end

function out = call_with_warnings(fn, args, state)
  ids = watched_ids();
  before = warning();
  for i = 1:numel(ids)
    warning(state, ids{i});
  end
  out = feval(fn, args{:});
  warning(before);
end

rand('state', 13);
randn('state', 13);
M = 200;
d = complex(randn(M, 1), randn(M, 1));
k = 0.4 * (rand(3, M) - 0.5);                 % |k| < 0.2, far from the faces of s = 0.5
at_face = k;
at_face(1, 1:20) = 0.5;                       % 20 of 200 (10 %) on the x face
two_at_face = k;
two_at_face(1, 1:2) = 0.5;                    % 2 of 200 = 1 %: not more than 1 %
outside = k;
outside(2, 1:30) = 0.7;                       % beyond the face, reach no cell

cube = @(samples, coords, varargin) [{samples, 16, coords, 0.5}, ...
                                     merge_args({4, 8, 0}, varargin)];
box = @(samples, coords, varargin) [{samples, 16, 12, 10, coords}, ...
                                    merge_args({4, 8, 0}, varargin), {0.5, 0.5, 0.5}];
% Degridding: the same grids, a volume in place of the samples.
G = complex(randn(16, 16, 16), randn(16, 16, 16));
Gbox = complex(randn(16, 12, 10), randn(16, 12, 10));
dcube = @(volume, coords, varargin) [{volume, 16, coords, 0.5}, merge_args({4, 8}, varargin)];
dbox = @(volume, coords, varargin) [{volume, 16, 12, 10, coords}, merge_args({4, 8}, varargin), ...
                                    {0.5, 0.5, 0.5}];
function a = merge_args(defaults, given)
  a = defaults;
  a(1:numel(given)) = given;
end

cases = { % what, form, function, arguments, warnings raised, text they must hold
  'coordinates 3 x M', 'cube', 'Regridding', cube(d, k), {}, {}
  'coordinates M x 3', 'cube', 'Regridding', cube(d, k.'), ...
      {'Regridding:coordinateLayout'}, {'200 x 3', '3 x M', 'coords.'''}
  'coordinates M x 3, box form', 'box', 'Regridding', box(d, k.'), ...
      {'Regridding:coordinateLayout'}, {'200 x 3'}
  'coordinates 3 x 3', 'cube', 'Regridding', cube(d(1:3), k(:, 1:3)), {}, {}
  'one sample as 1 x 3', 'cube', 'Regridding', cube(d(1), k(:, 1).'), {}, {}
  'coordinates as one column', 'cube', 'Regridding', cube(d, k(:)), {}, {}
  'M x C data of C = 3 coils', 'cube', 'Regridding', cube([d d d], k), ...
      {'Regridding:extraSamples'}, {'600 elements', '200 x, y, z triples', 'one coil'}
  'M x M from broadcasting', 'box', 'Regridding', box(d .* d.', k), ...
      {'Regridding:extraSamples'}, {'40000 elements', '200 x, y, z triples'}
  'samples as a row', 'cube', 'Regridding', cube(d.', k), {}, {}
  'coordinates in 1/m with s = 0.5', 'cube', 'Regridding', cube(d, 1000 * k), ...
      {'Regridding:noSampleOnGrid'}, {'none of the 200 samples', '16 x 16 x 16', '-s .. +s'}
  'coordinates in 1/m, box form', 'box', 'Regridding', box(d, 1000 * k), ...
      {'Regridding:noSampleOnGrid'}, {'16 x 12 x 10'}
  '10 % of the samples on a face', 'cube', 'Regridding', cube(d, at_face), ...
      {'Regridding:nearFace'}, {'20 of 200 samples (10%)', 'W/2 = 2 cells', 'kb_grid'}
  'complex coordinates (real part read), 10 % on a face', 'cube', 'Regridding', ...
      cube(d, complex(at_face, 5)), {'Regridding:nearFace'}, {'20 of 200 samples (10%)'}
  'complex coordinates in 1/m', 'box', 'Regridding', box(d, complex(1000 * k, 1)), ...
      {'Regridding:noSampleOnGrid'}, {'none of the 200 samples'}
  'complex coordinates inside', 'cube', 'Regridding', cube(d, complex(k, 9)), {}, {}
  '15 % beyond a face', 'box', 'Regridding', box(d, outside), ...
      {'Regridding:nearFace'}, {'30 of 200 samples (15%)', '(30 of them reach no cell at all)'}
  '1 % on a face', 'cube', 'Regridding', cube(d, two_at_face), {}, {}
  'empty call', 'cube', 'Regridding', cube([], []), {'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'}, {}
  'empty call, box form', 'box', 'Regridding', box([], []), ...
      {'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'}, {}
  'W = 0', 'cube', 'Regridding', cube(d, k, 0), {'Regridding:emptyKernel'}, {'W = 0'}
  'W < 0', 'box', 'Regridding', box(d, k, -4), {'Regridding:emptyKernel'}, {'W = -4'}
  'W = NaN', 'cube', 'Regridding', cube(d, k, NaN), {'Regridding:emptyKernel'}, {'W = NaN'}
  'W = Inf', 'cube', 'Regridding', cube(d, k, Inf), {'Regridding:emptyKernel'}, {'W = Inf'}
  'W = 0 and no samples', 'cube', 'Regridding', cube([], [], 0), ...
      {'Regridding:emptyKernel', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'}, {}
  'Degridding, coordinates 3 x M', 'cube', 'Degridding', dcube(G, k), {}, {}
  'Degridding, coordinates M x 3', 'cube', 'Degridding', dcube(G, k.'), ...
      {'Degridding:coordinateLayout'}, {'200 x 3', '3 x M', 'coords.'''}
  'Degridding, three volumes', 'box', 'Degridding', dbox(cat(4, Gbox, Gbox, Gbox), k), {}, {}
  'Degridding, coordinates in 1/m', 'box', 'Degridding', dbox(Gbox, 1000 * k), ...
      {'Degridding:noSampleOnGrid'}, {'none of the 200 samples', '16 x 12 x 10', 'every sample is zero'}
  'Degridding, 10 % of the samples on a face', 'cube', 'Degridding', dcube(G, at_face), ...
      {'Degridding:nearFace'}, {'20 of 200 samples (10%)', 'W/2 = 2 cells', 'kb_grid'}
  'Degridding, 15 % beyond a face', 'box', 'Degridding', dbox(Gbox, outside), ...
      {'Degridding:nearFace'}, {'(30 of them reach no cell at all)'}
  'Degridding, 1 % on a face', 'cube', 'Degridding', dcube(G, two_at_face), {}, {}
  'Degridding, W = 0', 'cube', 'Degridding', dcube(G, k, 0), ...
      {'Degridding:emptyKernel'}, {'W = 0', 'every sample is zero'}
  'Degridding, empty call, W = 0', 'cube', 'Degridding', {[], 0, [], 0.5, 0, 8}, ...
      {'MATLAB:MEX:EXAMPLES:MXISFINITE:empty', 'Degridding:emptyKernel'}, {}
  'Unapod given the image size', 'cube', 'Unapod', {complex(randn(16, 16, 16)), 8, 8, 8, 4, 8}, ...
      {'Unapod:extraElements'}, {'4096 elements', '8*8*8 = 512', 'gridded volume'}
  'Unapod given a stack of volumes', 'box', 'Unapod', {complex(randn(8, 6, 4, 3)), 8, 6, 4, 4, 8}, ...
      {'Unapod:extraElements'}, {'576 elements', '192', 'call it once per volume of a stack'}
  'Unapod given the grid size', 'box', 'Unapod', {complex(randn(16, 12, 10)), 16, 12, 10, 4, 8}, ...
      {}, {}
};

for r = 1:rows(cases)
  [what, form, fn, args, expected, needles] = cases{r, :};
  kbgrid_use(form);
  [raised, texts] = warnings_of(fn, args);
  if ~isequal(sort(raised), sort(expected))
    error('kbgrid:test', '%s: raised {%s}, expected {%s}', what, strjoin(raised, ', '), ...
          strjoin(expected, ', '));
  end
  for i = 1:numel(needles)
    if isempty(strfind(texts{1}, needles{i}))
      error('kbgrid:test', '%s: warning text lacks "%s": %s', what, needles{i}, texts{1});
    end
  end
  on = call_with_warnings(fn, args, 'on');
  off = call_with_warnings(fn, args, 'off');
  assert_same_bits(on, off, [what ': warnings on against off']);
  if any(strcmp(expected, 'Regridding:emptyKernel')) || any(strcmp(expected, 'Degridding:emptyKernel'))
    assert(~any(on(:)), '%s: an empty kernel gridded something', what);
  end
end

% A warning turned into an error ends the call with its identifier.
kbgrid_use('cube');
before = warning();
warning('error', 'Regridding:coordinateLayout');
expect_error(@() Regridding(d, 16, k.', 0.5, 4, 8, 0), 'Regridding:coordinateLayout');
warning(before);

% Sizes read from headers are often integers: every helper gives the double
% result for any numeric class.
b = kb_beta(4, 2);
helpers = { % function, double arguments, the same values in other classes
  @kb_beta,      {4, 2},                    {int32(4), 2}
  @kb_beta,      {4, 2},                    {uint8(4), int16(2)}
  @kb_beta,      {6, 1.5},                  {single(6), 1.5}
  @unapod_scale, {96, 4, b},                {int32(96), 4, b}
  @unapod_scale, {96, 4, b},                {int32(96), int32(4), b}
  @unapod_scale, {96, 80, 48, 4, b},        {uint16(96), int8(80), int64(48), 4, b}
  @unapod_scale, {33, 5, kb_beta(5, 2)},    {true * int32(33), uint8(5), kb_beta(5, 2)}
  @kb_grid,      {64, 32, 4, 2},            {int32(64), int16(32), uint8(4), int32(2)}
  @kb_grid,      {[64 64 32], [32 32 16], 4, 2}, {int32([64 64 32]), int32([32 32 16]), 4, 2}
  @kb_grid,      {64, 30, 4, 2, 'voxel', 1/64}, {uint32(64), 30, int8(4), 2, 'voxel', 1/64}
};
for h = 1:rows(helpers)
  [f, plain, other] = helpers{h, :};
  want = f(plain{:});
  got = f(other{:});
  if ~isequal(got, want) || ~strcmp(class(got), class(want))
    error('kbgrid:test', '%s with %s arguments differs from the double result', func2str(f), ...
          strjoin(cellfun(@class, other, 'UniformOutput', false), '/'));
  end
end
% The values the integer arithmetic used to give are gone.
assert(abs(kb_beta(int32(4), 2) - 8.996) < 1e-3);
assert(abs(unapod_scale(int32(96), 4, b) / 9.0e7 - 1) < 0.01);

% A box-form call with the cube folder on the path keeps the fixed count
% message; the help of each folder and the Octave guide say which folder holds
% which form.
kbgrid_use('cube');
expect_error(@() Regridding(d, 16, 16, 16, k, 4, 8, 0, 0.5, 0.5, 0.5), '', ...
             'Seven input arguments required.');
kbgrid_use('box');
expect_error(@() Regridding(d, 16, k, 0.5, 4, 8, 0), '', 'Eleven input arguments required.');
for f = {'cube', 'box'}
  kbgrid_use(f{1});
  text = help('Regridding');
  for needle = {'build/octave/cube', 'build/octave/box'}
    assert(~isempty(strfind(text, needle{1})), 'help Regridding (%s) lacks %s', f{1}, needle{1});
  end
end
guide = fileread(fullfile(fileparts(getenv('KBGRID_MATLAB_DIR')), 'docs', 'octave.md'));
assert(~isempty(regexp(guide, 'build/octave/cube/ +Regridding\.mex \(7 inputs', 'once')) && ...
       ~isempty(regexp(guide, 'build/octave/box/ +Regridding\.mex \(11 inputs', 'once')), ...
       'docs/octave.md does not say which folder holds which form');
