% kb_traj: layout and range of the coordinates, weights that add up to the
% volume covered and spread it evenly over the directions, a gridding
% reconstruction with them that lands on the object, and its input checks.
kbgrid_use('box');

% kind, image_size, spokes, samples, options, partitions
cases = {
  'radial3d',       32,         400, 17, {'spoke', 'centre-out'}
  'radial3d',       32,         300, 33, {}
  'radial3d',       [24 20 16], 250, 12, {'spoke', 'through-center'}
  'stack_of_stars', [32 32 16],  60, 33, {}
  'stack_of_stars', [30 24 9],   40, 16, {'spoke', 'centre-out'}
  'stack_of_stars', 12,          21,  2, {'spoke', 'Through-Centre'}
};
for c = 1:rows(cases)
  [kind, n, S, P, opts] = cases{c, :};
  what = sprintf('%s %s, %d x %d %s', kind, mat2str(n), S, P, strjoin(opts, ' '));
  n = n .* ones(1, 3);
  [k, w] = kb_traj(kind, n, S, P, opts{:});
  stack = strcmp(kind, 'stack_of_stars');
  centre_out = any(strcmp(opts, 'centre-out'));
  Z = 1 + stack * (n(3) - 1);
  M = P * S * Z;
  assert(isequal(size(k), [3 M]) && isequal(size(w), [M 1]) && isa(k, 'double') && isreal(k), ...
         '%s: k %s, w %s', what, mat2str(size(k)), mat2str(size(w)));
  assert(all(w > 0), '%s: weights not all positive', what);
  % Within the Nyquist range, spokes ending on its edge.
  half = n(:) / 2;
  assert(all(all(abs(k) <= half * (1 + 1e-15))), '%s: k outside +-n/2', what);
  if stack
    kz = -floor(n(3) / 2):ceil(n(3) / 2) - 1;
    assert(isequal(unique(k(3, :)), kz), '%s: partitions at %s', what, mat2str(unique(k(3, :))));
    lateral = 1:2;
  else
    lateral = 1:3;
  end
  u = reshape(sqrt(sum((k(lateral, :) ./ half(lateral)).^2, 1)), P, []);
  assert(max(abs(u(P, :) - 1)) < 1e-14, '%s: spokes do not end on the Nyquist edge', what);
  spoke = reshape(k, 3, P, []);
  if centre_out
    assert(all(u(1, :) == 0) && max(abs(diff(u, 1, 1)(:) - 1 / (P - 1))) < 1e-14, ...
           '%s: not equally spaced from the centre', what);
  else
    mirrored = spoke(lateral, :, :) + spoke(lateral, end:-1:1, :);
    assert(max(abs(mirrored(:))) < 1e-12, '%s: spokes not symmetric through the centre', what);
  end
  % The volume covered: normalised radius 1 + du/2, scaled per axis.
  du = (2 - centre_out) / (P - 1);
  if stack
    volume = pi * (1 + du / 2)^2 * n(1) * n(2) / 4 * n(3);
  else
    volume = 4 / 3 * pi * (1 + du / 2)^3 * prod(n) / 8;
  end
  assert(abs(sum(w) - volume) <= 1e-12 * volume, '%s: weights add up to %.15g, not %.15g', ...
         what, sum(w), volume);
  % Spread evenly over the directions: the weighted second moments of the
  % normalised coordinates are isotropic in the plane or the sphere, to
  % within the O(1/spokes) of an evenly spread set (random directions would
  % be off by O(1/sqrt(spokes))).
  q = k(lateral, :) ./ half(lateral);
  T = (q .* w.') * q.';
  iso = trace(T) / numel(lateral) * eye(numel(lateral));
  assert(norm(T - iso) <= 2 / S * norm(iso), '%s: directions uneven, moments %s', what, mat2str(T, 4));
end

% The density weights of the documented recipes, exactly: shells (annuli in
% each partition) for centre-out spokes, shared by the two halves of a spoke
% through the centre, the centre's ball (disc) alone.
[~, w] = kb_traj('radial3d', 64, 50, 65, 'spoke', 'centre-out');
r = (0:0.5:32).';
shell = 4 / 3 * pi * ((r + 0.25).^3 - max(r - 0.25, 0).^3) / 50;
assert(max(abs(w - repmat(shell, 50, 1)) ./ w) < 1e-13, 'centre-out shells differ from the recipe');
[~, w] = kb_traj('radial3d', 64, 50, 129);
r = abs(-32:0.5:32).';
shell = 4 / 3 * pi * ((r + 0.25).^3 - max(r - 0.25, 0).^3) ./ (50 * (1 + (r ~= 0)));
assert(max(abs(w - repmat(shell, 50, 1)) ./ w) < 1e-13, 'through-centre shells differ from the recipe');
[~, w] = kb_traj('stack_of_stars', [64 64 8], 30, 129);
annulus = pi * ((r + 0.25).^2 - max(r - 0.25, 0).^2) ./ (30 * (1 + (r ~= 0)));
assert(max(abs(w - repmat(annulus, 30 * 8, 1)) ./ w) < 1e-13, 'stack-of-stars annuli differ from the recipe');
[~, w] = kb_traj('radial3d', 64, 50, 129, 'weights', 'trapezoid');
assert(max(abs(w - repmat(4 * pi * r.^2 * 0.5 ./ (50 * (1 + (r ~= 0))), 50, 1))) < 1e-13 * max(w), ...
       'trapezoidal radial weights differ from the rule');
[~, w] = kb_traj('stack_of_stars', [64 64 8], 30, 129, 'weights', 'trapezoid');
ring = (2 * pi * r * 0.5 + (r == 0) * pi * 0.25 / 6) ./ (30 * (1 + (r ~= 0)));
assert(max(abs(w - repmat(ring, 30 * 8, 1)) ./ w) < 1e-13, 'trapezoidal stack-of-stars weights differ from the rule');

% Gridding reconstruction of an off-centre Gaussian blob from its analytic
% k-space, weighted by w: the image is the blob at the voxel positions.
sigma = 0.08;
x0 = [0.05; -0.03; 0.02];
% Spokes sampled at twice the Nyquist rate (radial step 0.5). What is left
% is the error of the shell weights as a quadrature: mostly the centre's
% ball (disc) times F(0) under every voxel (in every partition); the
% trapezoidal weights are free of it.
recon = {
  'radial3d',       32,         3200, 33, {'spoke', 'centre-out'}, 0.03
  'radial3d',       [32 32 24], 1600, 65, {},                      0.03
  'stack_of_stars', [32 32 16],   60, 65, {},                      0.05
  'radial3d',       32,         3200, 33, {'spoke', 'centre-out', 'weights', 'trapezoid'}, 1e-3
  'radial3d',       [32 32 24], 1600, 65, {'weights', 'trapezoid'}, 6e-3
  'stack_of_stars', [32 32 16],  120, 65, {'weights', 'trapezoid'}, 0.03
};
W = 4;
for c = 1:rows(recon)
  [kind, n, S, P, opts, bound] = recon{c, :};
  n = n .* ones(1, 3);
  [k, w] = kb_traj(kind, n, S, P, opts{:});
  d = (2 * pi * sigma^2)^1.5 * exp(-2 * pi^2 * sigma^2 * sum(k.^2, 1).' - 2i * pi * (k.' * x0));
  p = kb_grid(n, k, W, 2);
  N = p.N;
  g = Regridding(w .* d, N(1), N(2), N(3), k, W, p.beta, 0, p.s(1), p.s(2), p.s(3));
  img = Unapod(centered_ifftn(g), N(1), N(2), N(3), W, p.beta) / unapod_scale(N(1), N(2), N(3), W, p.beta);
  img = img(p.crop{:});
  e = cell(1, 3);
  for a = 1:3
    x = (p.crop{a} - (N(a) + 1) / 2) * p.voxel(a);
    e{a} = exp(-(x - x0(a)).^2 / (2 * sigma^2));
  end
  truth = reshape(kron(e{3}, kron(e{2}, e{1})), n);
  err = norm(img(:) - truth(:)) / norm(truth(:));
  assert(err <= bound, '%s %s: reconstruction error %.3g above %.3g', kind, mat2str(n), err, bound);
end

% Input checks: identifier and the input named in the message.
bad = {
  {'spiral', 32, 10, 10},                       'kind',              'kind'
  {3, 32, 10, 10},                              'kind',              'kind'
  {'radial3d', [32 32], 10, 10},                'image_size',        'image_size'
  {'radial3d', 0, 10, 10},                      'image_size',        'image_size'
  {'radial3d', 31.5, 10, 10},                   'image_size',        'image_size'
  {'radial3d', [], 10, 10},                     'image_size',        'image_size'
  {'radial3d', 32, 0, 10},                      'spokes',            'spokes'
  {'radial3d', 32, [2 3], 10},                  'spokes',            'spokes'
  {'radial3d', 32, NaN, 10},                    'spokes',            'spokes'
  {'stack_of_stars', 32, 10, 1},                'samples_per_spoke', 'samples_per_spoke'
  {'stack_of_stars', 32, 10, 3i},               'samples_per_spoke', 'samples_per_spoke'
  {'radial3d', 32, 10, 10, 'spoke'},            'option',            'name/value'
  {'radial3d', 32, 10, 10, 'shape', 'x'},       'option',            'unknown option'
  {'radial3d', 32, 10, 10, 'spoke', 'inward'},  'spoke',             'spoke'
  {'radial3d', 32, 10, 10, 'weights', 'voronoi'}, 'weights',         'weights'
  {'radial3d', 32, 10, 10, 'weights', 1},       'weights',           'weights'
  {'radial3d', 32, 10},                         'nargin',            'samples_per_spoke'
};
for b = 1:rows(bad)
  [args, id, needle] = bad{b, :};
  try
    kb_traj(args{:});
  catch err
    assert(strcmp(err.identifier, ['kbgrid:kb_traj:' id]), 'row %d: identifier %s', b, err.identifier);
    assert(~isempty(strfind(err.message, needle)), 'row %d: message "%s" lacks "%s"', b, err.message, needle);
    continue;
  end
  error('kbgrid:test', 'kb_traj accepted the inputs of row %d', b);
end
