1;
% kb_density on the fully sampled radial trajectory of the demo against its
% analytic weights (each sample's share of its spherical shell, about
% 4*pi*|k|^2*dr/spokes): the documented scale and shape away from the centre
% and the ends of the spokes, its convergence, the image gridded with it, and
% the call in both folders.

function ratios = shell_ratios(w, p, lo, hi)
  % Mean of w ./ p.dcf over each shell of samples between lo and hi of kmax.
  r = sqrt(sum(p.k.^2, 1)).';
  radii = unique(r(r >= lo * p.kmax & r <= hi * p.kmax));
  ratios = arrayfun(@(x) mean(w(abs(r - x) < 1e-9) ./ p.dcf(abs(r - x) < 1e-9)), radii);
end

function img = gridding(p, w)
  g = Regridding(w .* p.d, p.q, p.k, p.s, p.W, p.beta, 0);
  img = Unapod(centered_ifftn(g), p.q, p.q, p.q, p.W, p.beta);
  img = img(p.idx, p.idx, p.idx) / unapod_scale(p.q, p.W, p.beta);
end

addpath(fullfile(fileparts(getenv('KBGRID_MATLAB_DIR')), 'examples'));
kbgrid_use('cube');
p = radial_phantom(32, 4, 1);
[w, deviation] = kb_density(p.k, p.q, p.s, p.W, p.beta, 10);
ratios = shell_ratios(w, p, 0.1, 0.8);
printf('kb_density / analytic, shells 0.1 .. 0.8 kmax: mean %.4f, from %.4f to %.4f\n', ...
       mean(ratios), min(ratios), max(ratios));
printf('deviation of the fixed point after each update: %s\n', sprintf('%.3g ', deviation));
assert(abs(mean(ratios) - 1) <= 0.01, 'scale %.4f is not the analytic weights''', mean(ratios));
assert(all(abs(ratios - 1) <= 0.03), 'a shell is off by %.3g', max(abs(ratios - 1)));
assert(all(diff(deviation) <= 0) && deviation(end) <= 0.02 && deviation(1) >= 5 * deviation(end), ...
       'the fixed point does not converge: %s', sprintf('%.3g ', deviation));
assert(all(w > 0) && isreal(w) && isequal(size(w), [columns(p.k) 1]), 'weights not positive M x 1');

% The image gridded with these weights is the analytic-weight image.
analytic = gridding(p, p.dcf);
density = gridding(p, w);
difference = norm(density(:) - analytic(:)) / norm(analytic(:));
printf('image with kb_density weights against the analytic-weight image: %.4f\n', difference);
assert(difference <= 0.10, 'image differs by %.3g', difference);

% Without its deviation output it runs one pair of calls fewer, same weights.
assert_same_bits(kb_density(p.k, p.q, p.s, p.W, p.beta, 10), w, 'one output');
% Other classes are read as double; the default is 10 updates.
assert_same_bits(kb_density(single(p.k), int32(p.q), p.s, single(p.W), p.beta), ...
                 kb_density(double(single(p.k)), p.q, p.s, double(single(p.W)), p.beta, 10), ...
                 'single inputs, default count');

% The box folder gives the same bits on the same grid, and on a grid of
% unequal cells (0.4, 0.5 and 1/3 of a k unit) the same scale.
kbgrid_use('box');
assert_same_bits(kb_density(p.k, [p.q p.q p.q], p.s, p.W, p.beta, 10), w, 'box folder');
wb = kb_density(p.k, [80 64 96], p.s, p.W, kb_beta(p.W, 2), 10);
ratios = shell_ratios(wb, p, 0.1, 0.5);
printf('unequal cells: shells 0.1 .. 0.5 kmax mean %.4f, from %.4f to %.4f\n', mean(ratios), ...
       min(ratios), max(ratios));
assert(all(abs(ratios - 1) <= 0.03), 'unequal cells: a shell is off by %.3g', max(abs(ratios - 1)));

% Samples that reach no cell get weight 0 and leave the others alone.
k = [p.k(:, 1:500), [NaN; 0; 0], [10 * p.s; 0; 0]];
wk = kb_density(k, [p.q p.q p.q], p.s, p.W, p.beta, 3);
assert(all(wk(end-1:end) == 0) && all(wk(1:end-2) > 0), 'unreached samples');
assert_same_bits(wk(1:end-2), kb_density(p.k(:, 1:500), p.q, p.s, p.W, p.beta, 3), ...
                 'unreached samples change the others');

% Samples at the faces: the first pair of calls warns, once per plug-in, the
% repeats do not, and the warnings' states are left as they were.
at_face = p.k(:, 1:400);
at_face(1, 1:40) = p.s;
before = warning('query', 'Degridding:nearFace');
out = evalc('kb_density(at_face, p.q, p.s, p.W, p.beta, 4);');
assert(numel(strfind(out, 'Regridding: 40 of 400 samples')) == 1 && ...
       numel(strfind(out, 'Degridding: 40 of 400 samples')) == 1, 'warnings: %s', out);
assert(isequal(warning('query', 'Degridding:nearFace'), before), 'warning state changed');
warning('off', 'Regridding:nearFace');
out = evalc('kb_density(at_face, p.q, p.s, p.W, p.beta, 4);');
assert(isempty(strfind(out, 'Regridding:')) && numel(strfind(out, 'Degridding:')) == 1, ...
       'with one warning off: %s', out);
assert(strcmp(warning('query', 'Regridding:nearFace').state, 'off'), 'off was not kept');
warning('on', 'Regridding:nearFace');

% The cube folder takes one size and one extent only; bad counts are refused.
kbgrid_use('cube');
expect_error(@() kb_density(p.k, [64 64 32], p.s, p.W, p.beta, 3), 'kbgrid:kb_density:wrongForm');
expect_error(@() kb_density(p.k, [64 64], p.s, p.W, p.beta, 3), 'kbgrid:kb_density:badSize');
expect_error(@() kb_density(p.k, 64, p.s, p.W, p.beta, 2.5), 'kbgrid:kb_density:outOfRange');
expect_error(@() kb_density(p.k, 64, p.s, p.W, p.beta, Inf), 'kbgrid:kb_density:notFinite');
expect_error(@() kb_density(p.k, 0, p.s, p.W, p.beta, 3), 'kbgrid:kb_density:badGridSize');
expect_error(@() kb_density(p.k, 64, p.s, p.W), 'kbgrid:kb_density:inputCount');
