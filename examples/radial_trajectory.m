function [k, w] = radial_trajectory(spokes, kmax, dr)
%RADIAL_TRAJECTORY  Centre-out 3-D radial spokes and their analytic density compensation.
%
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
