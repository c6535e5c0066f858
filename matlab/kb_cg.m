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
%   by Degridding. dV = |prod(1 ./ (2*s))| is the voxel volume. So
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
%     data        M x 1 complex samples (the first M values are used, M =
%                 floor(numel(coords)/3)); no density compensation.
%     coords      real 3 x M sample positions, as for Regridding.
%     N, s        grid size and k-space extent as for Regridding: scalars,
%                 or triples with the box-form folder on the path.
%     W, beta     kernel width and shape, as for Regridding.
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
%   plug-ins' warnings (help Regridding, help Degridding) come from the first
%   iteration only; every warning's state is left as it was.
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
  error('kb_cg: inputs (data, coords, N, s, W, beta, n) required, then name-value options.');
end
opt = options(varargin);
op = plugin_operators('kb_cg', N, s, W, beta);
W = double(W);
beta = double(beta);
q = op.size;
n = double(n(:).');
if isscalar(n)
  n = n([1 1 1]);
end
n = fix(n);
if numel(n) ~= 3 || any(n < 1) || any(n > q)
  error('kb_cg: n must be 1 .. N voxels per axis (a scalar or a triple).');
end
coords = double(coords);
M = floor(numel(coords) / 3);
coords = reshape(coords(1:3 * M), 3, M);
if numel(data) < M
  error('kb_cg: data must hold at least M = %d samples, one per coordinate triple; got %d.', ...
        M, numel(data));
end
d = double(data(:));
d = d(1:M);

idx = cell(1, 3);
for a = 1:3
  lo = floor((q(a) - n(a)) / 2);
  idx{a} = lo + 1:lo + n(a);
end
% dV / v at the image's voxels: Unapod of ones gives m / v, m = unapod_scale.
scale = Unapod(ones(q), q(1), q(2), q(3), W, beta) / unapod_scale(q(1), q(2), q(3), W, beta);
chain = struct('op', op, 'coords', coords, 'idx', {idx}, ...
               'scale', real(scale(idx{:})) * abs(prod(1 ./ (2 * op.extent))));

lambda = opt.lambda;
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
    error('kb_cg: options come in name-value pairs.');
  end
  for i = 1:2:numel(args)
    name = args{i};
    value = args{i + 1};
    if ~ischar(name) || ~isfield(opt, lower(name))
      error('kb_cg: unknown option; the options are lambda, iterations and tolerance.');
    end
    name = lower(name);
    if ~isnumeric(value) && ~islogical(value) || ~isscalar(value) || ~isreal(value)
      error('kb_cg: option %s must be a real scalar.', name);
    end
    value = double(value);
    switch name
      case 'lambda'
        ok = value >= 0 && isfinite(value);
      case 'iterations'
        ok = value >= 0 && isfinite(value) && value == fix(value);
      otherwise
        ok = value >= 0;
    end
    if ~ok
      error('kb_cg: option %s out of range (lambda >= 0 and finite, iterations a finite whole number >= 0, tolerance >= 0).', name);
    end
    opt.(name) = value;
  end
end
