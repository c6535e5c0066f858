% kb_nufft against the direct sums of its help on small images (odd, even,
% flat), the adjoint identity through op * x and op' * y, batches against
% single coils, the normal operator against adjoint(w .* forward), and the
% input checks.
1;
function E = direct_matrix(n, k)
  ax = arrayfun(@(a) ((0:n(a) - 1) - floor(n(a) / 2)) / n(a), 1:3, 'UniformOutput', false);
  [x1, x2, x3] = ndgrid(ax{:});
  E = exp(-2i * pi * (k' * [x1(:), x2(:), x3(:)]'));
end

function e = rel(a, b)
  e = norm(a(:) - b(:)) / norm(b(:));
end

kbgrid_use('cube');
rand('seed', 3);
randn('seed', 3);
cases = {[6 5 4], 1e-6; [7 9 5], 1e-10; [8 6 1], 1e-8; [5 5 5], 1e-3};
for c = 1:rows(cases)
  [n, tol] = cases{c, :};
  M = 3 * prod(n);
  k = (rand(3, M) - 0.5) .* (1.6 * n(:));  % beyond Nyquist as well: wraps
  E = direct_matrix(n, k);
  op = kb_nufft(n, k, 'tol', tol);
  x = complex(randn([n 2]), randn([n 2]));
  y = complex(randn(M, 2), randn(M, 2));
  fx = op * x;
  ay = op' * y;
  assert(isequal(size(fx), [M 2]) && isequal(size(ay), [n 2]), 'sizes');
  assert(rel(fx, E * reshape(x, [], 2)) < tol, 'forward %s: %g', mat2str(n), rel(fx, E * reshape(x, [], 2)));
  assert(rel(ay(:), reshape(E' * y, [], 1)) < tol, 'adjoint %s', mat2str(n));
  % forward is the adjoint of adjoint to rounding
  lhs = fx(:)' * y(:);
  rhs = x(:)' * ay(:);
  assert(abs(lhs - rhs) < 1e-12 * abs(lhs) * sqrt(numel(x)), 'adjoint identity %s', mat2str(n));
  % batches give exactly the single coils; real input is complex input
  for coil = 1:2
    assert(isequal(fx(:, coil), op.forward(x(:, :, :, coil))), 'forward batch');
    assert(isequal(ay(:, :, :, coil), op.adjoint(y(:, coil))), 'adjoint batch');
  end
  assert(isequal(op' * real(y), op' * complex(real(y), 0)), 'real data');
  % the normal operator, with and without weights, batch and single
  w = rand(M, 1);
  g = op.normal(x);
  assert(rel(g, op' * (op * x)) < 10 * tol, 'normal, no weights %s', mat2str(n));
  op.weights(w);
  assert(isequal(op.weights(), w), 'weights read back');
  g = op.normal(x);
  assert(rel(g, op' * (w .* (op * x))) < 10 * tol, 'normal, weights %s', mat2str(n));
  assert(isequal(g(:, :, :, 2), op.normal(x(:, :, :, 2))), 'normal batch');
  op2 = kb_nufft(n, k, 'tol', tol, 'weights', w);
  assert(isequal(op2.normal(x), g), 'weights option and weights method');
end

% input checks
op = kb_nufft([6 5 4], rand(3, 10) - 0.5);
x = ones(6, 5, 4);
expect_error(@() op * ones(6, 5, 3), 'kb_nufft:badImageSize');
expect_error(@() op.normal(ones(5, 6, 4)), 'kb_nufft:badImageSize');
expect_error(@() op' * ones(9, 1), 'kb_nufft:badData');
expect_error(@() op' * ones(10, 1, 2), 'kb_nufft:badData');
assert(isequal(op' * single(1:10)', op' * (1:10)'), 'single data are converted');
expect_error(@() op' * {1}, 'kb_nufft:notNumeric');
expect_error(@() x * op, 'kb_nufft:badCall');
expect_error(@() op.weights(ones(9, 1)), 'kb_nufft:badWeights');
expect_error(@() op.weights([ones(9, 1); NaN]), 'kb_nufft:badWeights');
expect_error(@() kb_nufft([6 5 4], rand(2, 10)), 'kb_nufft:badCoords');
expect_error(@() kb_nufft([6 5 4], [rand(3, 9), [0; Inf; 0]]), 'kb_nufft:badCoords');
expect_error(@() kb_nufft([6 0 4], rand(3, 10)), 'kb_nufft:badImageSize');
expect_error(@() kb_nufft([6 5.5 4], rand(3, 10)), 'kb_nufft:badImageSize');
expect_error(@() kb_nufft([6 5 4], rand(3, 10), 'tol', 1e-14), 'kb_nufft:badTolerance');
expect_error(@() kb_nufft([6 5 4], rand(3, 10), 'threads', -1), 'kb_nufft:badThreads');
expect_error(@() kb_nufft([6 5 4], rand(3, 10), 'weights', ones(3, 1)), 'kb_nufft:badWeights');
expect_error(@() kb_nufft([6 5 4], rand(3, 10), 'width', 4), 'kb_nufft:badOption');
expect_error(@() kb_nufft([6 5 4], rand(3, 10), 'tol'), 'kb_nufft:badOption');
op3 = kb_nufft(4, rand(3, 5) - 0.5);
assert(isequal(op3.image_size, [4 4 4]) && isequal(size(op3' * ones(5, 1)), [4 4 4]), 'scalar image size');
op0 = kb_nufft([4 4 4], zeros(3, 0));
assert(isequal(op0' * zeros(0, 2), zeros(4, 4, 4, 2)) && isequal(size(op0 * x(1:4, 1:4, 1:4)), [0 1]), 'no samples');
% a failed call leaves the plan as it was
assert(isequal(op.weights(), zeros(0, 1)) && isequal(size(op * x), [10 1]), 'plan after refused calls');

% Both plug-in folders carry the operator, its helpers and its help, and
% give the same bits. (Octave keeps the class definition it loaded first, so
% only the plug-in is taken from each folder; the files must be there.)
clear op op2 op3 op0
assert(kb_nufft_mex('count') == 0 && ~mislocked('kb_nufft_mex'), 'plans left: the plug-in would not reload');
k = rand(3, 30) - 0.5;
x = rand(6, 5, 4);
results = {};
for form = {'cube', 'box'}
  kbgrid_use(form{1});
  clear kb_nufft_mex
  dir = getenv(['KBGRID_' upper(form{1}) '_DIR']);
  assert(strcmp(fileparts(which('kb_nufft_mex')), dir), 'kb_nufft_mex is not in %s', dir);
  for m = {'kb_nufft.m', 'kb_coil_maps.m', 'kb_coil_combine.m', 'kb_cg.m', fullfile('private', 'kb_cg_operator.m')}
    assert(exist(fullfile(dir, m{1}), 'file') == 2, '%s is not in %s', m{1}, dir);
  end
  text = help('kb_nufft');
  for needle = {'x_j = (j - floor(n/2)) / n', 'sum_p d_c(p) exp(+2 pi i k_p . x)', ...
                'sum_x f_c(x) exp(-2 pi i k_p . x)', 'cycles per field of view'}
    assert(~isempty(strfind(text, needle{1})), 'help kb_nufft lacks "%s"', needle{1});
  end
  op = kb_nufft([6 5 4], k);
  results{end + 1} = op * x;
  clear op
end
assert_same_bits(results{2}, results{1}, 'cube and box folders');
