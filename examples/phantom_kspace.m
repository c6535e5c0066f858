function F = phantom_kspace(e, k)
%PHANTOM_KSPACE  Closed-form Fourier transform of the ellipsoid phantom at the 3 x M positions k.
%
% F(k) = integral of the phantom times exp(-2*pi*i k.x). For the ellipsoid
% x = c + R*diag(a)*u, |u| <= 1: rho * prod(a) * exp(-2*pi*i k.c) * B(|diag(a) R' k|),
% with the unit ball's B(q) = (sin(2 pi q) - 2 pi q cos(2 pi q)) / (2 pi^2 q^3).
F = zeros(size(k, 2), 1);
for i = 1:numel(e)
  qv = diag(e(i).axes) * (e(i).R.' * k);
  qn = sqrt(sum(qv.^2, 1)).';
  z = 2 * pi * qn;
  B = (sin(z) - z .* cos(z)) ./ (2 * pi^2 * qn.^3);
  small = z < 1e-3;                       % series, free of cancellation
  B(small) = 4 * pi / 3 * (1 - z(small).^2 / 10);
  F = F + e(i).rho * prod(e(i).axes) * exp(-2i * pi * (e(i).centre.' * k)).' .* B;
end
end
