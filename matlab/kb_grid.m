function p = kb_grid(n, k, W, alpha, varargin)
%KB_GRID  Grid size, k-space extent and beta that keep every sample's whole kernel weight.
%
%   p = kb_grid(n, kmax, W, alpha)
%   p = kb_grid(n, coords, W, alpha)
%   p = kb_grid(..., 'voxel', dx)
%
%   Regridding cuts the kernel off at the grid's faces: a sample within W/2
%   cells of a face loses part of its weight, and data that reach the edge of
%   the grid lose 1 to 11 % of the image that way. This chooses the grid so
%   that no sample does, for an image of n voxels per axis cropped from a
%   grid oversampled by alpha.
%
%   Inputs (any numeric class; converted to double first)
%     n       image size in voxels: a scalar, or [nx ny nz]
%     kmax    the largest |k| of the data, in the units of the coordinates:
%             a scalar, or [kx ky kz] per axis. The data may reach -kmax
%             and +kmax.
%     coords  or the coordinates themselves, the 3 x M array passed to
%             Regridding (M >= 2); their largest |k| is taken, over all axes
%             for a scalar n, per axis for n = [nx ny nz].
%     W       kernel width in grid cells (as for Regridding; above 1)
%     alpha   grid oversampling, at least 1 (2 is usual): the grid has at
%             least alpha*n cells per axis
%     'voxel', dx  keep this voxel size (scalar or per axis, reciprocal
%             units of k) and enlarge the grid instead; see below.
%
%   Output: a struct with, per axis (scalars when n, kmax and dx are all
%   scalars, 1 x 3 otherwise)
%     N      grid size: the smallest number of cells >= alpha*n with N - n
%            even (so the crop is centred), or more in 'voxel' mode
%     s      k-space extent for Regridding
%     beta   kb_beta(W, min(N ./ n)), one value for all axes
%     crop   {ix, iy, iz}: the voxel indices of the image, img(p.crop{:})
%     voxel  the voxel size 1/(2s) of the result
%     fov    the image's field of view, n .* voxel
%     alpha  the oversampling N ./ n actually used
%
%   Exactly what is kept. Regridding puts k at the grid position
%   g = k*N/(2s) + floor(N/2) + 1/2 and reaches the cells i with |i - g| < W/2.
%   No weight is lost when no position i <= 0 or i >= N + 1 passes that test,
%   i.e. W/2 <= g <= N + 1 - W/2, which is
%       even N:  |k| <= s*(N + 1 - W)/N
%       odd N:   -s*(N - W)/N <= k <= s*(N + 2 - W)/N
%   kb_grid checks both ends of the data with the plug-in's own arithmetic.
%   The voxel size of the result is always 1/(2s), whatever N is:
%     - By default s is the smallest extent that keeps the data inside, so
%       with kmax given the voxel is 1/(2*kmax) * (N + 1 - W)/N (even N):
%       smaller, and the field of view n*voxel smaller, by that factor than
%       the 1/(2*kmax) at which data reaching kmax are usually
%       reconstructed (0.977 for n = 64, alpha = 2, W = 4). p.voxel and
%       p.fov say exactly what they are; place the image with them.
%     - With 'voxel', dx, s = 1/(2*dx) and N grows (in steps of 2) until the
%       data fit; the data must then stay below 1/(2*dx) (a voxel of at
%       least 1/(2*kmax)), and N ./ n may exceed alpha.
%   Voxel i (1-based) of the cropped image lies at
%       x = (p.crop{axis}(i) - (N + 1)/2) * voxel,
%   centred on x = 0 (see help centered_ifftn).
%
%   Example (cube form)
%     p = kb_grid(64, k, 4, 2);        % k: 3 x M, |k| up to 32 cycles/FOV
%     g = Regridding(d, p.N, k, p.s, 4, p.beta, 0);
%     img = Unapod(centered_ifftn(g), p.N, p.N, p.N, 4, p.beta) / unapod_scale(p.N, 4, p.beta);
%     img = img(p.crop{:});            % 64^3 voxels of p.voxel
%
%   Example (box form)
%     p = kb_grid([64 64 32], k, 4, 2);
%     g = Regridding(d, p.N(1), p.N(2), p.N(3), k, 4, p.beta, 0, p.s(1), p.s(2), p.s(3));
%
%   See also Regridding, kb_beta, Unapod, unapod_scale, centered_ifftn.

if nargin ~= 4 && nargin ~= 6
  error('kb_grid: inputs (n, kmax or coords, W, alpha) or (..., ''voxel'', dx) required.');
end
dx = [];
if nargin == 6
  if ~ischar(varargin{1}) || ~strcmpi(varargin{1}, 'voxel')
    error('kb_grid: the only option is ''voxel'', dx.');
  end
  dx = varargin{2};
end
if ~all(cellfun(@(v) isnumeric(v) || islogical(v), {n, k, W, alpha, dx}))
  error('kb_grid: n, kmax or coords, W, alpha and dx must be numeric.');
end
n = double(n(:).');
k = double(k);
W = double(W);
alpha = double(alpha);
dx = double(dx(:).');

if ~isscalar(W) || ~(W > 1) || ~isfinite(W)
  error('kb_grid: W must be a finite scalar above 1.');
end
if ~isscalar(alpha) || ~(alpha >= 1) || ~isfinite(alpha)
  error('kb_grid: alpha must be a finite scalar of at least 1.');
end
if ~(numel(n) == 1 || numel(n) == 3) || any(n < 1 | n ~= fix(n) | ~isfinite(n))
  error('kb_grid: n must be a positive whole number or three of them.');
end
if ~(isempty(dx) || numel(dx) == 1 || numel(dx) == 3) || any(~(dx > 0) | ~isfinite(dx))
  error('kb_grid: the voxel size must be one or three finite values above 0.');
end

% The data's reach on each axis: below zero (lo) and above (hi).
if ~all(isfinite(k(:)))
  error('kb_grid: the coordinates and kmax must be finite.');
end
if size(k, 1) == 3 && size(k, 2) >= 2 && ndims(k) == 2
  if numel(n) == 3
    lo = max(-min(k, [], 2), 0).';
    hi = max(max(k, [], 2), 0).';
  else
    lo = max(-min(k(:)), 0);
    hi = max(max(k(:)), 0);
  end
elseif isvector(k) && (numel(k) == 1 || numel(k) == 3)
  lo = abs(k(:).');
  hi = lo;
else
  error('kb_grid: give kmax as one or three values, or the coordinates as a 3 x M array.');
end

axes = max([numel(n), numel(lo), numel(dx)]);
n = n .* ones(1, axes);
lo = lo .* ones(1, axes);
hi = hi .* ones(1, axes);
if ~isempty(dx)
  dx = dx .* ones(1, axes);
end

N = zeros(1, axes);
s = zeros(1, axes);
for a = 1:axes
  q = ceil(alpha * n(a));
  q = q + mod(q - n(a), 2);
  if isempty(dx)
    [N(a), s(a)] = extent_for(q, lo(a), hi(a), W);
  else
    [N(a), s(a)] = size_for(q, 1 / (2 * dx(a)), lo(a), hi(a), W);
  end
end

p.N = N;
p.s = s;
p.beta = kb_beta(W, min(N ./ n));
first = (N - n) / 2;
p.crop = cell(1, 3);
for a = 1:3
  b = min(a, axes);
  p.crop{a} = first(b) + (1:n(b));
end
p.voxel = 1 ./ (2 * s);
p.fov = n .* p.voxel;
p.alpha = N ./ n;
end

function ok = keeps_weight(k, q, s, W)
% Whether coordinate k keeps its whole weight on an axis of q cells and
% extent s, in the plug-in's arithmetic: no position at or beyond a face
% (0 or q + 1 here) lies strictly within W/2 of k's grid position.
hw = W * 0.5;
g = ((k / (s * 2.0)) * q + floor(q / 2)) + 0.5;
ok = ~(hw > abs(0 - g)) && ~(hw > abs((q + 1) - g));
end

function [q, s] = extent_for(q, lo, hi, W)
% The smallest extent, to rounding, that keeps -lo and hi inside.
h = floor(q / 2);
below = 2 * h + 1 - W;          % -lo >= -s*below/q
above = 2 * q + 1 - W - 2 * h;  %  hi <=  s*above/q
if ~(below > 0)
  error('kb_grid: a grid of %d cells is too small for W = %g; raise n or alpha.', q, W);
end
if lo == 0 && hi == 0
  error('kb_grid: the data do not leave k = 0, so they set no extent.');
end
s = max(lo * q / below, hi * q / above);
while ~(keeps_weight(-lo, q, s, W) && keeps_weight(hi, q, s, W))
  s = s * (1 + 4 * eps);
end
end

function [q, s] = size_for(q, s, lo, hi, W)
% The smallest grid size of q's parity, from q up, that keeps -lo and hi
% inside the extent s.
if ~(max(lo, hi) < s)
  error(['kb_grid: the data reach |k| = %g, which a voxel of %g (extent %g) cannot hold ' ...
         'inside any grid; take a voxel of more than %g.'], max(lo, hi), 1 / (2 * s), s, ...
        1 / (2 * max(lo, hi)));
end
% Even q needs |k| <= s*(q + 1 - W)/q, so q >= (W - 1)/(1 - |k|/s); odd q
% more. Start from below that and walk up.
need = (W - 1) / (1 - max(lo, hi) / s) - 2;
if need > q
  q = q + 2 * floor((need - q) / 2);
end
while q <= 2^31 - 1 && ~(keeps_weight(-lo, q, s, W) && keeps_weight(hi, q, s, W))
  q = q + 2;
end
if q > 2^31 - 1
  error('kb_grid: no grid size below 2^31 keeps the data inside the extent %g.', s);
end
end
