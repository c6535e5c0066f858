% SENSE through kb_cg with a kb_nufft operator on a small 4-coil radial
% phantom (sense_phantom): below a stated error and below gridding's; the
% weights option is for the call only; verbose output; kb_coil_combine's
% two formulas; kb_coil_maps against the true coil profiles.
1;
function e = nrmse(a, b)
  e = norm(a(:) - b(:)) / norm(b(:));
end

kbgrid_use('cube');
n = [24 24 24];
p = sense_phantom(n, 500, 24);
op = kb_nufft(n, p.k, 'weights', p.w);
gridded = kb_coil_combine(op' * (p.w .* p.d) / prod(n), p.S);
[x, res] = kb_cg(op, p.d, 'maps', p.S, 'iterations', 15);
printf('nrmse: gridding %.3f, SENSE-CG %.3f\n', nrmse(gridded, p.x), nrmse(x, p.x));
assert(nrmse(x, p.x) < 0.15, 'SENSE-CG nrmse %.3f', nrmse(x, p.x));
assert(nrmse(x, p.x) < 0.5 * nrmse(gridded, p.x), 'SENSE-CG does not beat gridding');
assert(numel(res) == 15 && res(end) < res(1), 'residuals');

% the normal equations hold at the result (the residual is the true one)
b = sum(conj(p.S) .* (op' * (p.w .* p.d)), 4);
Nx = sum(conj(p.S) .* op.normal(p.S .* x), 4);
assert(abs(norm(b(:) - Nx(:)) / norm(b(:)) - res(end)) < 1e-6, 'reported residual');

% 'weights' replaces op's weights for the call only; tolerance stops early;
% lambda shrinks the image
op2 = kb_nufft(n, p.k);
x2 = kb_cg(op2, p.d, 'maps', p.S, 'iterations', 15, 'weights', p.w);
assert(isequal(x2, x), 'weights option equals weights of the operator');
assert(isempty(op2.weights()), 'op''s weights restored');
[~, r3] = kb_cg(op, p.d, 'maps', p.S, 'iterations', 50, 'tolerance', 1e-2);
assert(r3(end) <= 1e-2 && all(r3(1:end - 1) > 1e-2), 'tolerance');
xl = kb_cg(op, p.d, 'maps', p.S, 'iterations', 15, 'lambda', 10);
assert(norm(xl(:)) < norm(x(:)), 'lambda');
out = evalc('[~, r4] = kb_cg(op, p.d, ''maps'', p.S, ''iterations'', 3, ''verbose'', true);');
lines = regexp(out, 'iteration +(\d+) +residual +([0-9.e+-]+) +[0-9.]+ s', 'tokens');
assert(numel(lines) == 3 && abs(str2double(lines{3}{2}) / r4(3) - 1) < 1e-3, 'verbose: %s', out);
% one coil, no maps
x1 = kb_cg(op, p.d(:, 1), 'iterations', 5);
assert(isequal(size(x1), n), 'one coil');
expect_error(@() kb_cg(op, p.d, 'iterations', 5), 'kb_cg:badMaps');
expect_error(@() call_nargout(3, @kb_cg, {op, p.d(:, 1)}), 'kb_cg:badCall');
expect_error(@() kb_cg(op, p.d(1:end - 1, :), 'maps', p.S), 'kb_cg:badData');
expect_error(@() kb_cg(op, p.d, 'maps', p.S(:, :, :, 1:3)), 'kb_cg:badMaps');
expect_error(@() kb_cg(op, p.d, 'maps', p.S, 'lambda', -1), 'kb_cg:badOption');
expect_error(@() kb_cg(op, p.d, 'maps', p.S, 'shift'), 'kb_cg:badOption');

% kb_coil_combine: both formulas on values, zero where the maps vanish
imgs = cat(4, [3 0; 1 2], [4 0; -1 2i]);
assert(isequal(kb_coil_combine(imgs), [5 0; sqrt(2) sqrt(8)]), 'root-sum-of-squares');
maps = cat(4, [1 0; 1i 1], [2 0; 0 1]);
want = [(3 + 8) / 5, 0; -1i, (2 + 2i) / 2];
assert(max(abs(reshape(kb_coil_combine(imgs, maps) - want, [], 1))) < 1e-15, 'SENSE-weighted combination');
expect_error(@() kb_coil_combine(imgs, maps(:, :, :, 1)), 'kb_coil_combine:badMaps');

% kb_coil_maps: unit sum of squares where the object is; there, close to the
% true profiles over their root-sum-of-squares (the phantom is real and
% positive, so the low-resolution images add no phase); and a SENSE image
% with the estimated maps still beats gridding in magnitude.
m = kb_coil_maps(op, p.d, 'radius', 0.4);
inside = p.x > 0;
energy = sum(abs(m) .^ 2, 4);
assert(max(abs(energy(inside) - 1)) < 1e-12, 'sum of |maps|^2');
ref = p.S ./ sqrt(sum(abs(p.S) .^ 2, 4));
in4 = repmat(inside, [1 1 1 4]);
assert(nrmse(m(in4), ref(in4)) < 0.15, 'maps error %.3f', nrmse(m(in4), ref(in4)));
xm = kb_cg(op, p.d, 'maps', m, 'iterations', 15);
assert(nrmse(abs(xm), p.x) < 0.3 && nrmse(abs(xm), p.x) < nrmse(abs(gridded), p.x), 'SENSE with estimated maps');
m0 = kb_coil_maps(op, p.d);
assert(isequal(m0, kb_coil_maps(op, p.d, 'radius', 0.25)), 'default radius');
expect_error(@() kb_coil_maps(op, p.d, 'radius', -1), 'kb_coil_maps:badOption');
