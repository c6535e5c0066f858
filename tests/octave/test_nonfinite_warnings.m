% NaN and Inf among the values and coordinates that Regridding and Degridding
% read: each call warns with the count (exactly the warnings of its row, with
% the texts it must hold), the result is the same bits with the warnings on
% and off, and a sample at a non-finite position is left out as if it had
% not been given. Values that are not read (surplus samples, the imaginary
% parts of coordinates) and calls where nothing can be reached say nothing.
1;

function ids = watched_ids()
  ids = {'Regridding:nonFiniteSamples', 'Regridding:nonFiniteCoordinates', ...
         'Regridding:noSampleOnGrid', 'Regridding:emptyKernel', 'Regridding:extraSamples', ...
         'Regridding:nearFace', 'Degridding:nonFiniteVolume', 'Degridding:nonFiniteCoordinates', ...
         'Degridding:noSampleOnGrid', 'Degridding:emptyKernel', 'Degridding:nearFace'};
end

% The watched warnings fn(args{:}) raises and their texts, one call per
% identifier with only that one on; and the results with all on and all off.
function [raised, texts, on, off] = warnings_of(fn, args)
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
  warning('on', 'all');
  on = feval(fn, args{:});
  warning('off', 'all');
  off = feval(fn, args{:});
  warning(before);
end

rand('state', 21);
randn('state', 21);
M = 200;
d = complex(randn(M, 1), randn(M, 1));
k = 0.4 * (rand(3, M) - 0.5);
G = complex(randn(16, 16, 16), randn(16, 16, 16));
Gbox = complex(randn(16, 12, 10), randn(16, 12, 10));

d_nan = d;
d_nan([3 50 199]) = [NaN; complex(1, Inf); -Inf];
d_imag_nan = d;
d_imag_nan(9) = complex(1, NaN);
k_nan = k;
k_nan(1, 4) = NaN;
k_nan(3, 100) = -Inf;
keep = true(1, M);
keep([4 100]) = false;
G_nan = G;
G_nan([1 77 4000 4096]) = NaN;
G_nan(500) = Inf;
k_all_nan = NaN(3, M);

cube = @(samples, coords, varargin) [{samples, 16, coords, 0.5}, merge_args({4, 8, 0}, varargin)];
box = @(samples, coords, varargin) [{samples, 16, 12, 10, coords}, merge_args({4, 8, 0}, varargin), ...
                                    {0.5, 0.5, 0.5}];
dcube = @(volume, coords, varargin) [{volume, 16, coords, 0.5}, merge_args({4, 8}, varargin)];
dbox = @(volume, coords, varargin) [{volume, 16, 12, 10, coords}, merge_args({4, 8}, varargin), ...
                                    {0.5, 0.5, 0.5}];
function a = merge_args(defaults, given)
  a = defaults;
  a(1:numel(given)) = given;
end

cases = { % what, form, function, arguments, warnings raised, text they must hold
  'clean', 'cube', 'Regridding', cube(d, k), {}, {}
  'NaN, Inf samples', 'cube', 'Regridding', cube(d_nan, k), ...
      {'Regridding:nonFiniteSamples'}, {'3 of the 200 samples are NaN or Inf', 'isfinite'}
  'NaN samples, normalised, box form', 'box', 'Regridding', box(d_nan, k, 4, 8, 1), ...
      {'Regridding:nonFiniteSamples'}, {'3 of the 200 samples'}
  'a NaN imaginary part', 'cube', 'Regridding', cube(d_imag_nan, k), ...
      {'Regridding:nonFiniteSamples'}, {'1 of the 200 samples is NaN or Inf'}
  'real samples with NaN', 'cube', 'Regridding', cube([NaN; real(d(2:end))], k), ...
      {'Regridding:nonFiniteSamples'}, {'1 of the 200 samples'}
  'NaN in surplus samples only', 'cube', 'Regridding', cube([d; NaN], k), ...
      {'Regridding:extraSamples'}, {}
  'NaN and Inf coordinates', 'cube', 'Regridding', cube(d, k_nan), ...
      {'Regridding:nonFiniteCoordinates'}, ...
      {'2 of the 200 samples have a NaN or Inf coordinate', 'left out of the grid'}
  'NaN imaginary parts of coordinates', 'box', 'Regridding', box(d, complex(k, NaN)), {}, {}
  'every coordinate NaN', 'cube', 'Regridding', cube(d, k_all_nan), ...
      {'Regridding:nonFiniteCoordinates', 'Regridding:noSampleOnGrid'}, {'200 of the 200'}
  'NaN samples, W = 0', 'cube', 'Regridding', cube(d_nan, k_nan, 0), ...
      {'Regridding:emptyKernel'}, {}
  'NaN samples, a grid without cells', 'box', 'Regridding', ...
      {d_nan, 16, 0, 10, k, 4, 8, 0, 0.5, 0.5, 0.5}, {}, {}
  'Degridding, clean', 'cube', 'Degridding', dcube(G, k), {}, {}
  'Degridding, NaN and Inf in the volume', 'cube', 'Degridding', dcube(G_nan, k), ...
      {'Degridding:nonFiniteVolume'}, {'5 of the 4096 elements of the volume are NaN or Inf'}
  'Degridding, two coils, one with NaN', 'cube', 'Degridding', dcube(cat(4, G, G_nan), k), ...
      {'Degridding:nonFiniteVolume'}, {'5 of the 8192 elements'}
  'Degridding, NaN coordinates', 'box', 'Degridding', dbox(Gbox, k_nan), ...
      {'Degridding:nonFiniteCoordinates'}, {'2 of the 200 samples', 'their values are zero'}
  'Degridding, NaN volume, W = NaN', 'cube', 'Degridding', dcube(G_nan, k, NaN), ...
      {'Degridding:emptyKernel'}, {}
};

for r = 1:rows(cases)
  [what, form, fn, args, expected, needles] = cases{r, :};
  kbgrid_use(form);
  [raised, texts, on, off] = warnings_of(fn, args);
  if ~isequal(sort(raised), sort(expected))
    error('kbgrid:test', '%s: raised {%s}, expected {%s}', what, strjoin(raised, ', '), ...
          strjoin(expected, ', '));
  end
  for i = 1:numel(needles)
    if isempty(strfind(texts{1}, needles{i}))
      error('kbgrid:test', '%s: warning text lacks "%s": %s', what, needles{i}, texts{1});
    end
  end
  assert_same_bits(on, off, [what ': warnings on against off']);
end

% A sample at a non-finite position is left out: the grid is the same bits
% as without it, and Degridding gives it +0.
warning('off', 'all');
for form = {'cube', 'box'}
  kbgrid_use(form{1});
  if strcmp(form{1}, 'cube')
    grid = @(s, c, norm) Regridding(s, 16, c, 0.5, 4, 8, norm);
    degrid = @(v, c) Degridding(v, 16, c, 0.5, 4, 8);
    volume = G;
  else
    grid = @(s, c, norm) Regridding(s, 16, 12, 10, c, 4, 8, norm, 0.5, 0.5, 0.5);
    degrid = @(v, c) Degridding(v, 16, 12, 10, c, 4, 8, 0.5, 0.5, 0.5);
    volume = Gbox;
  end
  for norm = [0 1]
    assert_same_bits(grid(d, k_nan, norm), grid(d(keep), k(:, keep), norm), ...
                     sprintf('%s: NaN positions left out, normalise %d', form{1}, norm));
  end
  s = degrid(volume, k_nan);
  assert(all(s(~keep) == 0), '%s: samples at NaN positions are not zero', form{1});
  assert_same_bits(s(keep), degrid(volume, k(:, keep)), [form{1} ': the other samples']);
end
warning('on', 'all');

% A warning turned into an error ends the call with its identifier, and the
% next call runs.
kbgrid_use('cube');
before = warning();
warning('error', 'Regridding:nonFiniteSamples');
expect_error(@() Regridding(d_nan, 16, k, 0.5, 4, 8, 0), 'Regridding:nonFiniteSamples');
warning('error', 'Degridding:nonFiniteCoordinates');
expect_error(@() Degridding(G, 16, k_nan, 0.5, 4, 8), 'Degridding:nonFiniteCoordinates');
warning(before);
assert(any(Regridding(d, 16, k, 0.5, 4, 8, 0)(:)), 'the session is usable afterwards');
