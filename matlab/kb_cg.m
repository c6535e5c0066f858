function [img, residual, data_residual] = kb_cg(data, coords, N, s, W, beta, n, varargin)
%KB_CG  Iterative reconstruction: conjugate gradients on the normal equations of the forward model.
%
%   img = kb_cg(data, coords, N, s, W, beta, n)
%   img = kb_cg(..., 'lambda', lambda, 'iterations', count, 'tolerance', tol)
%   [img, residual, data_residual] = kb_cg(...)
%   [img, residual] = kb_cg(op, d, 'maps', S, ...)   SENSE with a kb_nufft op (below)
%
%   Solves  (A'A + lambda*I) x = A' d  for the image x of n voxels per axis,
%   with the forward model
%
%       A = dV * Degridding o centered_fftn o zero-pad o (divide by roll-off v)
%
%   on the N-cell grid: the image is divided by the kernel's roll-off v at
%   each voxel (the profiles Unapod divides by), zero-padded into the middle
%   of the grid, transformed by centered_fftn and interpolated at the samples
%   by Degridding. dV is the voxel volume, the product over the three axes
%   of 1/(2*s): 1/(2*s)^3 for the cube form's one extent s,
%   1/(8*sx*sy*sz) for the box form. So
%
%       (A x)_j ~= dV * sum_x x(x) exp(-2*pi*i k_j . x),
%
%   the Riemann sum of the continuous Fourier transform of the image at the
%   voxel positions x of help Regridding, to the kernel's accuracy (about
%   8e-4 at W = 4 on a 2x oversampled grid). A' is the gridding chain of help
%   Regridding with normalise 0 and no weights, times dV. With data
%   d_j = F(k_j), the Fourier transform of an object, img is the object at
%   the scale of gridding with k-space volume weights (analytic, or
%   kb_density): unit intensity reads as 1.
%
%   Inputs
%     data        M x 1 complex samples of one coil (the first M values are
%                 used, M = floor(numel(coords)/3); more warn
%                 Regridding:extraSamples, as M x C data of C coils do in
%                 Regridding); no density compensation.
%     coords      real 3 x M sample positions, as for Regridding; an M x 3
%                 array warns Regridding:coordinateLayout, as there.
%     N, s        grid size and k-space extent as for Regridding: scalars,
%                 or triples with the box-form folder on the path. N is
%                 truncated toward zero to 1 .. 2147483647 cells per axis,
%                 at most 2^43 in all (help kb_grid); s finite, above 0.
%     W, beta     kernel width (finite, above 0) and shape (finite), as for
%                 Regridding.
%     n           image size per axis (scalar or triple), at most N: the
%                 central voxels lo+1 .. lo+n of each axis, lo =
%                 floor((N - n)/2); N = 2n and beta = kb_beta(W, 2) are usual.
%   Options (name, value)
%     'lambda'      Tikhonov weight lambda >= 0 (default 0), in the units of
%                   A'A. A'A acts on an image component of spatial frequency
%                   k about as multiplication by dV * rho(k), rho the samples
%                   per unit k-volume near k (1/w for k-space volume weights
%                   w, analytic or from kb_density): lambda damps the
%                   frequencies where dV * rho is below it, and the parts of
%                   the image the samples do not determine. dV / max(w) / 2
%                   damps little beyond the sparsest sampled shell.
%     'iterations'  at most this many iterations (default 20). Each costs one
%                   Degridding, one Regridding, one centered_fftn and one
%                   centered_ifftn on the N-cell grid.
%     'tolerance'   stop once residual falls to this (default 1e-6).
%   Inputs of other numeric classes are converted with double first. The
%   warnings (help Regridding, help Degridding) come once per call, from the
%   checks of the inputs and the first iteration; every warning's state is
%   left as it was. The result scales with the data: the iteration runs on
%   the data times a power of two that brings their largest part to
%   [0.5, 1), and on A and lambda scaled by dV's power of two, so data of
%   1e-300 or 1e200, and extents in any units, give the same image to that
%   scale (bit for bit for scales of 2^k).
%
%   Outputs
%     img            n x n x n complex image.
%     residual       K x 1, K the iterations run: after iteration i,
%                    ||A'd - (A'A + lambda*I) x_i|| / ||A'd||, the relative
%                    residual of the normal equations (not monotone in general).
%     data_residual  K x 1: sqrt(||d - A x_i||^2 + lambda*||x_i||^2) / ||d||,
%                    which every iteration lowers (the iterate minimises it
%                    over a growing Krylov space). Tracked without extra calls.
%
%   Method: CGLS (Hestenes-Stiefel CG on the normal equations, with A and A'
%   applied in turn, never A'A formed), from x = 0. With undersampled data and
%   lambda = 0 the iteration count regularises: stop after a few tens.
%
%   Example (2x oversampled 128-cell grid, 64-voxel image, W = 4)
%     b = kb_beta(4, 2);
%     [img, res] = kb_cg(d, k, 128, 32, 4, b, 64, 'iterations', 15);
%     semilogy(res)
%
%   SENSE with a kb_nufft operator op (help kb_nufft)
%     [img, residual] = kb_cg(op, d, 'maps', S, 'lambda', lambda, 'iterations', count,
%                             'tolerance', tol, 'weights', w, 'verbose', true)
%   solves for one image x (op.image_size) from C coils, d M x C and S the
%   image_size x C sensitivity maps (default: one coil, S = 1):
%       (sum_c S_c' A'WA S_c + lambda*I) x = sum_c S_c' A'W d_c,
%   A = op's forward sum (no scaling), W = diag(w) with w the 'weights'
%   option (M values; they replace op's own weights for this call only),
%   else op.weights(), else 1. A'WA is op.normal (a Toeplitz embedding: two
%   FFTs of twice the image size per coil and iteration). CG from x = 0;
%   residual(i) = ||b - (N + lambda*I) x_i|| / ||b||, b the right-hand side.
%   Defaults: lambda 0, 20 iterations, tolerance 1e-6. With w each sample's
%   share of the k-space volume, unit intensity reads as 1 and lambda is in
%   units of nx*ny*nz. 'verbose' prints each iteration's residual and time.
%
%   Errors (identifiers kbgrid:kb_cg:<reason>; the message names the input)
%     inputCount     fewer than 7 inputs
%     badOption      an option name that is not one of the three, or a name
%                    without its value
%     notNumeric     an input or option value is not numeric or logical
%     notReal        complex coordinates, N, s, W, beta, n or option value
%     badSize        N, s or n not 1 or 3 values; W, beta or an option value
%                    not a scalar
%     notFinite      NaN or Inf in N, s, W, beta, n, lambda or iterations
%     badGridSize    N outside 1 .. 2147483647 after truncation
%     gridTooLarge   more than 2^43 cells in all
%     outOfRange     s <= 0, W <= 0, n outside 1 .. N, lambda < 0,
%                    iterations not a whole number >= 0, tolerance < 0 or NaN
%     tooFewSamples  data holds fewer than M values
%     wrongForm      unequal sizes or extents with the cube folder on the path
%     noPlugins      Regridding and Degridding are not on the path
%   A plug-in's own error (out of memory) ends the call as
%   kbgrid:kb_cg:<its reason>, with its message.
%
%   See also Degridding, Regridding, centered_fftn, kb_density, kb_nufft, kb_coil_maps.

if nargin >= 1 && isa(data, 'kb_nufft')
  given = {'coords', 'N', 's', 'W', 'beta', 'n'};
  args = {data};
  for a = 2:min(nargin, 7)
    args{a} = eval(given{a - 1});
  end
  if nargout > 2
    error('kb_cg:badCall', 'kb_cg: with a kb_nufft operator the outputs are [img, residual]');
  end
  [img, residual] = kb_cg_operator(args{:}, varargin{:});
  return;
end
if nargin < 7
  helper_error('kb_cg', 'inputCount', ...
               'inputs (data, coords, N, s, W, beta, n) required, then name-value options');
end
opt = options(varargin);
op = plugin_operators('kb_cg', 3, N, s, W, beta);
q = op.size;
n = checked_arg('kb_cg', 'input 7 (n)', n, 'count', [1 3], 'finite');
n = fix(n(:).') .* [1 1 1];
bad = find(~(n >= 1 & n <= q), 1);
if ~isempty(bad)
  helper_error('kb_cg', 'outOfRange', ...
               'input 7 (n) must be 1 .. N = %d voxels on each axis (truncated toward zero), got %.6g', ...
               q(bad), n(bad));
end
coords = sample_coords('kb_cg', 'input 2 (coords)', coords);
d = sample_values('kb_cg', 'input 1 (data)', data, size(coords, 2));

idx = cell(1, 3);
for a = 1:3
  lo = floor((q(a) - n(a)) / 2);
  idx{a} = lo + 1:lo + n(a);
end
% The iteration runs on A * 2^-f, d * 2^-e and lambda * 2^-2f, which
% solve for x * 2^(f - e): 2^e brings the data's largest part to [0.5, 1),
% 2^f is dV's power of two, so the data's scale and the units of the
% extents (dV from 1e-300 to 1e300) leave every norm representable. Powers
% of two scale exactly: the bits are those of an unscaled run wherever that
% neither under- nor overflows.
[~, e] = log2(max([0; abs(real(d)); abs(imag(d))]));
if ~isfinite(e)
  e = 0;
end
d = by_power_of_two(d, -e);
[dv, f] = log2(1 ./ (2 * op.extent));   % dV = prod(dv) * 2^sum(f)
f = sum(f);

% dV / v at the image's voxels, times 2^-f: Unapod of ones gives m / v,
% m = unapod_scale.
scale = Unapod(ones(q), q(1), q(2), q(3), op.width, op.beta) / ...
        unapod_scale(q(1), q(2), q(3), op.width, op.beta);
chain = struct('op', op, 'coords', coords, 'idx', {idx}, ...
               'scale', real(scale(idx{:})) * prod(dv));

lambda = by_power_of_two(opt.lambda, -2 * f);
img = zeros(n);
r = d;                          % d - A x
g = adjoint(chain, r);          % A'(d - A x) - lambda x
gamma = real(g(:)' * g(:));
norm_b = sqrt(gamma);
norm_d = norm(d);
residual = zeros(0, 1);
data_residual = zeros(0, 1);
if norm_b == 0
  return;
end
p = g;
for it = 1:opt.iterations
  Ap = forward(chain, p);
  if it == 1
    % The first calls warn as the plug-ins do; the repeats do not.
    state = quiet_repeats();
    restore = onCleanup(@() warning(state));
  end
  delta = real(Ap' * Ap) + lambda * real(p(:)' * p(:));
  alpha = gamma / delta;
  img = img + alpha * p;
  r = r - alpha * Ap;
  g = adjoint(chain, r) - lambda * img;
  gamma_next = real(g(:)' * g(:));
  residual(it, 1) = sqrt(gamma_next) / norm_b;
  data_residual(it, 1) = sqrt(real(r' * r) + lambda * real(img(:)' * img(:))) / norm_d;
  if residual(it) <= opt.tolerance
    break;
  end
  p = g + (gamma_next / gamma) * p;
  gamma = gamma_next;
end
img = by_power_of_two(img, e - f);
end

% x * 2^e in exact steps of at most 2^1000, so that no factor over- or
% underflows itself.
function x = by_power_of_two(x, e)
  while e > 1000
    x = x * 2^1000;
    e = e - 1000;
  end
  while e < -1000
    x = x * 2^-1000;
    e = e + 1000;
  end
  x = x * 2^e;
end

function y = forward(chain, x)
  G = zeros(chain.op.size);
  G(chain.idx{:}) = x .* chain.scale;
  y = chain.op.degrid(centered_fftn(G), chain.coords);
end

function x = adjoint(chain, y)
  G = centered_ifftn(chain.op.grid(y, chain.coords));
  x = G(chain.idx{:}) .* chain.scale;
end

function opt = options(args)
  opt = struct('lambda', 0, 'iterations', 20, 'tolerance', 1e-6);
  if mod(numel(args), 2) ~= 0
    helper_error('kb_cg', 'badOption', 'options come in name-value pairs, got %d values after n', ...
                 numel(args));
  end
  for i = 1:2:numel(args)
    name = args{i};
    if ~ischar(name) || ~isfield(opt, lower(name))
      helper_error('kb_cg', 'badOption', ...
                   'input %d is not an option name; the options are ''lambda'', ''iterations'' and ''tolerance''', ...
                   7 + i);
    end
    name = lower(name);
    label = sprintf('option ''%s''', name);
    switch name
      case 'lambda'
        value = checked_arg('kb_cg', label, args{i + 1}, 'count', 1, 'finite', 'atLeast', 0);
      case 'iterations'
        value = checked_arg('kb_cg', label, args{i + 1}, 'count', 1, 'finite', 'whole', 'atLeast', 0);
      otherwise
        value = checked_arg('kb_cg', label, args{i + 1}, 'count', 1, 'atLeast', 0);
    end
    opt.(name) = value;
  end
end
