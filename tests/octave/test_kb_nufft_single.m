% kb_nufft with single coordinates: a single-precision plan. Against the
% direct sums at each tolerance it accepts (odd and even sizes, positions
% that wrap), against the double plan, the adjoint identity to single
% rounding, batches, thread counts, the normal operator, kb_cg, and what it
% takes and refuses.
1;
function E = direct_matrix(n, k)
  ax = arrayfun(@(a) ((0:n(a) - 1) - floor(n(a) / 2)) / n(a), 1:3, 'UniformOutput', false);
  [x1, x2, x3] = ndgrid(ax{:});
  E = exp(-2i * pi * (k' * [x1(:), x2(:), x3(:)]'));
end

function e = rel(a, b)
  e = norm(double(a(:)) - double(b(:))) / norm(double(b(:)));
end

function assert_single(v, what)
  assert(isa(v, 'single') && iscomplex(v), '%s: complex single expected, got %s', what, class(v));
end

kbgrid_use('cube');
rand('seed', 5);
randn('seed', 5);
cases = {[6 5 4], 1e-2; [7 9 5], 1e-3; [8 6 1], 1e-4; [5 5 5], 1e-5; [10 8 6], 1e-5};
for c = 1:rows(cases)
  [n, tol] = cases{c, :};
  M = 3 * prod(n);
  k = single((rand(3, M) - 0.5) .* (1.6 * n(:)));  % beyond Nyquist as well: wraps
  E = direct_matrix(n, double(k));
  op = kb_nufft(n, k, 'tol', tol);
  assert(strcmp(op.precision, 'single') && isa(op.coords, 'single'), 'a single plan');
  x = single(complex(randn([n 2]), randn([n 2])));
  y = single(complex(randn(M, 2), randn(M, 2)));
  fx = op * x;
  ay = op' * y;
  assert_single(fx, 'forward');
  assert_single(ay, 'adjoint');
  assert(isequal(size(fx), [M 2]) && isequal(size(ay), [n 2]), 'sizes');
  assert(rel(fx, E * double(reshape(x, [], 2))) < tol, 'forward %s: %g', mat2str(n), ...
         rel(fx, E * double(reshape(x, [], 2))));
  assert(rel(ay(:), reshape(E' * double(y), [], 1)) < tol, 'adjoint %s', mat2str(n));
  % forward is the adjoint of adjoint to single rounding
  lhs = double(fx(:))' * double(y(:));
  rhs = double(x(:))' * double(ay(:));
  assert(abs(lhs - rhs) < 1e-5 * abs(lhs), 'adjoint identity %s', mat2str(n));
  % batches give exactly the single coils; real and double data are converted
  for coil = 1:2
    assert(isequal(fx(:, coil), op.forward(x(:, :, :, coil))), 'forward batch');
    assert(isequal(ay(:, :, :, coil), op.adjoint(y(:, coil))), 'adjoint batch');
  end
  assert_same_bits(op' * double(y), ay, 'double data to a single plan');
  assert_same_bits(op * double(x), fx, 'double images to a single plan');
  assert_same_bits(op' * real(y), op' * complex(real(y), single(0)), 'real data');
  % the normal operator, with and without weights
  w = rand(M, 1);
  g = op.normal(x);
  assert_single(g, 'normal');
  assert(rel(g, op' * (op * x)) < tol, 'normal, no weights %s', mat2str(n));
  op.weights(w);
  assert(isa(op.weights(), 'single'), 'weights kept in single');
  g = op.normal(x);
  assert(rel(g, op' * (single(w) .* (op * x))) < tol, 'normal, weights %s', mat2str(n));
end

% Beside the double plan of the same positions: the same kernel, results
% apart by single rounding only.
n = [12 10 9];
M = 2000;
k = single((rand(3, M) - 0.5) .* n(:));
x = single(complex(randn(n), randn(n)));
y = single(complex(randn(M, 1), randn(M, 1)));
ops = kb_nufft(n, k, 'tol', 1e-4);
opd = kb_nufft(n, double(k), 'tol', 1e-4);
assert(strcmp(opd.precision, 'double'), 'double coords make a double plan');
assert(rel(ops * x, opd * double(x)) < 2e-6 && rel(ops' * y, opd' * double(y)) < 2e-6, 'single beside double');

% Thread counts give the same bits.
k = single((rand(3, 30000) - 0.5) .* [32; 28; 24]);
x = single(complex(randn(32, 28, 24), randn(32, 28, 24)));
y = single(complex(randn(30000, 2), randn(30000, 2)));
first = {};
for t = [1 2 3 7]
  op = kb_nufft([32 28 24], k, 'tol', 1e-3, 'threads', t);
  r = {op * x, op' * y, op.normal(x)};
  if isempty(first)
    first = r;
  end
  for part = 1:3
    assert_same_bits(r{part}, first{part}, sprintf('threads %d, result %d', t, part));
  end
end

% kb_cg keeps the plan's precision.
n = [8 8 8];
k = single((rand(3, 3000) - 0.5) .* n(:));
op = kb_nufft(n, k, 'tol', 1e-4);
truth = single(complex(randn(n), randn(n)));
xr = kb_cg(op, op * truth, 'iterations', 20);
assert(isa(xr, 'single') && rel(xr, truth) < 1e-2, 'kb_cg on a single plan: %s, %g', class(xr), rel(xr, truth));

% What a single plan refuses.
k = single(rand(3, 10) - 0.5);
assert(kb_nufft([6 5 4], k).tolerance == 1e-5, 'the single default tolerance');
expect_error(@() kb_nufft([6 5 4], k, 'tol', 1e-6), 'kb_nufft:badTolerance');
expect_error(@() kb_nufft([6 5 4], [k, single([0; NaN; 0])]), 'kb_nufft:badCoords');
op = kb_nufft([6 5 4], k);
expect_error(@() op' * {1}, 'kb_nufft:notNumeric');
expect_error(@() op.weights([ones(9, 1); 1e39]), 'kb_nufft:badWeights');
assert_single(op' * int8(ones(10, 1)), 'integer data to a single plan');
% The plug-in itself takes single or double data only, and single weights.
[id, tag] = kb_nufft_mex('create', [6 5 4], k, 1e-3, 1, single(ones(10, 1)));
expect_error(@() kb_nufft_mex('adjoint', id, tag, int8(ones(10, 1))), 'kb_nufft:notFullFloat');
assert_single(kb_nufft_mex('normal', id, tag, single(ones(6, 5, 4))), 'normal through the plug-in');
assert(kb_nufft_mex('free', id, tag), 'freed');
