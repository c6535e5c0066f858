% Long run: every plug-in is called a few thousand times on small and medium
% inputs and through its error paths, while the host's resident memory is
% watched. After a warm-up the memory must level off: one lost kernel table
% per call would add 80 kB per call, one lost message a few hundred bytes.
% KBGRID_SOAK_ROUNDS=n changes the number of measured rounds.
1;

function kib = resident_kib()
  status = fileread('/proc/self/status');
  tok = regexp(status, 'VmRSS:\s*(\d+)\s*kB', 'tokens', 'once');
  kib = str2double(tok{1});
end

function raised = raises(f, args)
  raised = false;
  try
    f(args{:});
  catch
    raised = true;
  end
end

% Runs body(k) for the warm-up rounds and then for the measured rounds;
% returns the growth of the resident memory over the measured rounds.
function growth = measure(name, body, warm, rounds)
  for k = 1:warm
    body(k);
  end
  before = resident_kib();
  tic;
  for k = 1:rounds
    body(k);
  end
  growth = resident_kib() - before;
  printf('%-34s %6d rounds  %8.1f s  RSS %7d kB -> %+6d kB\n', name, rounds, toc, before, growth);
end

function regridding_round(k, form, small, medium)
  c = small;
  if mod(k, 4) == 0
    c = medium;
  end
  c.args{c.flag} = mod(k, 2);  % alternate normalisation, the weight scratch
  v = Regridding(c.args{:});
  assert(isequal(size(v), c.dims), '%s Regridding gave size %s', form, mat2str(size(v)));
end

function degridding_round(k, small, medium)
  c = small;
  if mod(k, 4) == 0
    c = medium;
  end
  v = Degridding(c.args{:});
  assert(isequal(size(v), c.dims), 'Degridding gave size %s', mat2str(size(v)));
end

function unapod_round(k, small, medium)
  c = small;
  if mod(k, 4) == 0
    c = medium;
  end
  v = Unapod(c{:});
  assert(isequal(size(v), [c{2:4}]), 'Unapod gave size %s', mat2str(size(v)));
end

% Each call in `accepted` (unusual but valid) must go through; each in `bad`
% must raise, and so must asking for two outputs.
function error_round(f, good, bad, accepted)
  for a = 1:numel(accepted)
    f(accepted{a}{:});
  end
  for b = 1:numel(bad)
    assert(raises(f, bad{b}), 'malformed call %d did not raise', b);
  end
  % Two outputs asked for.
  try
    [a, b] = f(good{:});
    error('kbgrid:test', 'two outputs did not raise');
  catch err
    assert(~strcmp(err.identifier, 'kbgrid:test'), err.message);
  end
end

function cases = malformed(good, size_slots, sample_slot, coord_slot)
  cases = {good(1:end-1), [good, {1}], {}};
  for s = size_slots
    for bad_size = {NaN, -1, 2^40, -Inf}
      a = good;
      a{s} = bad_size{1};
      cases{end+1} = a;
    end
  end
  a = good;
  a{sample_slot} = int32(real(a{sample_slot}));
  cases{end+1} = a;
  a = good;
  a{sample_slot} = single(a{sample_slot});
  cases{end+1} = a;
  a = good;
  a{sample_slot} = {a{sample_slot}};
  cases{end+1} = a;
  if coord_slot
    a = good;  % more coordinate triples than samples
    a{coord_slot} = [a{coord_slot}; a{coord_slot}];
    cases{end+1} = a;
    a = good;
    a{coord_slot} = 'abc';
    cases{end+1} = a;
  end
end

% Rounds of valid calls; an error round makes some twenty failing calls, so
% a quarter as many of those.
rounds = str2double(getenv('KBGRID_SOAK_ROUNDS'));
if isnan(rounds)
  rounds = 2000;
end
error_rounds = ceil(rounds / 4);
warm = 200;
error_warm = 50;
tolerance_kib = 256;
warning('off', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty');
% The small grids put most samples near a face; the warnings still run, unprinted.
for id = {'Regridding:nearFace', 'Regridding:extraSamples', 'Regridding:coordinateLayout', ...
          'Regridding:noSampleOnGrid', 'Regridding:emptyKernel', 'Unapod:extraElements'}
  warning('off', id{1});
end
% The first output and the first reading of /proc allocate buffers of their
% own; have them before any baseline.
printf('soak: %d rounds of valid calls, %d of failing ones, tolerance %d kB (VmRSS %d kB)\n', ...
       rounds, error_rounds, tolerance_kib, resident_kib());
rand('seed', 6);

n_small = 10;
k_small = (rand(3 * n_small, 1) - 0.5) * 0.9;
v_small = complex(randn(n_small, 1), randn(n_small, 1));
n_medium = 2000;
k_medium = (rand(3 * n_medium, 1) - 0.5) * 0.9;
v_medium = complex(randn(n_medium, 1), randn(n_medium, 1));
v_real = real(v_small);

results = {};

kbgrid_use('cube');
small = struct('args', {{v_small, 8, k_small, 0.5, 4, 10, 0}}, 'flag', 7, 'dims', [8 8 8]);
medium = struct('args', {{v_medium, 32, k_medium, 0.5, 4, 10, 0}}, 'flag', 7, 'dims', [32 32 32]);
results(end+1, :) = {'Regridding (cube)', measure('Regridding cube, valid', ...
    @(k) regridding_round(k, 'cube', small, medium), warm, rounds)};
good = small.args;
bad = malformed(good, 2, 1, 3);
extra = {{[], 4, [], 0.5, 2, 5, 1}, {v_real, 8, k_small, 0.5, 4, 10, 1}};  % empty, real samples
results(end+1, :) = {'Regridding (cube) errors', measure('Regridding cube, errors', ...
    @(k) error_round(@Regridding, good, bad, extra), error_warm, error_rounds)};

% Degridding: two volumes at a time for the medium calls (the batch path).
g_small = complex(randn(8, 8, 8), randn(8, 8, 8));
g_medium = complex(randn(32, 32, 32, 2), randn(32, 32, 32, 2));
small = struct('args', {{g_small, 8, k_small, 0.5, 4, 10}}, 'dims', [n_small 1]);
medium = struct('args', {{g_medium, 32, k_medium, 0.5, 4, 10}}, 'dims', [n_medium 2]);
results(end+1, :) = {'Degridding (cube)', measure('Degridding cube, valid', ...
    @(k) degridding_round(k, small, medium), warm, rounds)};
good = small.args;
bad = malformed(good, 2, 1, 0);
bad{end+1} = {g_small, 8, 'abc', 0.5, 4, 10};
bad{end+1} = {g_small(1:end-1), 8, k_small, 0.5, 4, 10};  % fewer elements than cells
bad{end+1} = {[g_small(:); 1], 8, k_small, 0.5, 4, 10};    % not a whole number of volumes
extra = {{[], 0, k_small, 0.5, 2, 5}, {real(g_small), 8, k_small, 0.5, 4, 10}};  % empty, real volume
results(end+1, :) = {'Degridding (cube) errors', measure('Degridding cube, errors', ...
    @(k) error_round(@Degridding, good, bad, extra), error_warm, error_rounds)};

u_small = complex(randn(8, 8, 8), randn(8, 8, 8));
u_medium = complex(randn(32, 32, 32), randn(32, 32, 32));
u_good = {u_small, 8, 8, 8, 4, 10};
results(end+1, :) = {'Unapod', measure('Unapod, valid', ...
    @(k) unapod_round(k, u_good, {u_medium, 32, 32, 32, 4, 10}), warm, rounds)};
u_bad = malformed(u_good, 2:4, 1, 0);
u_bad{end+1} = {u_small, 9, 8, 8, 4, 10};  % fewer image elements than cells
results(end+1, :) = {'Unapod errors', measure('Unapod, errors', ...
    @(k) error_round(@Unapod, u_good, u_bad, {{[], 0, 0, 0, 2, 5}}), error_warm, error_rounds)};

kbgrid_use('box');
small = struct('args', {{v_small, 8, 6, 7, k_small, 4, 10, 0, 0.5, 0.4, 0.6}}, 'flag', 8, ...
               'dims', [8 6 7]);
medium = struct('args', {{v_medium, 32, 24, 16, k_medium, 4, 10, 0, 0.5, 0.5, 0.5}}, 'flag', 8, ...
                'dims', [32 24 16]);
results(end+1, :) = {'Regridding (box)', measure('Regridding box, valid', ...
    @(k) regridding_round(k, 'box', small, medium), warm, rounds)};
good = small.args;
bad = malformed(good, 2:4, 1, 5);
results(end+1, :) = {'Regridding (box) errors', measure('Regridding box, errors', ...
    @(k) error_round(@Regridding, good, bad, {{[], 2, 3, 4, [], 2, 5, 1, 1, 1, 1}, ...
                                              {v_real, 8, 6, 7, k_small, 4, 10, 1, 0.5, 0.4, 0.6}}), ...
    error_warm, error_rounds)};
small = struct('args', {{complex(randn(8, 6, 7), 1), 8, 6, 7, k_small, 4, 10, 0.5, 0.4, 0.6}}, ...
               'dims', [n_small 1]);
medium = struct('args', {{g_medium, 32, 16, 64, k_medium, 4, 10, 0.5, 0.5, 0.5}}, 'dims', [n_medium 2]);
results(end+1, :) = {'Degridding (box)', measure('Degridding box, valid', ...
    @(k) degridding_round(k, small, medium), warm, rounds)};

failed = {};
for r = 1:rows(results)
  if results{r, 2} > tolerance_kib
    failed{end+1} = sprintf('%s grew by %d kB', results{r, :});
  end
end
if ~isempty(failed)
  error('kbgrid:soak', 'resident memory grew beyond %d kB: %s', tolerance_kib, strjoin(failed, '; '));
end
