1;
% Degridding of a band-limited grid against the direct Fourier sum. An image
% f of n voxels, divided by the roll-off v that Unapod corrects and
% zero-padded into the middle of the Q-cell grid, has the grid
%   G(c) = sum_x (f ./ v)(x) exp(-2*pi*i k_c . x)
% (k_c the cell centres, x the voxel positions of help Regridding), built here
% by the literal sum per axis. Degridding of G must then give
%   sum_x f(x) exp(-2*pi*i k_j . x)
% at every sample inside the face margin, within the kernel's accuracy: the
% forward model that the help texts document.

function E = axis_sum(q, n, s, k)
  % exp(-2*pi*i k . x) over the n central voxel positions x of a q-cell axis,
  % one row per k.
  lo = floor((q - n) / 2);
  x = ((lo + 1:lo + n) - (q + 1) / 2) / (2 * s);
  E = exp(-2i * pi * (k(:) * x));
end

function S = separable_sum(f, E)
  % sum over m1, m2, m3 of f(m1, m2, m3) E{1}(j, m1) E{2}(j, m2) E{3}(j, m3), per row j.
  n = size(f);
  n(end + 1:3) = 1;
  A = E{1} * reshape(f, n(1), []);
  Z = repmat(E{2}, 1, n(3)) .* kron(E{3}, ones(1, n(2)));
  S = sum(A .* Z, 2);
end

function S = degrid(form, G, q, k, s, W, beta)
  kbgrid_use(form);
  if strcmp(form, 'cube')
    S = Degridding(G, q(1), k, s(1), W, beta);
  else
    S = Degridding(G, q(1), q(2), q(3), k, W, beta, s(1), s(2), s(3));
  end
end

rand('seed', 9);
randn('seed', 9);
kbgrid_use('cube');
cases = {
  'cube', [40 40 40], [20 20 20], [0.5 0.5 0.5]
  'box',  [40 36 45], [20 18 23], [0.5 0.4 0.6]
};
widths = [4 6 8];
limits = [1.5e-3 5e-4 5e-4];
M = 2000;
failed = {};
for c = 1:rows(cases)
  [form, q, n, s] = cases{c, :};
  f = complex(randn(n), randn(n));
  for w = 1:numel(widths)
    W = widths(w);
    beta = kb_beta(W, 2);
    inv_v = Unapod(ones(q), q(1), q(2), q(3), W, beta) / unapod_scale(q(1), q(2), q(3), W, beta);
    idx = arrayfun(@(a) floor((q(a) - n(a)) / 2) + (1:n(a)), 1:3, 'UniformOutput', false);
    % Cell centres k_c per axis; the grid is the transform of f ./ v.
    Ec = cell(1, 3);
    for a = 1:3
      kc = ((1:q(a)) - floor(q(a) / 2) - 0.5) * 2 * s(a) / q(a);
      Ec{a} = axis_sum(q(a), n(a), s(a), kc);
    end
    u = f .* inv_v(idx{:});
    G = reshape(Ec{1} * reshape(u, n(1), []), [q(1) n(2) n(3)]);
    G = permute(reshape(Ec{2} * reshape(permute(G, [2 1 3]), n(2), []), [q(2) q(1) n(3)]), [2 1 3]);
    G = permute(reshape(Ec{3} * reshape(permute(G, [3 1 2]), n(3), []), [q(3) q(1) q(2)]), [2 3 1]);

    lim = s(:) .* (1 - W ./ q(:));
    k = [(2 * rand(3, M) - 1), (dec2bin(0:7) - '0').' * 2 - 1] .* lim;
    Ej = arrayfun(@(a) axis_sum(q(a), n(a), s(a), k(a, :)), 1:3, 'UniformOutput', false);
    ref = separable_sum(f, Ej);
    got = degrid(form, G, q, k, s, W, beta);
    err = norm(got - ref) / norm(ref);
    fit = (ref' * got) / (ref' * ref);
    printf('%s %s W=%d: relative error %.3g against the direct sum, fitted scale %.6f%+.2gi\n', ...
           form, mat2str(q), W, err, real(fit), imag(fit));
    if !(err <= limits(w))
      failed{end + 1} = sprintf('%s W=%d: error %.3g above %.3g', form, W, err, limits(w));
    end
    if !(abs(fit - 1) <= 1e-3)
      failed{end + 1} = sprintf('%s W=%d: scale %s is not 1', form, W, num2str(fit));
    end
  end
end
if !isempty(failed)
  error('test_degridding_direct_sum:\n  %s', strjoin(failed, '\n  '));
end
