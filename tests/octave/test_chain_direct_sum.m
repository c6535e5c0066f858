1;
% The whole reconstruction chain Regridding -> centered_ifftn -> Unapod ->
% crop, divided by unapod_scale, against the direct Fourier sum
% sum_j d_j exp(2*pi*i k_j . x) at the voxel positions x = (n - (Q+1)/2)/(2s)
% that the help texts document. Samples stay inside the face margin
% |k| <= s*(1 - W/Q), the documented limit (the corners of that box included).

function x = voxel_positions(q, n, s)
  % 1-based voxels lo+1 .. lo+n of a q-voxel axis, centred crop.
  lo = floor((q - n) / 2);
  x = ((lo + 1:lo + n) - (q + 1) / 2) / (2 * s);
end

function ref = direct_sum(d, k, xs)
  [X, Y, Z] = ndgrid(xs{1}, xs{2}, xs{3});
  P = [X(:) Y(:) Z(:)];
  ref = zeros(size(P, 1), 1);
  for c = 1:2000:size(P, 1)
    r = c:min(c + 1999, size(P, 1));
    ref(r) = exp(2i * pi * (P(r, :) * k)) * d;
  end
end

function img = chain(form, d, k, q, s, W, beta)
  if strcmp(form, 'cube')
    g = Regridding(d, q(1), k, s(1), W, beta, 0);
  else
    g = Regridding(d, q(1), q(2), q(3), k, W, beta, 0, s(1), s(2), s(3));
  end
  img = Unapod(centered_ifftn(g), q(1), q(2), q(3), W, beta) ...
        / unapod_scale(q(1), q(2), q(3), W, beta);
end

function [img, xs] = cropped(img, q, n, s)
  xs = cell(1, 3);
  idx = cell(1, 3);
  for a = 1:3
    lo = floor((q(a) - n(a)) / 2);
    idx{a} = lo + 1:lo + n(a);
    xs{a} = voxel_positions(q(a), n(a), s(a));
  end
  img = img(idx{:});
end

function samples_in_margin = margin_samples(M, q, s, W)
  lim = s(:) .* (1 - W ./ q(:));
  corners = (dec2bin(0:7) - '0').' * 2 - 1;
  samples_in_margin = [(2 * rand(3, M) - 1), corners] .* lim;
end

cube_dir = getenv('KBGRID_CUBE_DIR');
box_dir = getenv('KBGRID_BOX_DIR');
if isempty(cube_dir) || isempty(box_dir)
  error('KBGRID_CUBE_DIR and KBGRID_BOX_DIR must name the plug-in folders');
end

rand('seed', 7);
randn('seed', 7);
% Form, grid sizes, cropped image sizes, extents. The box case has an odd axis
% and unequal extents, so the per-axis conventions are all exercised.
cases = {
  'cube', [40 40 40], [20 20 20], [0.5 0.5 0.5]
  'box',  [40 36 45], [20 18 23], [0.5 0.4 0.6]
};
widths = [4 6 8];
limits = [1.5e-3 5e-4 5e-4];
M = 3000;
failed = {};
for c = 1:rows(cases)
  [form, q, n, s] = cases{c, :};
  if strcmp(form, 'cube')
    dir = cube_dir;
  else
    dir = box_dir;
  end
  addpath(dir);
  clear Regridding Unapod;

  for w = 1:numel(widths)
    W = widths(w);
    beta = kb_beta(W, 2);
    k = margin_samples(M, q, s, W);
    d = complex(randn(columns(k), 1), randn(columns(k), 1));
    [img, xs] = cropped(chain(form, d, k, q, s, W, beta), q, n, s);
    ref = direct_sum(d, k, xs);
    err = norm(img(:) - ref) / norm(ref);
    fit = (ref' * img(:)) / (ref' * ref);
    printf('%s %s W=%d beta=%.4f: relative error %.3g, fitted scale %.6f%+.2gi\n', ...
           form, mat2str(q), W, beta, err, real(fit), imag(fit));
    if !(err <= limits(w))
      failed{end + 1} = sprintf('%s W=%d: error %.3g above %.3g', form, W, err, limits(w));
    end
    if !(abs(fit - 1) <= 1e-3)
      failed{end + 1} = sprintf('%s W=%d: scale %s is not 1', form, W, num2str(fit));
    end
  end

  % One unit sample at k = 0 is the constant 1 over the whole field: the
  % centring and the scale together, with nothing to average them out. Half a
  % voxel off, the field comes out several percent lopsided and phase-ramped;
  % centred, it is real and mirror-symmetric to rounding.
  W = 6;
  beta = kb_beta(W, 2);
  img = cropped(chain(form, complex(1), [0; 0; 0], q, s, W, beta), q, n, s);
  flat = max(abs(img(:) - 1));
  mirror = max(abs(img(:) - reshape(flip(flip(flip(img, 1), 2), 3), [], 1)));
  printf('%s %s W=6: unit sample at k = 0 deviates from 1 by %.3g, from its mirror image by %.3g\n', ...
         form, mat2str(q), flat, mirror);
  if !(flat <= 1e-3 && mirror <= 1e-12)
    failed{end + 1} = sprintf('%s: unit sample at k = 0 is not flat and centred (%.3g, %.3g)', ...
                              form, flat, mirror);
  end

  rmpath(dir);
end

% Data that reach the faces lose kernel weight: the margin is not optional.
addpath(cube_dir);
clear Regridding Unapod;
q = [40 40 40]; n = [20 20 20]; s = [0.5 0.5 0.5]; W = 4; beta = kb_beta(W, 2);
k = (2 * rand(3, M) - 1) * s(1);
d = complex(randn(M, 1), randn(M, 1));
[img, xs] = cropped(chain('cube', d, k, q, s, W, beta), q, n, s);
ref = direct_sum(d, k, xs);
err_full = norm(img(:) - ref) / norm(ref);
printf('cube W=4, samples filling the box: relative error %.3g\n', err_full);
if !(err_full > 0.02)
  failed{end + 1} = sprintf('samples at the faces unexpectedly accurate (%.3g)', err_full);
end
rmpath(cube_dir);

if !isempty(failed)
  error('test_chain_direct_sum:\n  %s', strjoin(failed, '\n  '));
end
