% Unapod through the host: output shape, the one-cell case, real images,
% ignored trailing elements, the image left untouched, and the whole chain
% from one folder of plug-ins.
1;

rand('state', 3);
randn('state', 3);

% One cell, beta = 2: the product is v = (p*p)*p with p = sinh(2)/2 as formed
% from two exponentials, and the output is (input / v) * v.
p = ((exp(2) - exp(-2)) * 0.5) / 2;
v = (p * p) * p;
for form = {'cube', 'box'}
  kbgrid_use(form{1});
  x = complex(0.3, -7);
  assert_same_bits(Unapod(x, 1, 1, 1, 2, 2), complex((0.3 / v) * v, (-7 / v) * v), 'one cell');
  % beta = 0 on one cell: the product is NaN and the largest magnitude stays 0.
  y = Unapod(x, 1, 1, 1, 2, 0);
  assert(isnan(real(y)) && isnan(imag(y)), 'beta 0 on one cell');
end

dims = [6 5 4];
img = complex(randn(dims), randn(dims));
img(2, 3, 1) = NaN;
img_before = img .* 1;
kbgrid_use('cube');
out = Unapod(img, dims(1), dims(2), dims(3), 2.5, 9);
assert(isequal(size(out), dims), 'output size');
assert_same_bits(img, img_before, 'image written');
assert_same_bits(Unapod(img, 6, 5, 4, 2.5, 9), out, 'repeat');
% Complex images are read and written interleaved where the host allows it,
% real ones as one plane: each plane of a complex result must match the
% result for that plane alone, cell for cell.
assert_same_bits(out, complex(real(Unapod(real(img), 6, 5, 4, 2.5, 9)), ...
                              real(Unapod(imag(img), 6, 5, 4, 2.5, 9))), 'planes apart');
% Only the first Nx*Ny*Nz elements count, in storage order.
assert_same_bits(Unapod([img(:); 1; 2i], 6, 5, 4, 2.5, 9), out, 'extra elements');
assert_same_bits(Unapod(reshape(img, 4, 30), 6.9, 5, 4, 2.5, 9), out, 'shape not consulted');
% A real image is a complex one with zero imaginary part, bit for bit.
re = real(img);
for params = {[2.5 9], [2 0], [NaN 3], [0 1e-17]}
  wb = params{1};
  assert_same_bits(Unapod(re, 6, 5, 4, wb(1), wb(2)), ...
                   Unapod(complex(re, zeros(dims)), 6, 5, 4, wb(1), wb(2)), ...
                   sprintf('real image W=%g beta=%g', wb(1), wb(2)));
end
% int32 / single / logical scalars are read by value.
assert_same_bits(Unapod(img, int32(6), single(5), uint16(4), single(2.5), int8(9)), out, ...
                 'integer/single scalars');
% One size 0: that dimension is 0, no elements, whatever the image holds.
assert(isequal(size(Unapod(img, 6, 0, 4, 2.5, 9)), [6 0 4]));
assert(isequal(size(Unapod([], 0, 0, 0, 2.5, 9)), [0 0 0]));

% The whole chain from one folder: grid, transform, deapodize.
M = 400;
samples = complex(randn(M, 1), randn(M, 1));
coords = rand(3, M) - 0.5;
for form = {'cube', 'box'}
  kbgrid_use(form{1});
  if strcmp(form{1}, 'cube')
    g = Regridding(samples, 16, coords, 0.5, 4, 8, 1);
  else
    g = Regridding(samples, 16, 16, 16, coords, 4, 8, 1, 0.5, 0.5, 0.5);
  end
  im = centered_ifftn(g);
  r = Unapod(im, 16, 16, 16, 4, 8);
  assert(isequal(size(r), [16 16 16]) && all(isfinite(r(:))) && any(r(:)), ...
         '%s chain', form{1});
  chains.(form{1}) = r;
end
assert_same_bits(chains.box, chains.cube, 'cube and box chains');
