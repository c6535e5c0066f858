% Degridding through the host: the adjoint of Regridding with normalise 0,
% the literal sum bit for bit, one column per volume, cube against box, what
% is ignored and what is accepted in place of the documented classes.
1;

function S = degrid(form, G, q, k, s, W, beta)
  kbgrid_use(form);
  if strcmp(form, 'cube')
    S = Degridding(G, q(1), k, s(1), W, beta);
  else
    S = Degridding(G, q(1), q(2), q(3), k, W, beta, s(1), s(2), s(3));
  end
end

function G = regrid(form, d, q, k, s, W, beta)
  kbgrid_use(form);
  if strcmp(form, 'cube')
    G = Regridding(d, q(1), k, s(1), W, beta, 0);
  else
    G = Regridding(d, q(1), q(2), q(3), k, W, beta, 0, s(1), s(2), s(3));
  end
end

function k = near_faces(M, q, s, W)
  % Positions from the middle of the grid out to half a kernel beyond the
  % faces, most of them within W/2 cells of a face (where the cut-off acts),
  % and the eight corners of the box +-s.
  cell = 2 * s(:) ./ q(:);
  reach = s(:) + (W / 2) * cell;
  k = (2 * rand(3, M) - 1) .* reach;
  edge = rand(3, M) < 0.5;
  side = sign(randn(3, M));
  span = s(:) + (rand(3, M) - 0.5) .* (W * cell);
  k(edge) = side(edge) .* span(edge);
  k = [k, ((dec2bin(0:7) - '0').' * 2 - 1) .* s(:)];
end

rand('seed', 5);
randn('seed', 5);
kbgrid_use('cube');  % kb_beta lies beside the plug-ins

% ---- adjointness: <Degridding(G), d> = <G, Regridding(d, 0)> ----------------
cases = { % form, sizes, extents, W, beta
  'cube', [16 16 16], [0.5 0.5 0.5], 4, kb_beta(4, 2)
  'cube', [15 15 15], [0.7 0.7 0.7], 5, kb_beta(5, 2)
  'box',  [12 9 16],  [0.5 0.3 0.8], 4, kb_beta(4, 2)
  'box',  [7 10 5],   [0.4 0.6 0.5], 3.5, 7
  'box',  [1 8 3],    [0.5 0.5 0.5], 2, 0
};
for c = 1:rows(cases)
  [form, q, s, W, beta] = cases{c, :};
  k = near_faces(400, q, s, W);
  M = columns(k);
  G = complex(randn(q), randn(q));
  d = complex(randn(M, 1), randn(M, 1));
  S = degrid(form, G, q, k, s, W, beta);
  A = regrid(form, d, q, k, s, W, beta);
  assert(isequal(size(S), [M 1]), '%s %s: size %s', form, mat2str(q), mat2str(size(S)));
  lhs = d' * S;
  rhs = A(:)' * G(:);
  err = abs(lhs - rhs) / max(norm(S) * norm(d), norm(A(:)) * norm(G(:)));
  printf('%s %s W=%g: adjointness error %.3g (%d of %d samples reach the grid)\n', form, ...
         mat2str(q), W, err, nnz(S), M);
  assert(err <= 1e-12, '%s %s W=%g: adjointness error %.3g', form, mat2str(q), W, err);
  assert(nnz(S) > M / 3 && nnz(S) < M, '%s %s: the samples do not straddle the faces', ...
         form, mat2str(q));
end

% ---- the literal sum, bit for bit --------------------------------------------
% Regridding of one unit sample is that sample's weights w(c) exactly; the
% sample must be sum_c w(c) * G(c) over the cells it reaches, added in storage
% order from +0.0, real and imaginary parts each on their own.
q = [9 8 7];
s = [0.5 0.45 0.6];
W = 4.5;
beta = 10;
k = near_faces(25, q, s, W);
G = complex(randn(q), randn(q));
S = degrid('box', G, q, k, s, W, beta);
for j = 1:columns(k)
  w = regrid('box', 1, q, k(:, j), s, W, beta);
  sr = 0;
  si = 0;
  for c = find(w(:)).'
    sr = sr + w(c) * real(G(c));
    si = si + w(c) * imag(G(c));
  end
  assert_same_bits([real(S(j)) imag(S(j))], [sr si], sprintf('sample %d against the literal sum', j));
end

% ---- volumes, classes, layouts ------------------------------------------------
q = [10 11 12];
s = [0.5 0.6 0.4];
W = 4;
beta = kb_beta(W, 2);
M = 300;
k = (rand(3, M) - 0.5) .* (2.1 * s(:));
k(1, 7) = NaN;
k(3, 11) = Inf;
k(2, 13) = -Inf;
G = complex(randn([q 3]), randn([q 3]));
G(4, 5, 6, 2) = complex(NaN, 1);
k_before = k .* 1;
G_before = G .* 1;
S3 = degrid('box', G, q, k, s, W, beta);
assert(isequal(size(S3), [M 3]), 'three volumes give %s', mat2str(size(S3)));
assert_same_bits(k, k_before, 'coordinates written');
assert_same_bits(G, G_before, 'volume written');
assert(S3(7, 1) == 0 && S3(11, 1) == 0 && S3(13, 1) == 0, 'non-finite positions give 0');
for v = 1:3
  one = degrid('box', G(:, :, :, v), q, k, s, W, beta);
  assert_same_bits(S3(:, v), one, sprintf('volume %d of three', v));
end
assert(any(isnan(S3(:, 2))) && ~any(reshape(isnan(S3(:, [1 3])), [], 1)), 'a NaN cell stays in its volume');
assert_same_bits(degrid('box', G, q, k, s, W, beta), S3, 'repeat');
% The same bits for any number of threads.
threads = getenv('KBGRID_NUM_THREADS');
for t = {'1', '3'}
  setenv('KBGRID_NUM_THREADS', t{1});
  assert_same_bits(degrid('box', G, q, k, s, W, beta), S3, [t{1} ' thread(s)']);
end
setenv('KBGRID_NUM_THREADS', threads);

% The shape of the volume is not examined, only its element count; the
% trailing coordinate elements are ignored, and so is the imaginary part of
% complex coordinates.
assert_same_bits(degrid('box', G(:), q, k, s, W, beta), S3, 'volumes as a column');
assert_same_bits(degrid('box', reshape(G, q(1), []), q, k, s, W, beta), S3, 'volumes as a matrix');
assert_same_bits(degrid('box', G, q, [k(:); 0.1; 0.2].', s, W, beta), S3, '3M+2 coordinates');
assert_same_bits(degrid('box', G, q, complex(k, 1), s, W, beta), S3, 'complex coordinates');

% A real volume is a complex one with zero imaginary part, bit for bit.
re = real(G(:, :, :, 1));
assert_same_bits(complex(degrid('box', re, q, k, s, W, beta)), ...
                 complex(degrid('box', complex(re, zeros(q)), q, k, s, W, beta)), 'real volume');

% The two forms agree on a cube grid; scalars of other classes read by value.
q = [12 12 12];
s = [0.5 0.5 0.5];
G = complex(randn(q), randn(q));
cube = degrid('cube', G, q, k, s, W, beta);
assert_same_bits(degrid('box', G, q, k, s, W, beta), cube, 'box against cube');
kbgrid_use('cube');
assert_same_bits(Degridding(G, int32(12), k, single(0.5), int8(4), beta), cube, 'integer scalars');
assert_same_bits(Degridding(G, 12.9, k, 0.5, 4, beta), cube, 'size truncated toward zero');

% Degenerate sizes: no samples, no cells.
assert(isequal(size(degrid('cube', G, q, [], s, W, beta)), [0 1]), 'no coordinates');
assert(isequal(size(degrid('cube', cat(4, G, G), q, [1 2], s, W, beta)), [0 2]), ...
       'fewer than three coordinates, two volumes');
kbgrid_use('box');
warn_state = warning('off', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty');
z = Degridding(zeros(0, 1), 0, 5, 5, k, W, beta, 0.5, 0.5, 0.5);
warning(warn_state);
assert(isequal(size(z), [M 1]) && ~any(z), 'a grid without cells gives zeros');
