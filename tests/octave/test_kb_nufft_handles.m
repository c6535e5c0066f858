% kb_nufft's plans and their handles: every misuse of a handle (used after
% delete through a copy or a transposed view, forged, of the wrong class) is
% an error and never a crash; the plug-in stays locked exactly while plans
% exist; clear frees a plan, and 1,000 create/delete cycles (with the normal
% operator's kernel) give the memory back.
1;
function kib = resident_kib()
  status = fileread('/proc/self/status');
  tok = regexp(status, 'VmRSS:\s*(\d+)\s*kB', 'tokens', 'once');
  kib = str2double(tok{1});
end

% One plan made, used (with the normal operator's kernel and a transposed
% view) and then deleted or cleared, in turn.
function cycle(n, k, x, by_clear)
  op = kb_nufft(n, k, 'weights', ones(size(k, 2), 1));
  y = op * x;
  g = op.normal(x);
  v = op';
  assert(isequal(size(y), [size(k, 2) 1]) && isequal(size(g), n) && isequal(size(v * y), n), 'cycle results');
  if by_clear
    clear op v
  else
    delete(op);
  end
  assert(kb_nufft_mex('count') == 0, 'the plan outlived its object');
end

kbgrid_use('cube');
rand('seed', 5);
n = [8 8 8];
k = (rand(3, 200) - 0.5) .* n(:);
x = rand(n);
assert(kb_nufft_mex('count') == 0, 'no plans at start');

% A copy of the handle is the same object: after delete both are unusable.
op = kb_nufft(n, k);
b = op;
v = op';
y = op * x;
assert(isequal(v * y, op.adjoint(y)), 'transposed view');
assert(mislocked('kb_nufft_mex'), 'locked while a plan exists');
delete(op);
assert(kb_nufft_mex('count') == 0, 'delete frees the plan');
assert(~mislocked('kb_nufft_mex'), 'unlocked once no plan exists');
expect_error(@() b * x, 'kb_nufft:invalidHandle');
expect_error(@() v * y, 'kb_nufft:invalidHandle');
expect_error(@() b.normal(x), 'kb_nufft:invalidHandle');
expect_error(@() b.weights(ones(200, 1)), 'kb_nufft:invalidHandle');
delete(b);  % deleting twice is harmless
clear op b v

% clear frees the plan, also when a transposed view outlived its parent name
op = kb_nufft(n, k);
v = op';
clear op
assert(kb_nufft_mex('count') == 1, 'the view keeps the plan');
assert(isequal(size(v * (1:200)'), n), 'view after its parent was cleared');
clear v
assert(kb_nufft_mex('count') == 0, 'clear frees the plan');

% Forged, stale and wrong-class handles at the plug-in itself.
[id, tag] = kb_nufft_mex('create', n, k, 1e-6, 1, []);
assert(isa(id, 'uint64') && isa(tag, 'uint64'), 'handle classes');
good = kb_nufft_mex('forward', id, tag, x);
forged = {{id, tag + 1}, {id + 1, tag}, {uint64(0), uint64(0)}, {id, bitxor(tag, uint64(1))}};
for f = 1:numel(forged)
  expect_error(@() kb_nufft_mex('forward', forged{f}{:}, x), 'kb_nufft:invalidHandle');
  assert(~kb_nufft_mex('free', forged{f}{:}), 'a forged handle freed a plan');
end
wrong = {{double(id), tag}, {id, double(tag)}, {int64(id), tag}, {[id id], tag}, {'id', tag}, {single(id), tag}};
for f = 1:numel(wrong)
  expect_error(@() kb_nufft_mex('forward', wrong{f}{:}, x), 'kb_nufft:badHandle');
end
expect_error(@() kb_nufft_mex('forward', id), 'kb_nufft:badHandle');
expect_error(@() kb_nufft_mex('forward', id, tag), 'kb_nufft:badCall');
expect_error(@() kb_nufft_mex('bogus', id, tag, x), 'kb_nufft:badCall');
expect_error(@() kb_nufft_mex(), 'kb_nufft:badCall');
expect_error(@() kb_nufft_mex(42), 'kb_nufft:badCall');
assert(isequal(kb_nufft_mex('forward', id, tag, x), good), 'the plan survived the misuse');
assert(kb_nufft_mex('free', id, tag), 'free');
assert(~kb_nufft_mex('free', id, tag), 'second free');
expect_error(@() kb_nufft_mex('forward', id, tag, x), 'kb_nufft:invalidHandle');
% a new plan never takes a freed plan's handle
[id2, tag2] = kb_nufft_mex('create', n, k, 1e-6, 1, []);
assert(id2 ~= id, 'ids are not reused');
expect_error(@() kb_nufft_mex('forward', id, tag, x), 'kb_nufft:invalidHandle');
kb_nufft_mex('free', id2, tag2);

% Other classes where an operator belongs.
expect_error(@() kb_coil_maps(struct('image_size', n), ones(200, 1)), 'kb_coil_maps:badCall');
expect_error(@() kb_cg(kb_nufft(n, k), ones(200, 1), 'maps', 'abc'), 'kb_cg:badMaps');
assert(kb_nufft_mex('count') == 0, 'a refused kb_cg call keeps no plan');

% Memory: after a warm-up, 1,000 cycles must not grow the resident set by
% more than 8 MB (one lost plan and kernel per cycle would add over 60 MB).
for c = 1:50
  cycle([16 16 16], (rand(3, 2000) - 0.5) * 16, rand(16, 16, 16), mod(c, 2));
end
before = resident_kib();
for c = 1:1000
  cycle([16 16 16], (rand(3, 2000) - 0.5) * 16, rand(16, 16, 16), mod(c, 2));
end
growth = resident_kib() - before;
printf('RSS %d kB -> %+d kB over 1000 cycles\n', before, growth);
% AddressSanitizer holds freed memory back in its quarantine, so under it the
% resident set says nothing about leaks (the run without it judges them); the
% cycles still run there, for its checks of every access.
if isempty(strfind(getenv('LD_PRELOAD'), 'libasan'))
  assert(growth < 8192, 'resident memory grew by %d kB over 1000 plans', growth);
end
assert(kb_nufft_mex('count') == 0 && ~mislocked('kb_nufft_mex'), 'no plan left');
