function [w, deviation] = kb_density(coords, N, s, W, beta, iterations, varargin)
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
%     coords      real 3 x M sample positions, as for Regridding; an M x 3
%                 array warns Regridding:coordinateLayout, as there.
%                 Samples at NaN or Inf reach no cell (weight 0).
%     N, s        grid size and k-space extent as for Regridding: scalars,
%                 or triples [Nx Ny Nz] and [sx sy sz] with the box-form
%                 folder on the path. Use the grid of the reconstruction
%                 (2x oversampled); a finer grid resolves the density better
%                 and costs more. N is truncated toward zero to 1 ..
%                 2147483647 cells per axis, at most 2^43 in all (help
%                 kb_grid); s finite, above 0.
%     W, beta     kernel width (cells; finite, above 0) and shape (finite),
%                 as for Regridding.
%     iterations  number of updates, a whole number >= 0 (default 10).
%   Inputs of other numeric classes are converted with double first. The
%   warnings (help Regridding, help Degridding) come once per call, from the
%   checks of the inputs and the first pair of plug-in calls (an empty
%   trajectory warns once); the repeats are quiet, and every warning's
%   state is left as it was.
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
%   Errors (identifiers kbgrid:kb_density:<reason>; the message names the input)
%     inputCount    not 5 or 6 inputs
%     notNumeric    an input is not numeric or logical
%     notReal       complex coordinates, N, s, W, beta or iterations
%     badSize       N or s not 1 or 3 values; W, beta or iterations not a scalar
%     notFinite     NaN or Inf in N, s, W, beta or iterations
%     badGridSize   N outside 1 .. 2147483647 after truncation
%     gridTooLarge  more than 2^43 cells in all
%     outOfRange    s <= 0, W <= 0, iterations not a whole number >= 0
%     wrongForm     unequal sizes or extents with the cube folder on the path
%     noPlugins     Regridding and Degridding are not on the path
%   A plug-in's own error (out of memory) ends the call as
%   kbgrid:kb_density:<its reason>, with its message.
%
%   See also Regridding, Degridding, kb_cg, unapod_scale.

if nargin < 5 || nargin > 6
  helper_error('kb_density', 'inputCount', 'inputs (coords, N, s, W, beta[, iterations]) required');
end
if nargin < 6 || isempty(iterations)
  iterations = 10;
end
iterations = checked_arg('kb_density', 'input 6 (iterations)', iterations, 'count', 1, ...
                         'finite', 'whole', 'atLeast', 0);
op = plugin_operators('kb_density', 2, N, s, W, beta);
coords = sample_coords('kb_density', 'input 1 (coords)', coords);

w = ones(size(coords, 2), 1);
c = smoothed(op, w, coords);  % warns as the plug-ins do; the repeats do not
state = quiet_repeats();
restore = onCleanup(@() warning(state));
reached = c > 0;
w(~reached) = 0;
deviation = zeros(0, 1);
for i = 1:iterations
  w(reached) = w(reached) ./ c(reached);
  if i < iterations || nargout > 1
    c = smoothed(op, w, coords);
  end
  if nargout > 1
    deviation(i, 1) = sqrt(mean((c(reached) - 1).^2));
  end
end
if op.beta == 0
  p0 = 1;
else
  p0 = sinh(op.beta) / op.beta;
end
w = w * (op.cell_volume * p0^6);
end

function c = smoothed(op, w, coords)
  c = real(op.degrid(op.grid(w, coords), coords));
end
