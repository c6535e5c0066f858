function m = unapod_scale(varargin)
%UNAPOD_SCALE  The factor m that Unapod multiplies by: divide the chain's output by it.
%
%   m = unapod_scale(Nx, Ny, Nz, W, beta)
%   m = unapod_scale(N, W, beta)              % cube grid, N cells per axis
%
%   Unapod divides every voxel by its roll-off product v = px(i)*py(j)*pz(k)
%   and multiplies the whole volume by m = max |v|. This returns that m (to
%   rounding), computed from the same profiles: per axis of Q cells,
%   x = (i + 1/2)/Q - 1/2 for i = 0..Q-1 and
%
%       p(x) = sinh(sqrt(beta^2 - pi^2 W^2 x^2)) / sqrt(beta^2 - pi^2 W^2 x^2)
%
%   (sin and sqrt(pi^2 W^2 x^2 - beta^2) where that is positive). m is close
%   to (sinh(beta)/beta)^3, the roll-off at the centre; for even Q the
%   voxels miss the centre by half a voxel and m is a little smaller.
%
%   Why: Regridding's kernel table holds I0(beta*sqrt(1-u^2))/W, whose
%   continuous Fourier transform per axis is exactly p(x). So, with the
%   normalise flag 0 and the unnormalised centered_ifftn,
%
%       Unapod(centered_ifftn(Regridding(d, ...)), Nx, Ny, Nz, W, beta) / m
%           ~= sum_j d_j exp(2*pi*i * k_j . x)
%
%   at every voxel position x (see help centered_ifftn), to the accuracy
%   given in help Regridding. About 3e-4 of that error is a systematic low
%   bias: the table is read at the far edge of each distance bin.
%
%   Inputs of any numeric class are converted to double first:
%   unapod_scale(int32(96), 4, b) is unapod_scale(96, 4, b). N may also be
%   the triple [Nx Ny Nz] (kb_grid's p.N for the box form): unapod_scale(p.N,
%   W, beta). Sizes are truncated toward zero as Unapod truncates them; an
%   axis of size 0 counts as 1.
%
%   Errors (identifiers kbgrid:unapod_scale:<reason>; the message names the input)
%     inputCount   not 3 or 5 inputs
%     notNumeric   an input is not numeric or logical
%     notReal      an input is complex
%     badSize      N is not 1 or 3 values (unapod_scale([32 32], 4, b)), or
%                  Nx, Ny, Nz, W or beta is not a scalar
%     notFinite    NaN or Inf
%     badGridSize  a size outside 0 .. 2147483647 after truncation
%
%   Example:
%       img = Unapod(centered_ifftn(g), 96, 96, 96, 4, b) / unapod_scale(96, 96, 96, 4, b);
%
%   See also Unapod, centered_ifftn, Regridding.

% Sizes read from headers are often integers; integer arithmetic would round
% every step, and concatenating them with doubles would give integers, so
% every input is taken as double.
if nargin == 3
  sizes = checked_arg('unapod_scale', 'input 1 (N)', varargin{1}, 'count', [1 3], 'finite');
  sizes = sizes(:).' .* [1 1 1];
  labels = {'input 1 (N)', 'input 1 (N)', 'input 1 (N)'};
  first = 2;
elseif nargin == 5
  labels = {'input 1 (Nx)', 'input 2 (Ny)', 'input 3 (Nz)'};
  sizes = zeros(1, 3);
  for a = 1:3
    sizes(a) = checked_arg('unapod_scale', labels{a}, varargin{a}, 'count', 1, 'finite');
  end
  first = 4;
else
  helper_error('unapod_scale', 'inputCount', 'inputs (Nx, Ny, Nz, W, beta) or (N, W, beta) required');
end
W = checked_arg('unapod_scale', sprintf('input %d (W)', first), varargin{first}, 'count', 1, 'finite');
beta = checked_arg('unapod_scale', sprintf('input %d (beta)', first + 1), varargin{first + 1}, ...
                   'count', 1, 'finite');
sizes = fix(sizes);
for a = 1:3
  if ~(sizes(a) >= 0 && sizes(a) <= 2147483647)
    helper_error('unapod_scale', 'badGridSize', ...
                 '%s must be a grid size from 0 to 2147483647 (truncated toward zero), got %.6g', ...
                 labels{a}, sizes(a));
  end
end
m = 1;
for q = sizes
  if q >= 1
    m = m * profile_peak(q, W, beta);
  end
end
end

% max |p| over the voxels of an axis of q cells. On a long axis only the
% voxels around the centre are evaluated where the peak provably lies
% there: p decreases away from x = 0 while its argument beta^2 - pi^2 W^2 x^2
% is positive (sinh(t)/t grows with t and is at least 1 there), and beyond
% that |p| = |sin(u)/u| < 1; with no positive argument at all, |sin(u)/u|
% falls from the centre up to u = 1, and sin(1) > 1/pi, the most it can
% reach beyond u = pi. The 129 voxels around the centre hold the peak with
% a margin far above rounding (neighbours differ by about (pi*W/q)^2).
function m = profile_peak(q, W, beta)
  i = 0:q-1;
  if q > 2^20
    h = floor(q / 2);
    i = h - 64:h + 64;
    x0 = min(abs((i + 0.5) * (1 / q) - 0.5));
    if ~(((W * pi^2) * W) * x0^2 - beta^2 < 0 || pi * abs(W) * x0 < 1)
      i = 0:q-1;
    end
  end
  x = (i + 0.5) * (1 / q) - 0.5;
  h = ((W * pi^2) * W) * x.^2 - beta^2;
  p = zeros(size(h));
  up = h > 0;
  p(up) = sin(sqrt(h(up))) ./ sqrt(h(up));
  l = sqrt(-h(~up));
  p(~up) = ((exp(l) - exp(-l)) * 0.5) ./ l;
  m = max(abs(p));
end
