function p = sense_phantom(n, spokes, readout)
  % A small SENSE case: an ellipsoid with an inner ball (p.x, n voxels), four
  % smooth complex coil profiles (p.S), through-centre radial spokes in
  % evenly spread directions (p.k, cycles per field of view) with their
  % analytic weights (p.w: each sample's share of the k-space volume), and
  % the coil data p.d = A(S_c x) made with a kb_nufft at tolerance 1e-8.
  ax = arrayfun(@(a) ((0:n(a) - 1) - floor(n(a) / 2)) / n(a), 1:3, 'UniformOutput', false);
  [x1, x2, x3] = ndgrid(ax{:});
  p.x = double(x1 .^ 2 / 0.14 + x2 .^ 2 / 0.1 + x3 .^ 2 / 0.12 < 1) ...
        + 0.5 * double((x1 - 0.1) .^ 2 + x2 .^ 2 + x3 .^ 2 < 0.01);
  centres = [0.5 0 0; -0.5 0 0; 0 0.5 0.2; 0 -0.5 -0.2];
  p.S = zeros([n 4]);
  for c = 1:4
    r2 = (x1 - centres(c, 1)) .^ 2 + (x2 - centres(c, 2)) .^ 2 + (x3 - centres(c, 3)) .^ 2;
    p.S(:, :, :, c) = exp(-r2 / 0.3) .* exp(1i * (pi * c / 4 + x1 - x2));
  end
  idx = (0:spokes - 1)' + 0.5;
  z = 1 - 2 * idx / spokes;
  phi = pi * (1 + sqrt(5)) * idx;
  dirs = [sqrt(1 - z .^ 2) .* cos(phi), sqrt(1 - z .^ 2) .* sin(phi), z]';
  radius = ((0:readout - 1) - readout / 2 + 0.5) * min(n) / readout;
  p.k = reshape(reshape(dirs, 3, 1, spokes) .* reshape(radius, 1, readout), 3, []);
  dk = min(n) / readout;
  p.w = repmat(4 * pi * (radius(:) .^ 2 + dk ^ 2 / 12) * dk / (2 * spokes), spokes, 1);
  op = kb_nufft(n, p.k, 'tol', 1e-8);
  p.d = op * (p.S .* p.x);
end
