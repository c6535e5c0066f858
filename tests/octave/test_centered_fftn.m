1;
% centered_fftn against the literal sum, per axis (0-based n, c; Q cells):
%   G(c) = sum_n F(n) exp(-2*pi*i (c - floor(Q/2) + 1/2)(n - (Q-1)/2) / Q)
% the adjoint pair <centered_ifftn(x), y> = <x, centered_fftn(y)>, the
% inverse relation, the plain path for other classes, and both folders.

function g = literal(f)
  g = f;
  sz = size(f);
  sz(end + 1:4) = 1;
  for d = 1:3
    q = sz(d);
    n = 0:q-1;
    E = exp(-2i * pi * ((0:q-1).' - floor(q / 2) + 0.5) * (n - (q - 1) / 2) / q);
    perm = [d, setdiff(1:4, d)];
    r = permute(g, perm);
    rs = size(r);
    rs(end + 1:4) = 1;
    g = ipermute(reshape(E * reshape(r, q, []), rs), perm);
  end
end

function e = rel_max(a, b)
  e = max(abs(a(:) - b(:))) / max(abs(b(:)));
end

function x = crandn(sz)
  x = complex(randn(sz), randn(sz));
end

randn('seed', 5);
sizes = {[1 1 1], [2 3 4], [5 4 3], [7 8 1], [9 5 2], [1 6 5], [6 1 7], [6 6 6], ...
         [4 5 3 2], [8 1], [1 9], [33 20 17]};
for form = {'cube', 'box'}
  kbgrid_use(form{1});
  dir = getenv(['KBGRID_' upper(form{1}) '_DIR']);
  for m = {'centered_fftn', 'centered_ifftn', 'kb_ramped_fftn'}
    if !strcmp(fileparts(which(m{1})), dir)
      error('%s is not in %s', m{1}, dir);
    end
  end
  signatures = {'centered_fftn', 'G = centered_fftn(F)'
                'kb_ramped_fftn', 'F = kb_ramped_fftn(V, pre, post, order, threads)'};
  for h = 1:rows(signatures)
    if isempty(strfind(help(signatures{h, 1}), signatures{h, 2}))
      error('help %s in %s lacks "%s"', signatures{h, 1}, dir, signatures{h, 2});
    end
  end
  for t = 1:numel(sizes)
    sz = sizes{t};
    what = sprintf('%s %s', form{1}, mat2str(sz));
    f = crandn(sz);
    g = centered_fftn(f);
    err = rel_max(g, literal(f));
    if !isequal(size(g), size(f)) || !(err <= 1e-13)
      error('centered_fftn %s: size %s, error %.3g', what, mat2str(size(g)), err);
    end
    % The adjoint pair, for complex and for real operands.
    for real_input = [false true]
      x = crandn(sz);
      y = crandn(sz);
      if real_input
        x = real(x);
        y = real(y);
      end
      ax = centered_ifftn(x);
      ahy = centered_fftn(y);
      lhs = sum(conj(ax(:)) .* y(:));
      rhs = sum(conj(x(:)) .* ahy(:));
      rel = abs(lhs - rhs) / (norm(ax(:)) * norm(y(:)));
      if !(rel <= 1e-12)
        error('adjoint %s (real %d): relative mismatch %.3g', what, real_input, rel);
      end
    end
    % Both orders of the pair give numel times the identity, per volume.
    cells = prod([sz 1 1](1:3));
    if rel_max(centered_ifftn(centered_fftn(f)), cells * f) > 1e-13 ...
       || rel_max(centered_fftn(centered_ifftn(f)), cells * f) > 1e-13
      error('inverse %s: not %d times the identity', what, cells);
    end
  end
end

% Other classes take the per-axis path: single stays single, to its precision.
f = crandn([6 5 4]);
for fn = {@centered_fftn, @centered_ifftn}
  s = fn{1}(single(f));
  d = fn{1}(f);
  if !isa(s, 'single') || rel_max(double(s), d) > 1e-5
    error('%s: single input gives %s, error %.3g', func2str(fn{1}), class(s), ...
          rel_max(double(s), d));
  end
end
% An empty volume comes back as it was given.
for fn = {@centered_fftn, @centered_ifftn}
  e = fn{1}(zeros(0, 3, 2));
  if !isequal(size(e), [0 3 2])
    error('%s: empty input gives %s', func2str(fn{1}), mat2str(size(e)));
  end
end
% A unit voxel at the first corner is a pure phase ramp on the documented cells.
f = zeros(8, 1);
f(1) = 1;
k = (0:7).' - 4 + 0.5;
if max(abs(centered_fftn(f) - exp(-2i * pi * k * (-3.5) / 8))) > 1e-14
  error('centered_fftn: voxel 0 is not at x = -(Q-1)/2');
end
