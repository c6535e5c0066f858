function [k, w] = kb_traj(kind, image_size, spokes, samples_per_spoke, varargin)
%KB_TRAJ  Radial trajectories in cycles per field of view and their analytic density weights.
%
%   [k, w] = kb_traj('radial3d', image_size, spokes, samples_per_spoke)
%   [k, w] = kb_traj('stack_of_stars', image_size, spokes, samples_per_spoke)
%   [k, w] = kb_traj(..., 'spoke', 'centre-out')      % or 'through-centre'
%   [k, w] = kb_traj(..., 'weights', 'trapezoid')     % or 'shells'
%
%   Inputs
%     kind               'radial3d'       3-D radial (kooshball): straight
%                                         spokes whose directions are spread
%                                         evenly over the sphere
%                        'stack_of_stars' 2-D radial spokes in the kx-ky
%                                         plane, the same set in every kz
%                                         partition
%     image_size         n or [nx ny nz], the image the data are for (voxels,
%                        positive integers; n means [n n n])
%     spokes             spokes: in all for 'radial3d', per partition for
%                        'stack_of_stars'
%     samples_per_spoke  samples along each spoke, at least 2
%     'spoke', shape     'through-centre' (the default): each spoke runs from
%                        -kmax to +kmax through the centre;
%                        'centre-out': from the centre (a sample at k = 0) to
%                        kmax. ('center' is accepted for 'centre'.)
%     'weights', rule    'shells' (the default) or 'trapezoid', see below
%
%   Outputs
%     k   3 x M coordinates in cycles per field of view, with
%         M = samples_per_spoke * spokes (* nz for stack-of-stars), in the
%         order sample along the spoke (fastest), spoke, partition.
%         Every |k(a, :)| <= image_size(a)/2: the Nyquist range of the image.
%     w   M x 1 density weights, the k-space volume each sample stands for
%         (cycles^3 per FOV^3); pass w .* d to Regridding.
%
%   Geometry. A spoke is sampled at equally spaced normalised radii u, from
%   -1 to 1 through the centre (step du = 2/(P - 1) for P samples; an odd P
%   has a sample at u = 0) or from 0 to 1 centre-out (du = 1/(P - 1)). The
%   coordinates are u times the unit direction times image_size/2 per axis,
%   so the spokes reach the Nyquist edge on every axis (an ellipsoid or
%   elliptic disc when the image is not a cube).
%     radial3d        Directions on the golden-angle spiral over the sphere,
%                     z_j = 1 - (2j + 1)/S, azimuth j*pi*(3 - sqrt(5)),
%                     j = 0..S-1 (the whole sphere centre-out; only the
%                     upper half, z_j = 1 - (j + 1/2)/S, through the centre,
%                     since such a spoke also covers the opposite direction).
%     stack_of_stars  Spoke j at the angle j*pi*(sqrt(5) - 1)/2 (111.25
%                     degrees, the golden angle of spokes through the
%                     centre) or j*pi*(3 - sqrt(5)) (137.51 degrees,
%                     centre-out), the same in every partition; partitions
%                     at kz = -floor(nz/2) .. ceil(nz/2) - 1, one cycle per
%                     field of view apart (the Cartesian sampling in z).
%
%   Density weights, 'shells' (the default; exact shares of shells):
%   a sample at |u| stands for the shell |u| - du/2 .. |u| + du/2 (from 0 for
%   the innermost), shared by all the spokes and, for spokes through the
%   centre, by the two samples at +u and -u; the sample at u = 0 takes the
%   ball of radius du/2 alone:
%     radial3d         4/3 pi ((|u| + du/2)^3 - max(|u| - du/2, 0)^3)
%                      * nx ny nz / 8 / (S m)
%     stack_of_stars   pi ((|u| + du/2)^2 - max(|u| - du/2, 0)^2)
%                      * nx ny / 4 / (S m) * dkz   (dkz = 1)
%   with m = 2 for u ~= 0 on spokes through the centre and 1 otherwise. The
%   weights add up to the volume of k-space covered: the ball (radial3d) or
%   the cylinder of nz partitions (stack_of_stars) of normalised radius
%   1 + du/2. With them, a gridding reconstruction comes out in the units of
%   the continuous Fourier integral: an object of value 1 gives images of
%   value 1. They assume the spokes cover the angles evenly (enough of them);
%   for undersampled data see kb_density and kb_cg.
%
%   'weights', 'trapezoid': the trapezoidal rule along the radius instead,
%     radial3d         4 pi u^2 du * nx ny nz / 8 / (S m)   (0 at the centre)
%     stack_of_stars   2 pi |u| du * nx ny / 4 / (S m) * dkz, and
%                      pi du^2 / 6 * nx ny / 4 / S * dkz at the centre
%   These no longer add up to the volume covered, but as a quadrature of
%   the Fourier integral of a smooth object they are much closer: the shell
%   weights put the centre's ball (disc) times F(0) under every voxel. A
%   smooth object on 32^3 voxels, spokes sampled at twice the Nyquist rate
%   (du*n/2 = 0.5): 4e-4 rms error with 3200 spokes centre-out, 4.5e-3 with
%   1600 through the centre (more spokes bring that down), against 2.5e-2
%   and 2.5e-2 with the shells. For stack-of-stars, where the spokes' angles
%   are most of the error, the gain is smaller (96 x 96 x 32, 151 spokes:
%   1.8e-2 against 2.5e-2).
%
%   Example (cube form)
%     [k, w] = kb_traj('radial3d', 64, 6400, 65);
%     p = kb_grid(64, k, 4, 2);
%     g = Regridding(w .* d, p.N, k, p.s, 4, p.beta, 0);
%
%   See also kb_grid, kb_density, Regridding.

if nargin < 4
  error('kbgrid:kb_traj:nargin', ...
        'kb_traj: inputs (kind, image_size, spokes, samples_per_spoke) required.');
end
if ~ischar(kind) || ~any(strcmp(kind, {'radial3d', 'stack_of_stars'}))
  error('kbgrid:kb_traj:kind', 'kb_traj: kind must be ''radial3d'' or ''stack_of_stars''.');
end
n = whole_numbers(image_size, 'image_size', 1, 'a positive integer or [nx ny nz] of them');
if numel(n) == 1
  n = [n n n];
elseif numel(n) ~= 3
  error('kbgrid:kb_traj:image_size', ...
        'kb_traj: image_size must be a positive integer or [nx ny nz] of them.');
end
S = whole_numbers(spokes, 'spokes', 1, 'a positive integer');
P = whole_numbers(samples_per_spoke, 'samples_per_spoke', 2, 'an integer of at least 2');
if numel(S) ~= 1
  error('kbgrid:kb_traj:spokes', 'kb_traj: spokes must be a positive integer.');
end
if numel(P) ~= 1
  error('kbgrid:kb_traj:samples_per_spoke', ...
        'kb_traj: samples_per_spoke must be an integer of at least 2.');
end
[through, shells] = options(varargin);

% Normalised radii along a spoke and each one's share of its shell.
if through
  du = 2 / (P - 1);
  u = ((0:P - 1).' - (P - 1) / 2) * du;
else
  du = 1 / (P - 1);
  u = (0:P - 1).' * du;
end
a = abs(u);
sharers = S * ones(P, 1);
if through
  sharers(a ~= 0) = 2 * S;
end

if strcmp(kind, 'radial3d')
  j = 0:S - 1;
  if through
    cz = 1 - (j + 0.5) / S;
  else
    cz = 1 - (2 * j + 1) / S;
  end
  phi = j * pi * (3 - sqrt(5));
  sz = sqrt(1 - cz.^2);
  dirs = [sz .* cos(phi); sz .* sin(phi); cz];
  % Sample i of spoke j in column i + P*j.
  k = reshape(reshape(dirs, 3, 1, S) .* reshape(u, 1, P, 1), 3, P * S);
  k = k .* (n(:) / 2);
  if shells
    shell = 4 / 3 * pi * ((a + du / 2).^3 - max(a - du / 2, 0).^3);
  else
    shell = 4 * pi * a.^2 * du;
  end
  shell = shell * (prod(n) / 8) ./ sharers;
  w = repmat(shell, S, 1);
else
  if through
    step = pi * (sqrt(5) - 1) / 2;
  else
    step = pi * (3 - sqrt(5));
  end
  theta = (0:S - 1) * step;
  plane = reshape(reshape([cos(theta); sin(theta)], 2, 1, S) .* reshape(u, 1, P, 1), 2, P * S);
  plane = plane .* (n(1:2).' / 2);
  kz = -floor(n(3) / 2):ceil(n(3) / 2) - 1;
  Z = numel(kz);
  k = [repmat(plane, 1, Z); reshape(repmat(kz, P * S, 1), 1, [])];
  dkz = 1;
  if shells
    annulus = pi * ((a + du / 2).^2 - max(a - du / 2, 0).^2);
  else
    annulus = 2 * pi * a * du + (a == 0) * pi * du^2 / 6;
  end
  annulus = annulus * (n(1) * n(2) / 4) * dkz ./ sharers;
  w = repmat(annulus, S * Z, 1);
end
end

function v = whole_numbers(v, name, least, what)
% The input as a row of doubles, each a whole number >= least.
if ~(isnumeric(v) || islogical(v)) || isempty(v) || ~isreal(v) || ~isvector(v)
  error(['kbgrid:kb_traj:' name], 'kb_traj: %s must be %s.', name, what);
end
v = double(v(:).');
if any(~isfinite(v) | v ~= round(v) | v < least)
  error(['kbgrid:kb_traj:' name], 'kb_traj: %s must be %s.', name, what);
end
end

function [through, shells] = options(args)
% through: spokes through the centre (else centre-out); shells: the shell
% weights (else the trapezoidal ones).
through = true;
shells = true;
if mod(numel(args), 2) ~= 0
  error('kbgrid:kb_traj:option', ...
        'kb_traj: options come in name/value pairs (''spoke'', shape or ''weights'', rule).');
end
for i = 1:2:numel(args)
  name = args{i};
  value = args{i + 1};
  if ischar(value)
    value = strrep(lower(value), 'center', 'centre');
  end
  if ~ischar(name) || ~any(strcmpi(name, {'spoke', 'weights'}))
    error('kbgrid:kb_traj:option', 'kb_traj: unknown option; the options are ''spoke'' and ''weights''.');
  elseif strcmpi(name, 'spoke')
    if ischar(value) && any(strcmp(value, {'through-centre', 'centre-out'}))
      through = strcmp(value, 'through-centre');
    else
      error('kbgrid:kb_traj:spoke', ...
            'kb_traj: option ''spoke'' must be ''through-centre'' or ''centre-out''.');
    end
  else
    if ischar(value) && any(strcmp(value, {'shells', 'trapezoid'}))
      shells = strcmp(value, 'shells');
    else
      error('kbgrid:kb_traj:weights', 'kb_traj: option ''weights'' must be ''shells'' or ''trapezoid''.');
    end
  end
end
end
