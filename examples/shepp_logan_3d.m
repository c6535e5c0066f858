function e = shepp_logan_3d()
%SHEPP_LOGAN_3D  The ten ellipsoids of the modified 3-D Shepp-Logan phantom in the unit cube.
%
%   e = shepp_logan_3d() gives a struct array with fields rho (intensity),
%   axes (semi-axes), centre and R (rotation), for phantom_kspace and
%   phantom_image. Shared by demo_reconstruction and radial_phantom.
%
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
