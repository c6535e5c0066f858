function beta = kb_beta(W, alpha)
%KB_BETA  Kaiser-Bessel shape parameter for kernel width W and grid oversampling alpha.
%
%   beta = kb_beta(W, alpha)
%
%   W      kernel width in grid cells (the W passed to Regridding and Unapod)
%   alpha  grid oversampling: grid cells per image voxel along an axis, i.e.
%          the grid size divided by the size of the image you crop (2 for a
%          grid of 2N cells and an N-voxel image)
%
%   Returns the choice of Beatty, Nishimura and Pauly (IEEE Trans. Med.
%   Imaging 24(6), 2005):
%
%       beta = pi * sqrt(W^2 / alpha^2 * (alpha - 1/2)^2 - 0.8)
%
%   It places the first zero of the kernel's roll-off (its Fourier transform)
%   at the edge of the nearest alias of the cropped field of view, so the
%   aliased side lobes that fold back into the image are near their smallest
%   for that W and alpha. The trade-off between the two inputs: a wider
%   kernel costs W^3 grid updates per sample and buys accuracy (relative error
%   against the direct Fourier sum, alpha = 2: about 8e-4 at W = 4 and 3.5e-4
%   at W = 6 with this gridding table); a larger alpha gives the same accuracy
%   with a narrower kernel but costs alpha^3 times the grid memory and FFT
%   work. alpha = 2 with W = 4..6 is the usual choice; below alpha = 1.25 the
%   error grows quickly whatever W. A larger beta than this makes the roll-off
%   steeper (more amplification at the edge of the image), a smaller one lets
%   more alias energy through.
%
%   Inputs may be arrays of the same size (or scalars) of any numeric class;
%   they are converted to double first, so kb_beta(int32(4), 2) is
%   kb_beta(4, 2). beta is real only
%   while the square root's argument is positive, i.e. for alpha > 1/2 and a
%   not too small W; otherwise an error is raised.
%
%   Example:
%       b = kb_beta(4, 2)      % 8.9962...
%
%   See also Regridding, Unapod.

if nargin ~= 2
  error('kb_beta: two inputs (W, alpha) required.');
end
if ~isnumeric(W) && ~islogical(W) || ~isnumeric(alpha) && ~islogical(alpha)
  error('kb_beta: W and alpha must be numeric.');
end
% Sizes read from headers are often integers; integer arithmetic would round
% every step.
W = double(W);
alpha = double(alpha);
r = W.^2 ./ alpha.^2 .* (alpha - 0.5).^2 - 0.8;
if any(~(r(:) > 0))
  error('kb_beta: W^2/alpha^2*(alpha-1/2)^2 must exceed 0.8; widen the kernel or raise alpha.');
end
beta = pi * sqrt(r);
end
