1;
% The forward model of help kb_cg, A = dV * Degridding o centered_fftn o
% zero-pad o (divide by the roll-off), built here from the plug-ins and
% helpers: A against its adjoint A' (the gridding chain) for odd and even
% sizes, both forms and samples near the faces; then kb_cg against the
% normal equations solved directly on a small grid, its first step, a large
% lambda, the tolerance, its residuals, and the call in both folders.

function c = chain(form, q, n, s, W, beta)
  % What A and A' need: the crop, dV / v on it, the plug-in calls.
  c.idx = arrayfun(@(a) floor((q(a) - n(a)) / 2) + (1:n(a)), 1:3, 'UniformOutput', false);
  kbgrid_use(form);
  v = Unapod(ones(q), q(1), q(2), q(3), W, beta) / unapod_scale(q(1), q(2), q(3), W, beta);
  c.scale = real(v(c.idx{:})) * prod(1 ./ (2 * s));
  c.q = q;
  c.form = form;
  if strcmp(form, 'cube')
    c.grid = @(d, k) Regridding(d, q(1), k, s(1), W, beta, 0);
    c.degrid = @(G, k) Degridding(G, q(1), k, s(1), W, beta);
  else
    c.grid = @(d, k) Regridding(d, q(1), q(2), q(3), k, W, beta, 0, s(1), s(2), s(3));
    c.degrid = @(G, k) Degridding(G, q(1), q(2), q(3), k, W, beta, s(1), s(2), s(3));
  end
end

function y = forward(c, x, k)
  kbgrid_use(c.form);
  G = zeros(c.q);
  G(c.idx{:}) = x .* c.scale;
  y = c.degrid(centered_fftn(G), k);
end

function x = adjoint(c, y, k)
  kbgrid_use(c.form);
  G = centered_ifftn(c.grid(y, k));
  x = G(c.idx{:}) .* c.scale;
end

function k = samples(M, q, s, W)
  % Most inside the face margin, a fifth within W/2 cells of the faces.
  cell = 2 * s(:) ./ q(:);
  k = (2 * rand(3, M) - 1) .* (s(:) - (W / 2) * cell);
  near = rand(1, M) < 0.2;
  k(:, near) = sign(randn(3, nnz(near))) .* (s(:) + (rand(3, nnz(near)) - 0.5) .* (W * cell));
end

rand('seed', 4);
randn('seed', 4);
kbgrid_use('cube');

% ---- A against A' ----------------------------------------------------------
cases = { % form, grid, image, extents, W
  'cube', [24 24 24], [12 12 12], [0.5 0.5 0.5], 4
  'cube', [21 21 21], [11 11 11], [0.6 0.6 0.6], 5
  'box',  [20 15 18], [10 7 9],   [0.5 0.4 0.7], 4
  'box',  [16 9 1],   [8 5 1],    [0.5 0.5 0.5], 3
};
for t = 1:rows(cases)
  [form, q, n, s, W] = cases{t, :};
  c = chain(form, q, n, s, W, kb_beta(W, 2));
  k = samples(600, q, s, W);
  x = complex(randn(n), randn(n));
  y = complex(randn(columns(k), 1), randn(columns(k), 1));
  Ax = forward(c, x, k);
  Ay = adjoint(c, y, k);
  err = abs(y' * Ax - Ay(:)' * x(:)) / max(norm(Ax) * norm(y), norm(Ay(:)) * norm(x(:)));
  printf('%s %s, image %s: <A x, y> against <x, A''y>: %.3g\n', form, mat2str(q), mat2str(n), err);
  assert(err <= 1e-12, '%s %s: chain adjointness error %.3g', form, mat2str(q), err);
end

% ---- kb_cg against the normal equations ---------------------------------------
% Box grid with an odd axis and an odd crop; A as a dense matrix, one column
% per voxel, and the regularised normal equations solved directly.
q = [12 10 9];
n = [6 5 4];
s = [0.5 0.4 0.6];
W = 4;
beta = kb_beta(W, 2);
c = chain('box', q, n, s, W, beta);
k = samples(300, q, s, W);
d = complex(randn(columns(k), 1), randn(columns(k), 1));
A = zeros(columns(k), prod(n));
for j = 1:prod(n)
  e = zeros(n);
  e(j) = 1;
  A(:, j) = forward(c, e, k);
end
AhA = A' * A;
lambda = 0.05 * trace(AhA) / prod(n);
exact = (AhA + lambda * eye(prod(n))) \ (A' * d);
kbgrid_use('box');
[x, residual, data_residual] = kb_cg(d, k, q, s, W, beta, n, 'lambda', lambda, ...
                                     'iterations', 400, 'tolerance', 1e-12);
err = norm(x(:) - exact) / norm(exact);
printf('kb_cg, %d iterations: %.3g from the direct solution, residual %.3g\n', numel(residual), ...
       err, residual(end));
assert(isequal(size(x), n), 'image size %s', mat2str(size(x)));
assert(err <= 1e-8 && residual(end) <= 1e-12, 'kb_cg misses the normal equations (%.3g)', err);
objective = sqrt(norm(d - A * x(:))^2 + lambda * norm(x(:))^2) / norm(d);
assert(abs(data_residual(end) - objective) <= 1e-9 * objective, 'data residual %.6g, not %.6g', ...
       data_residual(end), objective);
assert(all(diff(data_residual) <= 1e-12 * data_residual(1)), 'data residual rises');

% The first step is the steepest-descent one, alpha * A'd.
g = A' * d;
step = (g' * g) / (norm(A * g)^2 + lambda * (g' * g)) * g;
x1 = kb_cg(d, k, q, s, W, beta, n, 'lambda', lambda, 'iterations', 1);
assert(norm(x1(:) - step) <= 1e-12 * norm(step), 'first step');
% A lambda far above A'A leaves about A'd / lambda.
big = 1e6 * max(eig(AhA));
x = kb_cg(d, k, q, s, W, beta, n, 'lambda', big, 'iterations', 3);
assert(norm(x(:) - g / big) <= 1e-5 * norm(g / big), 'large lambda');
% The tolerance ends the iteration at the first residual below it.
[~, residual] = kb_cg(d, k, q, s, W, beta, n, 'lambda', lambda, 'iterations', 400, 'tolerance', 1e-3);
assert(residual(end) <= 1e-3 && all(residual(1:end-1) > 1e-3) && numel(residual) < 400, ...
       'tolerance: %s', sprintf('%.3g ', residual));
% Samples at the faces warn once per plug-in, not once per iteration.
kbgrid_use('box');
out = evalc('kb_cg(d, k, q, s, W, beta, n, ''iterations'', 5);');
assert(numel(strfind(out, 'Regridding:')) == 1 && numel(strfind(out, 'Degridding:')) == 1, ...
       'warnings: %s', out);
% Zero data: the zero image, no iteration.
[x, residual] = kb_cg(zeros(size(d)), k, q, s, W, beta, n);
assert(~any(x(:)) && isempty(residual), 'zero data');

% ---- both folders, classes, bad calls --------------------------------------------
q = [16 16 16];
n = 8;
k = samples(400, q, [0.5 0.5 0.5], W);
d = complex(randn(columns(k), 1), randn(columns(k), 1));
kbgrid_use('box');
box = kb_cg(d, k, q, 0.5, W, beta, [n n n], 'iterations', 5);
kbgrid_use('cube');
cube = kb_cg(d, k, 16, 0.5, W, beta, n, 'iterations', 5);
assert_same_bits(cube, box, 'cube against box folder');
assert_same_bits(kb_cg(single(d), single(k), int8(16), 0.5, W, beta, int8(n), 'ITERATIONS', int8(5)), ...
                 kb_cg(double(single(d)), double(single(k)), 16, 0.5, W, beta, n, 'iterations', 5), ...
                 'other classes');
assert_same_bits(kb_cg([d; 1; 2], [k(:); 0.3], 16, 0.5, W, beta, n, 'iterations', 5), cube, ...
                 'trailing data and coordinates');
bad = {
  {d, k, 16, 0.5, W, beta}
  {d, k, 16, 0.5, W, beta, 17}
  {d, k, 16, 0.5, W, beta, 0}
  {d(1:end-1), k, 16, 0.5, W, beta, n}
  {d, k, [16 16 8], 0.5, W, beta, n}
  {d, k, 16, 0.5, W, beta, n, 'iterations'}
  {d, k, 16, 0.5, W, beta, n, 'maxit', 3}
  {d, k, 16, 0.5, W, beta, n, 'lambda', -1}
  {d, k, 16, 0.5, W, beta, n, 'lambda', Inf}
  {d, k, 16, 0.5, W, beta, n, 'iterations', 2.5}
  {d, k, 16, 0.5, W, beta, n, 'iterations', Inf}
  {d, k, 16, 0.5, W, beta, n, 'tolerance', [1 2]}
  {d, k, 16, 0.5, W, beta, n, 'tolerance', NaN}
};
for b = 1:numel(bad)
  raised = false;
  try
    kb_cg(bad{b}{:});
  catch err
    raised = strncmp(err.message, 'kb_cg: ', 7) && strncmp(err.identifier, 'kbgrid:kb_cg:', 13);
  end
  assert(raised, 'bad call %d was not refused by kb_cg', b);
end
