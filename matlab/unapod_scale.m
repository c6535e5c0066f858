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
%   unapod_scale(int32(96), 4, b) is unapod_scale(96, 4, b).
%
%   Example:
%       img = Unapod(centered_ifftn(g), 96, 96, 96, 4, b) / unapod_scale(96, 96, 96, 4, b);
%
%   See also Unapod, centered_ifftn, Regridding.

if ~all(cellfun(@(v) isnumeric(v) || islogical(v), varargin))
  error('unapod_scale: every input must be numeric.');
end
% Sizes read from headers are often integers; integer arithmetic would round
% every step, and concatenating them with doubles would give integers.
varargin = cellfun(@double, varargin, 'UniformOutput', false);
if nargin == 3
  sizes = [varargin{1} varargin{1} varargin{1}];
  W = varargin{2};
  beta = varargin{3};
elseif nargin == 5
  sizes = [varargin{1:3}];
  W = varargin{4};
  beta = varargin{5};
else
  error('unapod_scale: inputs (Nx, Ny, Nz, W, beta) or (N, W, beta) required.');
end
m = 1;
for q = fix(sizes)
  if q < 1
    continue;
  end
  x = ((0:q-1) + 0.5) * (1 / q) - 0.5;
  h = ((W * pi^2) * W) * x.^2 - beta^2;
  p = zeros(size(h));
  up = h > 0;
  p(up) = sin(sqrt(h(up))) ./ sqrt(h(up));
  l = sqrt(-h(~up));
  p(~up) = ((exp(l) - exp(-l)) * 0.5) ./ l;
  m = m * max(abs(p));
end
end
