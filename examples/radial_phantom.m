function p = radial_phantom(n, W, spoke_share)
%RADIAL_PHANTOM  The 3-D phantom of demo_reconstruction on a radial trajectory: data, weights, truth.
%
%   p = radial_phantom(n, W, spoke_share)
%
%   The set-up of demo_reconstruction, for examples and tests that compare
%   reconstructions: the ten ellipsoids of the modified 3-D Shepp-Logan
%   phantom in the unit cube, their closed-form Fourier transform sampled on
%   centre-out radial spokes to kmax = n/2 (golden-angle spiral directions,
%   radial step 0.5), the grid that kb_grid chooses for them (oversampling
%   2, every sample inside the face margin), and the phantom averaged over
%   each voxel of the image.
%
%   n            image size per axis
%   W            kernel width in grid cells
%   spoke_share  share of the demo's spoke count round(4*pi*kmax^2), about
%                one spoke per unit area at kmax (1: fully sampled, 0.25: a
%                quarter of it)
%
%   p has the fields
%     n, q, s, W, beta  image and grid size (q = 2n), extent and beta from
%                       kb_grid (voxels of 1/(2s), a little below 1/n), kernel
%     kmax, spokes      spoke length n/2, spoke count
%     k, dcf, d         3 x M positions, the analytic weights (each sample's
%                       share of its spherical shell), the unweighted data
%     idx, x            the grid's central n voxels (per axis) and their positions
%     truth             n x n x n phantom, averaged over 4^3 points per voxel
%
%   demo_reconstruction keeps its own copy of these functions.

kmax = n / 2;
dr = 0.5;
spokes = max(1, round(spoke_share * 4 * pi * kmax^2));
e = shepp_logan_3d();
[k, dcf] = radial_trajectory(spokes, kmax, dr);
g = kb_grid(n, k, W, 2);
q = g.N;
s = g.s;
beta = g.beta;
idx = g.crop{1};
x = (idx - (q + 1) / 2) / (2 * s);
p = struct('n', n, 'q', q, 's', s, 'W', W, 'beta', beta, 'kmax', kmax, 'spokes', spokes, ...
           'k', k, 'dcf', dcf, 'd', phantom_kspace(e, k), 'idx', idx, 'x', x, ...
           'truth', phantom_image(e, x, 4));
end

function e = shepp_logan_3d()
% Rows: intensity, semi-axes a b c, centre x0 y0 z0, rotation about z (deg),
% tilt about x (deg); in [-1, 1]^3 units, halved below to the unit cube.
t = [ 1.0  .6900 .920 .810   0      0      0     0   0
     -0.8  .6624 .874 .780   0    -.0184   0     0   0
     -0.2  .1100 .310 .220   .22    0      0   -18  10
     -0.2  .1600 .410 .280  -.22    0      0    18  10
      0.1  .2100 .250 .410   0     .35   -.15    0   0
      0.1  .0460 .046 .050   0     .1     .25    0   0
      0.1  .0460 .046 .050   0    -.1     .25    0   0
      0.1  .0460 .023 .020  -.08  -.605    0     0   0
      0.1  .0230 .023 .020   0    -.606    0     0   0
      0.1  .0230 .046 .020   .06  -.605    0     0   0];
e = struct('rho', {}, 'axes', {}, 'centre', {}, 'R', {});
for i = 1:size(t, 1)
  a = t(i, 8) * pi / 180;
  u = t(i, 9) * pi / 180;
  Rz = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
  Rx = [1 0 0; 0 cos(u) -sin(u); 0 sin(u) cos(u)];
  e(i).rho = t(i, 1);
  e(i).axes = 0.5 * t(i, 2:4).';
  e(i).centre = 0.5 * t(i, 5:7).';
  e(i).R = Rz * Rx;
end
end

function F = phantom_kspace(e, k)
% F(k) = integral of the phantom times exp(-2*pi*i k.x). For the ellipsoid
% x = c + R*diag(a)*u, |u| <= 1: rho * prod(a) * exp(-2*pi*i k.c) * B(|diag(a) R' k|),
% with the unit ball's B(q) = (sin(2 pi q) - 2 pi q cos(2 pi q)) / (2 pi^2 q^3).
F = zeros(size(k, 2), 1);
for i = 1:numel(e)
  qv = diag(e(i).axes) * (e(i).R.' * k);
  qn = sqrt(sum(qv.^2, 1)).';
  z = 2 * pi * qn;
  B = (sin(z) - z .* cos(z)) ./ (2 * pi^2 * qn.^3);
  small = z < 1e-3;                       % series, free of cancellation
  B(small) = 4 * pi / 3 * (1 - z(small).^2 / 10);
  F = F + e(i).rho * prod(e(i).axes) * exp(-2i * pi * (e(i).centre.' * k)).' .* B;
end
end

function f = phantom_image(e, x, sub)
% The phantom averaged over each voxel, from sub^3 points per voxel.
h = x(2) - x(1);
off = ((1:sub) - (sub + 1) / 2) * h / sub;
f = zeros(numel(x)^3, 1);
for i = 1:numel(e)
  % Only the voxels whose box can reach the ellipsoid are looked at.
  reach = sqrt(sum((e(i).R * diag(e(i).axes)).^2, 2)) + h;
  near = cell(1, 3);
  for a = 1:3
    near{a} = find(abs(x - e(i).centre(a)) <= reach(a));
  end
  [IX, IY, IZ] = ndgrid(near{:});
  cells = sub2ind(numel(x) * [1 1 1], IX(:), IY(:), IZ(:));
  P0 = [x(IX(:)); x(IY(:)); x(IZ(:))] - e(i).centre;
  A = diag(1 ./ e(i).axes) * e(i).R.';
  inside = zeros(numel(cells), 1);
  for ox = off
    for oy = off
      for oz = off
        u = A * (P0 + [ox; oy; oz]);
        inside = inside + (sum(u.^2, 1).' <= 1);
      end
    end
  end
  f(cells) = f(cells) + e(i).rho * inside / sub^3;
end
f = reshape(f, numel(x) * [1 1 1]);
end

function [k, w] = radial_trajectory(spokes, kmax, dr)
% Centre-out spokes along directions spread evenly over the sphere (golden
% angle spiral); sample i of a spoke at radius i*dr. Density compensation:
% each sample stands for its share of the spherical shell it sits in,
% 4/3 pi ((r + dr/2)^3 - (r - dr/2)^3) / spokes (about 4 pi r^2 dr / spokes).
j = (0:spokes - 1);
cz = 1 - (2 * j + 1) / spokes;
phi = j * pi * (3 - sqrt(5));
dirs = [sqrt(1 - cz.^2) .* cos(phi); sqrt(1 - cz.^2) .* sin(phi); cz];
r = (0:dr:kmax).';
k = reshape(permute(reshape(r, 1, 1, []) .* dirs, [1 3 2]), 3, []);
shell = 4 / 3 * pi * ((r + dr / 2).^3 - max(r - dr / 2, 0).^3) / spokes;
w = repmat(shell, spokes, 1);
end
