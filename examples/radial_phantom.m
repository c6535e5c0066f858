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
%   The phantom and the trajectory are shepp_logan_3d, phantom_kspace,
%   phantom_image and radial_trajectory, which demo_reconstruction uses too.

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
