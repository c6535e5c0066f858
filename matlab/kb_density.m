function [w, deviation] = kb_density(coords, N, s, W, beta, iterations)
%KB_DENSITY  Density-compensation weights for any 3-D trajectory (Pipe and Menon fixed point).
%
%   w = kb_density(coords, N, s, W, beta, iterations)
%   [w, deviation] = kb_density(...)
%
%   Estimates the k-space volume each sample stands for, for trajectories
%   without analytic weights (spirals, cones, random, measured), by the
%   fixed-point iteration of Pipe and Menon (Magn Reson Med 41:179, 1999)
%   with this toolbox's kernel:
%
%       w <- w ./ Degridding(Regridding(w, ..., 0), ...)
%
%   from w = 1. Its fixed point makes the kernel-smoothed weight density the
%   same at every sample: Degridding(Regridding(w)) = 1.
%
%   Inputs
%     coords      real 3 x M sample positions, as for Regridding.
%     N, s        grid size and k-space extent as for Regridding: scalars,
%                 or triples [Nx Ny Nz] and [sx sy sz] with the box-form
%                 folder on the path. Use the grid of the reconstruction
%                 (2x oversampled); a finer grid resolves the density better
%                 and costs more.
%     W, beta     kernel width (cells) and shape, as for Regridding.
%     iterations  number of updates (default 10).
%   Inputs of other numeric classes are converted with double first. The
%   plug-ins' warnings (help Regridding, help Degridding) come from the first
%   pair of calls only; the repeats are quiet, and every warning's state is
%   left as it was.
%
%   Output
%     w           real M x 1 weights in k-space volume per sample, the units
%                 of coords cubed (for a radial trajectory with spokes of
%                 step dr, about 4*pi*|k|^2*dr / spokes: the analytic
%                 weights), so that, as for analytic weights,
%                   Unapod(centered_ifftn(Regridding(w .* d, ..., 0)), ...) / unapod_scale(...)
%                 is the image at the scale of help Regridding: the direct
%                 Fourier sum of w .* d, ~ the integral of F(k) exp(2*pi*i k.x).
%                 Samples that reach no cell of the grid get weight 0.
%     deviation   iterations x 1: after update i, the root mean square of
%                 Degridding(Regridding(w)) - 1 over the samples that reach
%                 the grid (costs one more pair of calls).
%
%   Scale. Near sample j, with rho samples per unit k-volume, the fixed point
%   gives sum_i w_i C(g_j - g_i) = 1 for C the kernel's autocorrelation on
%   the grid, whose integral is (sinh(beta)/beta)^6 in cells^3: the integral
%   of K(d) = I0(beta*sqrt(1 - (2d/W)^2))/W over its support is
%   sinh(beta)/beta per axis, once for Regridding and once for Degridding.
%   So the raw fixed point is 1 / (rho * cell volume * (sinh(beta)/beta)^6),
%   and w is that times cell volume * (sinh(beta)/beta)^6, cell volume =
%   prod(2*s ./ N): w = 1/rho. Aliasing of the kernel and the table's
%   low bias leave well under 0.1% of scale error.
%
%   Convergence. The deviation falls roughly as 1/updates: on 3-D radial
%   trajectories (2x oversampled grid, W = 4, beta = kb_beta(4, 2)) it is
%   0.06 to 0.09 after the first update, 1e-2 to 2e-2 after 5, 6e-3 to 1e-2
%   after 10 and 3e-3 after 30. Each update costs one Regridding and one
%   Degridding of M real values.
%
%   Accuracy. Averaged over a shell of a fully sampled radial trajectory the
%   weights match the analytic ones to about 1% from 0.1 to 0.8 of the spoke
%   length (per sample 1-2% rms: the estimate follows the actual local
%   spacing of the spokes). The density is seen through the kernel, W cells
%   wide: finer features (the centre of a radial trajectory, where all
%   spokes meet) are averaged, and within about a kernel width of the
%   outermost samples the weights grow (up to 1.8x at the ends of the
%   spokes), since the kernel finds no samples beyond them. Where the
%   samples lie farther apart than the kernel is wide (undersampled outer
%   k-space) each sees mostly its own spoke, and the weights come out below
%   the volume share (down to about half with a quarter of the spokes),
%   which damps the streaks of undersampling.
%
%   Example (radial, 2x oversampled 128-cell grid for a 64-voxel image)
%     b = kb_beta(4, 2);
%     w = kb_density(k, 128, 32, 4, b, 10);
%     img = Unapod(centered_ifftn(Regridding(w .* d, 128, k, 32, 4, b, 0)), 128, 128, 128, 4, b);
%     img = img(33:96, 33:96, 33:96) / unapod_scale(128, 4, b);
%
%   See also Regridding, Degridding, kb_cg, unapod_scale.

if nargin < 5 || nargin > 6
  error('kb_density: inputs (coords, N, s, W, beta[, iterations]) required.');
end
if nargin < 6 || isempty(iterations)
  iterations = 10;
end
iterations = double(iterations);
if ~isscalar(iterations) || ~(iterations >= 0 && isfinite(iterations)) || iterations ~= fix(iterations)
  error('kb_density: iterations must be a whole number of at least 0.');
end
op = plugin_operators('kb_density', N, s, W, beta);
coords = double(coords);
beta = double(beta);
M = floor(numel(coords) / 3);
coords = reshape(coords(1:3 * M), 3, M);

w = ones(M, 1);
c = smoothed(op, w, coords);  % warns as the plug-ins do; the repeats do not
state = quiet_repeats();
restore = onCleanup(@() warning(state));
reached = c > 0;
w(~reached) = 0;
deviation = zeros(iterations, 1);
for i = 1:iterations
  w(reached) = w(reached) ./ c(reached);
  if i < iterations || nargout > 1
    c = smoothed(op, w, coords);
  end
  if nargout > 1
    deviation(i) = sqrt(mean((c(reached) - 1).^2));
  end
end
if beta == 0
  p0 = 1;
else
  p0 = sinh(beta) / beta;
end
w = w * (op.cell_volume * p0^6);
end

function c = smoothed(op, w, coords)
  c = real(op.degrid(op.grid(w, coords), coords));
end
