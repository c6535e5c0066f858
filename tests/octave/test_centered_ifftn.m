1;
% centered_ifftn against the literal sum, per axis (0-based c, n; Q cells):
%   F(n) = sum_c G(c) exp(2*pi*i (c - floor(Q/2) + 1/2)(n - (Q-1)/2) / Q)
% for odd and even sizes, axes of length 1 and a stack of volumes.

function f = literal(g)
  f = g;
  sz = size(g);
  sz(end + 1:4) = 1;
  for d = 1:3
    q = sz(d);
    c = 0:q-1;
    E = exp(2i * pi * ((0:q-1).' - (q - 1) / 2) * (c - floor(q / 2) + 0.5) / q);
    perm = [d, setdiff(1:4, d)];
    r = permute(f, perm);
    rs = size(r);
    rs(end + 1:4) = 1;
    f = ipermute(reshape(E * reshape(r, q, []), rs), perm);
  end
end

dir = getenv('KBGRID_CUBE_DIR');
if isempty(dir)
  error('KBGRID_CUBE_DIR must name the plug-in folder');
end
addpath(dir);
randn('seed', 3);
sizes = {[1 1 1], [2 3 4], [5 4 3], [7 8 1], [9 5 2], [1 6 5], [6 6 6], [4 5 3 2]};
for t = 1:numel(sizes)
  g = complex(randn(sizes{t}), randn(sizes{t}));
  f = centered_ifftn(g);
  ref = literal(g);
  err = max(abs(f(:) - ref(:))) / max(abs(ref(:)));
  if !isequal(size(f), size(g)) || !(err <= 1e-13)
    error('centered_ifftn %s: size %s, error %.3g', mat2str(sizes{t}), mat2str(size(f)), err);
  end
end

% Real input gives the same as its complex twin; a sample at the first cell
% of an even axis (k = -(Q/2 - 1/2) cells) is a pure phase ramp at the
% documented voxel positions.
g = randn(4, 5, 6);
if max(abs(centered_ifftn(g)(:) - centered_ifftn(complex(g))(:))) > 1e-13
  error('centered_ifftn: real input differs from complex input');
end
g = zeros(8, 1);
g(1) = 1;
x = (0:7).' - 3.5;
if max(abs(centered_ifftn(g) - exp(2i * pi * (-3.5) * x / 8))) > 1e-14
  error('centered_ifftn: first cell is not at k = -(Q/2 - 1/2) cells');
end
