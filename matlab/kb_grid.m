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
%       data fit; the data must then stay below 1/(2*dx), i.e. the voxel
%       must be below 1/(2*kmax), and N ./ n may exceed alpha. The closer
%       the data come to 1/(2*dx), the larger the grid: for even N it needs
%       N >= (W - 1)/(1 - 2*kmax*dx) (odd N: W/(1 - 2*kmax*dx)). A grid
%       more than twice the size of alpha*n on an axis warns
%       kbgrid:kb_grid:largeGrid with its size and memory
%       (kb_grid(64, 31.99, 4, 2, 'voxel', 1/64) takes 9600 cells, 14 TB);
%       a voxel 3 % below 1/(2*kmax) needs only N >= 100 at W = 4.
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
%   Limits. Each axis of the grid has at most 2147483647 cells (as for
%   Regridding) and the whole grid at most 2^43 cells: its complex doubles
%   would fill the 2^47-byte address space of a 64-bit process (a cube of
%   up to 20642 cells per axis). Larger ones are refused before anything is
%   allocated; kb_grid(2^30, 16, 4, 2) and kb_grid(32, 16, 4, 1e9) end at
%   once. p.crop holds ranges, not index lists.
%
%   Errors (identifiers kbgrid:kb_grid:<reason>; the message names the input)
%     inputCount        not 4 or 6 inputs
%     badOption         input 5 is not 'voxel'
%     notNumeric        an input is not numeric or logical
%     notReal           an input is complex (coordinates included)
%     badSize           n or dx is not 1 or 3 values, W or alpha not a scalar,
%                       kmax not 1 or 3 values nor the coordinates 3 x M
%     coordinateLayout  the coordinates are M x 3: pass coords.'
%     notFinite         NaN or Inf in any input
%     outOfRange        n not a whole number 1 .. 2147483647, W <= 1,
%                       alpha < 1, dx <= 0; or an extent or voxel size that
%                       overflows
%     noExtent          the data do not leave k = 0
%     gridTooSmall      alpha*n cells cannot hold a kernel of width W
%     voxelTooLarge     'voxel': the data reach 1/(2*dx) or beyond
%     gridTooLarge      more than 2147483647 cells on an axis or 2^43 in all
%     noRealBeta        no real beta for W at this oversampling (help kb_beta)
%   Warning: kbgrid:kb_grid:largeGrid (see 'voxel' above; the result is
%   the same with it off).
%
%   See also Regridding, kb_beta, Unapod, unapod_scale, centered_ifftn.

if nargin ~= 4 && nargin ~= 6
  helper_error('kb_grid', 'inputCount', ...
               'inputs (n, kmax or coords, W, alpha) or (..., ''voxel'', dx) required');
end
dx = [];
if nargin == 6
  if ~ischar(varargin{1}) || ~strcmpi(varargin{1}, 'voxel')
    helper_error('kb_grid', 'badOption', 'input 5 must be the option ''voxel'' (then dx), the only option');
  end
  dx = checked_arg('kb_grid', 'input 6 (dx)', varargin{2}, 'count', [1 3], 'finite', 'above', 0);
  dx = dx(:).';
end
n = checked_arg('kb_grid', 'input 1 (n)', n, 'count', [1 3], 'finite', 'whole', 'atLeast', 1, ...
                'atMost', 2147483647);
n = n(:).';
k = checked_arg('kb_grid', 'input 2 (kmax or coords)', k, 'nonEmpty', 'finite');
W = checked_arg('kb_grid', 'input 3 (W)', W, 'count', 1, 'finite', 'above', 1);
alpha = checked_arg('kb_grid', 'input 4 (alpha)', alpha, 'count', 1, 'finite', 'atLeast', 1);

% The data's reach on each axis: below zero (lo) and above (hi).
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
elseif ndims(k) == 2 && size(k, 2) == 3
  helper_error('kb_grid', 'coordinateLayout', ...
               'input 2 (coords) is a %d x 3 array; the coordinates are 3 x M (x, y, z of one sample after another): pass coords.''', ...
               size(k, 1));
else
  helper_error('kb_grid', 'badSize', ...
               'input 2 (kmax or coords) must be one or three values of kmax, or the coordinates as a 3 x M array, got a %s array', ...
               strjoin(arrayfun(@num2str, size(k), 'UniformOutput', false), ' x '));
end

axes = max([numel(n), numel(lo), numel(dx)]);
n = n .* ones(1, axes);
lo = lo .* ones(1, axes);
hi = hi .* ones(1, axes);
if ~isempty(dx)
  dx = dx .* ones(1, axes);
end
names = 'xyz';
if axes == 1
  names = 'each';
end

N = zeros(1, axes);
s = zeros(1, axes);
least = zeros(1, axes);
for a = 1:axes
  q = ceil(alpha * n(a));
  q = q + mod(q - n(a), 2);
  if q > 2147483647
    helper_error('kb_grid', 'gridTooLarge', ...
                 'alpha*n = %.6g cells on %s axis: a grid has at most 2147483647 cells per axis', ...
                 alpha * n(a), axis_name(names, a));
  end
  least(a) = q;
  if isempty(dx)
    [N(a), s(a)] = extent_for(q, lo(a), hi(a), W, axis_name(names, a));
  else
    [N(a), s(a)] = size_for(q, dx(a), lo(a), hi(a), W, axis_name(names, a));
  end
end
cells = prod(N);
if axes == 1
  cells = N^3;
end
if cells > grid_cell_limit()
  helper_error('kb_grid', 'gridTooLarge', ...
               ['a grid of %s cells, %.4g in all (%s as complex double), is more than the %.4g ' ...
                'cells a process can address'], size_text(N), cells, bytes_text(16 * cells), grid_cell_limit());
end
if ~isempty(dx) && any(N > 2 * least)
  warn_large(N, least, n, dx, lo, hi, W, cells, names);
end

p.N = N;
p.s = s;
try
  p.beta = kb_beta(W, min(N ./ n));
catch err
  helper_error('kb_grid', 'noRealBeta', ...
               'input 3 (W): no real beta for W = %.6g at the oversampling %.6g: widen the kernel or raise alpha', ...
               W, min(N ./ n));
end
first = (N - n) / 2;
p.crop = cell(1, 3);
for a = 1:3
  b = min(a, axes);
  p.crop{a} = (first(b) + 1):(first(b) + n(b));
end
p.voxel = 1 ./ (2 * s);
p.fov = n .* p.voxel;
p.alpha = N ./ n;
end

function t = axis_name(names, a)
  if strcmp(names, 'each')
    t = 'each';
  else
    t = ['the ' names(a)];
  end
end

function t = size_text(N)
  N = N .* [1 1 1];
  t = sprintf('%d x %d x %d', N(1), N(2), N(3));
end

function t = bytes_text(b)
  units = {'bytes', 'kB', 'MB', 'GB', 'TB', 'PB', 'EB'};
  u = 1;
  while b >= 1000 && u < numel(units)
    b = b / 1000;
    u = u + 1;
  end
  t = sprintf('%.3g %s', b, units{u});
end

function ok = keeps_weight(k, q, s, W)
% Whether coordinate k keeps its whole weight on an axis of q cells and
% extent s, in the plug-in's arithmetic: no position at or beyond a face
% (0 or q + 1 here) lies strictly within W/2 of k's grid position.
hw = W * 0.5;
g = ((k / (s * 2.0)) * q + floor(q / 2)) + 0.5;
ok = ~(hw > abs(0 - g)) && ~(hw > abs((q + 1) - g));
end

function [q, s] = extent_for(q, lo, hi, W, axis)
% The smallest extent, to rounding, that keeps -lo and hi inside.
h = floor(q / 2);
below = 2 * h + 1 - W;          % -lo >= -s*below/q
above = 2 * q + 1 - W - 2 * h;  %  hi <=  s*above/q
if ~(below > 0)
  helper_error('kb_grid', 'gridTooSmall', ...
               'a grid of %d cells on %s axis is too small for W = %.6g; raise n or alpha', q, axis, W);
end
if lo == 0 && hi == 0
  helper_error('kb_grid', 'noExtent', ...
               'input 2 (kmax or coords): the data do not leave k = 0 on %s axis, so they set no extent', axis);
end
s = max(lo * q / below, hi * q / above);
% The extent is a rounding or two short of keeping both ends at most.
tries = 0;
while isfinite(s) && ~(keeps_weight(-lo, q, s, W) && keeps_weight(hi, q, s, W)) && tries < 64
  s = s * (1 + 4 * eps);
  tries = tries + 1;
end
if ~(isfinite(s) && isfinite(1 / (2 * s)) && keeps_weight(-lo, q, s, W) && keeps_weight(hi, q, s, W))
  helper_error('kb_grid', 'outOfRange', ...
               'input 2 (kmax or coords): |k| up to %.6g on %s axis gives an extent or a voxel size that is not a finite number', ...
               max(lo, hi), axis);
end
end

function [q, s] = size_for(q, dx, lo, hi, W, axis)
% The smallest grid size of q's parity, from q up, that keeps -lo and hi
% inside the extent s = 1/(2 dx). Within one parity a larger grid keeps at
% least what a smaller one keeps (the grid positions of -lo and hi move away
% from the faces as q grows), so the size is found by bisection.
s = 1 / (2 * dx);
if ~isfinite(s)
  helper_error('kb_grid', 'outOfRange', 'input 6 (dx) = %.6g gives an extent 1/(2*dx) that is not finite', dx);
end
reach = max(lo, hi);
if ~(reach < s)
  helper_error('kb_grid', 'voxelTooLarge', ...
               ['input 6 (dx): the data reach |k| = %.6g on %s axis, which a voxel of %.6g (extent %.6g) ' ...
                'cannot hold inside any grid; take a voxel below 1/(2*|k|) = %.6g'], ...
               reach, axis, dx, s, 1 / (2 * reach));
end
fits = @(c) keeps_weight(-lo, c, s, W) && keeps_weight(hi, c, s, W);
if fits(q)
  return;
end
top = 2147483647 - mod(2147483647 - q, 2);
if ~fits(top)
  helper_error('kb_grid', 'gridTooLarge', ...
               ['input 6 (dx): keeping the voxel of %.6g takes more than 2147483647 cells on %s axis: ' ...
                'the data reach |k| = %.6g, %.6g%% of the extent %.6g; take a smaller voxel'], ...
               dx, axis, reach, 100 * reach / s, s);
end
% fits(top) and not fits(q): halve the steps of 2 between them.
while top - q > 2
  mid = q + 2 * floor((top - q) / 4);
  if fits(mid)
    top = mid;
  else
    q = mid;
  end
end
q = top;
end

function warn_large(N, least, n, dx, lo, hi, W, cells, names)
% 'voxel' mode grew the grid beyond twice alpha*n on some axis: say how
% large it is, why, and what the default mode would give.
[~, a] = max(N ./ least);
reach = max(lo(a), hi(a));
s = 1 / (2 * dx(a));
other = '';
try
  [~, sd] = extent_for(least(a), lo(a), hi(a), W, '');
  other = sprintf('; without ''voxel'' kb_grid keeps %d cells with a voxel of %.6g', least(a), 1 / (2 * sd));
catch
end
warning('kbgrid:kb_grid:largeGrid', ...
        ['kb_grid: keeping the voxel of %.6g takes %d cells on %s axis instead of the %d of alpha*n ' ...
         '(%s, %s as complex double): the data reach |k| = %.6g, %.4g%% of the extent %.6g, and ' ...
         'the kernel must stay W/2 cells inside the grid%s'], ...
        dx(a), N(a), axis_name(names, a), least(a), size_text(N), bytes_text(16 * cells), reach, ...
        100 * reach / s, s, other);
end
