% kb_grid on the trajectories that reach the edge of k-space (radial to
% +-kmax, stack-of-stars partitions to -kmax, random samples filling the
% cube): every sample keeps its whole kernel weight on the grid it returns,
% the extent is the smallest that does, the crop and voxel size are what it
% says, and the chain on that grid still matches the direct Fourier sum.
1;

function k = radial(kmax, spokes, readout)
  j = 0:spokes - 1;
  cz = 1 - (2 * j + 1) / spokes;
  phi = j * pi * (3 - sqrt(5));
  dirs = [sqrt(1 - cz.^2) .* cos(phi); sqrt(1 - cz.^2) .* sin(phi); cz];
  r = linspace(-kmax, kmax, readout);           % through the centre, both ends
  k = reshape(permute(reshape(r, 1, 1, []) .* dirs, [1 3 2]), 3, []);
end

function k = stack_of_stars(kmax, kz_max, spokes, readout, partitions)
  dk = 2 * kz_max / partitions;
  kz = (-partitions / 2:partitions / 2 - 1) * dk;  % -kz_max .. kz_max - dk
  phi = (0:spokes - 1) * pi / spokes;
  r = linspace(-kmax, kmax, readout);
  [R, P, Z] = ndgrid(r, phi, kz);
  k = [R(:).' .* cos(P(:).'); R(:).' .* sin(P(:).'); Z(:).'];
end

function k = random_cube(kmax, m)
  k = kmax(:) .* (2 * rand(3, m) - 1);
  k = [k, kmax(:) .* [-1 1 -1 1 -1 1 -1 1; -1 -1 1 1 -1 -1 1 1; -1 -1 -1 -1 1 1 1 1]];
end

function g = regrid(d, k, p, W)
  if isscalar(p.N)
    g = Regridding(d, p.N, k, p.s, W, p.beta, 0);
  else
    g = Regridding(d, p.N(1), p.N(2), p.N(3), k, W, p.beta, 0, p.s(1), p.s(2), p.s(3));
  end
end

% Whether any sample loses kernel weight at a face, by the plug-in's own
% test: in a call of at most 99 samples a single one cut at a face raises
% Regridding:nearFace (more than 1 %).
function cut = any_cut(k, p, W)
  before = warning();
  warning('off', 'all');
  warning('on', 'Regridding:nearFace');
  cut = false;
  for first = 1:99:columns(k)
    part = k(:, first:min(first + 98, columns(k)));
    lastwarn('', '');
    regrid(complex(ones(columns(part), 1)), part, p, W);
    [~, id] = lastwarn();
    if strcmp(id, 'Regridding:nearFace')
      cut = true;
      break;
    end
  end
  warning(before);
end

function check_layout(p, n, W, alpha, what)
  n = n .* ones(size(p.N));
  assert(all(p.N >= alpha * n) && all(mod(p.N - n, 2) == 0), '%s: grid size %s', what, mat2str(p.N));
  assert(isequal(p.alpha, p.N ./ n) && isequal(p.voxel, 1 ./ (2 * p.s)) && ...
         isequal(p.fov, n .* p.voxel), '%s: alpha, voxel or fov inconsistent', what);
  for a = 1:3
    b = min(a, numel(p.N));
    c = p.crop{a};
    % Centred: the voxel positions (c - (N+1)/2) * voxel are symmetric about 0.
    assert(numel(c) == n(b) && c(1) - 1 == p.N(b) - c(end), '%s: crop of axis %d', what, a);
  end
  assert(p.beta == kb_beta(W, min(p.alpha)), '%s: beta', what);
end

rand('state', 5);
kbgrid_use('cube');

% Trajectory, image size, kmax (per axis where given), W, alpha. The
% stack-of-stars' partitions reach -kz_max but only kz_max - dk.
cases = {
  'radial, even n',            radial(12, 400, 33),                     24,         12,       4, 2
  'radial, odd n, W = 6',      radial(11.5, 400, 33),                   23,         11.5,     6, 2
  'radial, alpha 1.5',         radial(12, 300, 31),                     24,         12,       4, 1.5
  'stack of stars',            stack_of_stars(12, 8, 40, 33, 16),       [24 24 16], [12 12 8], 4, 2
  'stack of stars, odd nz',    stack_of_stars(12, 7.5, 40, 33, 15),     [24 24 15], [12 12 7.5], 4, 2
  'random cube',               random_cube([12 12 12], 3000),           24,         12,       4, 2
  'random box, W = 5',         random_cube([12 10 9], 3000),            [24 20 19], [12 10 9], 5, 2
};
for c = 1:rows(cases)
  [what, k, n, kmax, W, alpha] = cases{c, :};
  if numel(n) == 3
    kbgrid_use('box');
  else
    kbgrid_use('cube');
  end
  from_k = kb_grid(n, k, W, alpha);
  from_kmax = kb_grid(n, kmax, W, alpha);
  for q = {from_k, from_kmax}
    p = q{1};
    check_layout(p, n, W, alpha, what);
    assert(~any_cut(k, p, W), '%s: a sample loses kernel weight on the grid of kb_grid', what);
  end
  % The extent is the smallest that keeps the data inside: a little less and
  % the samples at the edge are cut.
  tight = from_k;
  tight.s = from_k.s * (1 - 1e-9);
  assert(any_cut(k, tight, W), '%s: a smaller extent than kb_grid''s also keeps every sample', what);
  % Without the margin, as the data's own kmax, the warning has work to do.
  edge = from_k;
  if isscalar(n)
    edge.s = max(abs(k(:)));
  else
    edge.s = max(abs(k), [], 2).';
  end
  assert(any_cut(k, edge, W), '%s: s = kmax should cut samples at the faces', what);
end

% Keeping the voxel: s = 1/(2 dx) and the grid grows instead.
kbgrid_use('cube');
k = radial(12, 300, 31);
p = kb_grid(24, k, 4, 2, 'voxel', 1 / 25);
assert(abs(p.s - 12.5) < 1e-12 && p.voxel == 1 / (2 * p.s) && p.N >= 48 && mod(p.N, 2) == 0);
assert(~any_cut(k, p, 4), 'voxel mode: a sample loses kernel weight');
smaller = p;
smaller.N = p.N - 2;
smaller.beta = kb_beta(4, smaller.N / 24);
assert(p.N == 48 || any_cut(k, smaller, 4), 'voxel mode: a smaller grid would do');
before = warning('off', 'kbgrid:kb_grid:largeGrid');   % 148 cells for alpha*n = 48
p = kb_grid(24, 12, 4, 2, 'voxel', 1 / 24.5);
warning(before);
assert(p.N > 48 && abs(p.s - 12.25) < 1e-12, 'voxel mode must grow the grid when the data come close to s');
assert(~any_cut(radial(12, 300, 31), p, 4));

% What kb_grid refuses (every bad input is in test_helper_inputs).
errors = {
  {24, 12, 4, 0.9},                       'kbgrid:kb_grid:outOfRange'
  {24, 12, 1, 2},                         'kbgrid:kb_grid:outOfRange'
  {24, 12, Inf, 2},                       'kbgrid:kb_grid:notFinite'
  {0, 12, 4, 2},                          'kbgrid:kb_grid:outOfRange'
  {24.5, 12, 4, 2},                       'kbgrid:kb_grid:outOfRange'
  {24, 0, 4, 2},                          'kbgrid:kb_grid:noExtent'
  {24, [NaN; 0; 0] * [1 1], 4, 2},        'kbgrid:kb_grid:notFinite'
  {24, 12, 4, 2, 'voxel', 1 / 24},        'kbgrid:kb_grid:voxelTooLarge'
  {24, 12, 4, 2, 'size', 3},              'kbgrid:kb_grid:badOption'
  {24, ones(2, 5), 4, 2},                 'kbgrid:kb_grid:badSize'
  {4, 2, 8, 1},                           'kbgrid:kb_grid:gridTooSmall'
};
for e = 1:rows(errors)
  [args, id] = errors{e, :};
  expect_error(@() kb_grid(args{:}), id);
end

% The chain on kb_grid's grid against the direct Fourier sum, with samples
% that fill the cube out to kmax (they used to cost about 0.1): cube and box.
chain = {
  20,         [10 10 10], 4, 1.5e-3
  [20 18 16], [10 9 8],   4, 1.5e-3
  19,         [9.5 9.5 9.5], 6, 5e-4
};
for c = 1:rows(chain)
  [n, kmax, W, bound] = chain{c, :};
  k = random_cube(kmax, 3000);
  d = complex(randn(columns(k), 1), randn(columns(k), 1));
  if numel(n) == 3
    kbgrid_use('box');
    p = kb_grid(n, k, W, 2);
  else
    kbgrid_use('cube');
    p = kb_grid(n, max(kmax), W, 2);
  end
  N = p.N .* ones(1, 3);
  img = Unapod(centered_ifftn(regrid(d, k, p, W)), N(1), N(2), N(3), W, p.beta);
  img = img(p.crop{:}) / unapod_scale(N(1), N(2), N(3), W, p.beta);
  % Voxel positions of the crop, and the direct sum at a 5 x 5 x 5 subset.
  voxel = p.voxel .* ones(1, 3);
  pick = cell(1, 3);
  E = cell(1, 3);
  for a = 1:3
    pick{a} = round(linspace(1, numel(p.crop{a}), 5));
    x = (p.crop{a}(pick{a}) - (N(a) + 1) / 2) * voxel(a);
    E{a} = exp(2i * pi * (x.' * k(a, :)));
  end
  direct = zeros(5, 5, 5);
  for ix = 1:5
    direct(ix, :, :) = reshape(((E{1}(ix, :) .* d.') .* E{2}) * E{3}.', [1 5 5]);
  end
  at = img(pick{:});
  err = norm(at(:) - direct(:)) / norm(direct(:));
  assert(err <= bound, 'chain on kb_grid''s grid, n = %s, W = %d: error %.3g above %.3g', ...
         mat2str(n), W, err, bound);
end
