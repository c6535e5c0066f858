% Regridding through the host: the normalise flag, cube against box, inputs
% left untouched, repeatability, what is ignored, and what is accepted in
% place of the documented classes.
1;

rand('state', 7);
randn('state', 7);

% One sample 3+4i at grid position 5 on every axis of an 8-cell grid with
% W = 2, beta = 0 (every table entry 0.5): only cell (5,5,5) is reached, with
% 0.375+0.5i and weight 0.125, so normalising gives back 3+4i.
s1 = 3 + 4i;
c1 = [1/16; 1/16; 1/16];
plain = regrid_cube(s1, 8, c1, 0.5, 2, 0, 0);
assert(plain(5, 5, 5) == 0.375 + 0.5i && nnz(plain) == 1, 'single-cell case');

on = {1, 2.5, 255, 257, -1, -255.5, true, int8(-1), int32(257), single(2.5), uint8(255)};
off = {0, 0.9, -0.5, 256, 512, -256, NaN, Inf, -Inf, 2^63, -2^63, 1e300, false, ...
       int16(256), single(512)};
for k = 1:numel(on)
  v = regrid_cube(s1, 8, c1, 0.5, 2, 0, on{k});
  assert(v(5, 5, 5) == 3 + 4i && nnz(v) == 1, 'flag %s (%s) should normalise', ...
         num2str(double(on{k})), class(on{k}));
  v = regrid_box(s1, 8, 8, 8, c1, 2, 0, on{k}, 0.5, 0.5, 0.5);
  assert(v(5, 5, 5) == 3 + 4i, 'box: flag %s should normalise', num2str(double(on{k})));
end
for k = 1:numel(off)
  v = regrid_cube(s1, 8, c1, 0.5, 2, 0, off{k});
  assert_same_bits(v, plain, sprintf('flag %s (%s) must not normalise', ...
                   num2str(double(off{k})), class(off{k})));
  v = regrid_box(s1, 8, 8, 8, c1, 2, 0, off{k}, 0.5, 0.5, 0.5);
  assert_same_bits(v, plain, sprintf('box: flag %s must not normalise', num2str(double(off{k}))));
end

% Random samples, some outside the grid and some non-finite.
M = 300;
samples = complex(randn(M, 1), randn(M, 1));
coords = (rand(3, M) - 0.5) * 1.1;
coords(1, 7) = NaN;
coords(3, 11) = Inf;
coords(2, 13) = -0;
samples(17) = complex(NaN, 1);
params = { % N, s, W, beta
  16, 0.5, 4, 8
  15, 0.5, 3.5, 13.9
  12, 0.7, 2, 0
};
for p = 1:rows(params)
  [N, s, W, beta] = params{p, :};
  for flag = [0 1]
    coords_before = coords .* 1;
    samples_before = samples .* 1;
    cube = regrid_cube(samples, N, coords, s, W, beta, flag);
    again = regrid_cube(samples, N, coords, s, W, beta, flag);
    box = regrid_box(samples, N, N, N, coords, W, beta, flag, s, s, s);
    tag = sprintf('N=%d W=%g beta=%g flag=%d', N, W, beta, flag);
    assert(isequal(size(cube), [N N N]), [tag ': size']);
    assert(nnz(cube) > 0, [tag ': nothing gridded']);
    assert_same_bits(again, cube, [tag ': repeat']);
    assert_same_bits(box, cube, [tag ': box vs cube']);
    assert_same_bits(coords, coords_before, [tag ': coordinates written']);
    assert_same_bits(samples, samples_before, [tag ': samples written']);

    % Trailing coordinate elements and extra samples are ignored; the shapes
    % of both inputs are not examined.
    assert_same_bits(regrid_cube([samples; 5; 6], N, [coords(:); 0.1], s, W, beta, flag), ...
                     cube, [tag ': 3M+1 coordinates']);
    assert_same_bits(regrid_cube(samples.', N, [coords(:); 0.1; 0.2].', s, W, beta, flag), ...
                     cube, [tag ': 3M+2 coordinates, row vectors']);

    % Real samples are complex samples with zero imaginary part, bit for bit.
    re = real(samples);
    assert(~iscomplex(re));
    assert_same_bits(regrid_cube(re, N, coords, s, W, beta, flag), ...
                     regrid_cube(complex(re, zeros(M, 1)), N, coords, s, W, beta, flag), ...
                     [tag ': real samples']);
    % Complex coordinates: only the real plane is read.
    assert_same_bits(regrid_cube(samples, N, complex(coords, 1), s, W, beta, flag), cube, ...
                     [tag ': complex coordinates']);
  end
end

% Scalars of other numeric classes are read by value.
ref = regrid_box(samples, 8, 9, 10, coords, 3, 6, 1, 0.5, 0.6, 0.7);
assert(isequal(size(ref), [8 9 10]));
assert_same_bits(regrid_box(samples, int32(8), uint8(9), single(10), coords, int8(3), ...
                            single(6), true, 0.5, 0.6, 0.7), ref, 'integer/single scalars');
assert_same_bits(regrid_box(samples, 8.99, 9.5, 10.2, coords, 3, 6, 1, 0.5, 0.6, 0.7), ref, ...
                 'sizes truncate toward zero');

% Real samples that the normalisation or a NaN kernel touches still match.
re = real(samples);
for args = {{3, NaN, 1}, {-1, 5, 1}, {Inf, 5, 0}, {3, 6, 257}}
  [W, beta, flag] = args{1}{:};
  assert_same_bits(regrid_box(re, 8, 9, 10, coords, W, beta, flag, 0.5, 0.6, 0.7), ...
                   regrid_box(complex(re, zeros(size(re))), 8, 9, 10, coords, W, beta, flag, 0.5, 0.6, 0.7), ...
                   sprintf('real samples, W=%g beta=%g', W, beta));
end

% A size of 0 (also -0.7, which truncates to 0) gives an output with no elements.
assert(isequal(size(regrid_cube(samples, 0, coords, 0.5, 3, 6, 1)), [0 0 0]));
assert(isequal(size(regrid_cube(samples, -0.7, coords, 0.5, 3, 6, 1)), [0 0 0]));
assert(isequal(size(regrid_box(samples, 8, 0, 4, coords, 3, 6, 1, 0.5, 0.5, 0.5)), [8 0 4]));

% No samples at all: the all-zero volume.
z = regrid_cube(complex(1, 1), 4, [1 2], 0.5, 3, 6, 1);
assert(isequal(size(z), [4 4 4]) && ~any(z(:)), 'fewer than three coordinates');
