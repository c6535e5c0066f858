function beta = kb_beta(W, alpha, varargin)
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
%   kb_beta(4, 2). beta is real only while the square root's argument is
%   positive, i.e. for alpha > 1/2 and a not too small W (above 1.79 at
%   alpha = 1, 1.19 at alpha = 2); otherwise an error is raised.
%
%   Errors (identifiers kbgrid:kb_beta:<reason>; the message names the input)
%     inputCount   not two inputs
%     notNumeric   W or alpha is not a numeric or logical array
%     notReal      W or alpha is complex
%     badSize      W or alpha is empty, or they are arrays of different sizes
%     notFinite    NaN or Inf
%     outOfRange   W <= 0 or alpha <= 1/2 (kb_beta(4, -1) is refused)
%     noRealBeta   W^2/alpha^2*(alpha-1/2)^2 <= 0.8: no real beta
%
%   Example:
%       b = kb_beta(4, 2)      % 8.9962...
%
%   See also Regridding, Unapod.

if nargin ~= 2
  helper_error('kb_beta', 'inputCount', 'two inputs (W, alpha) required');
end
% Sizes read from headers are often integers; integer arithmetic would round
% every step, so both are taken as double.
W = checked_arg('kb_beta', 'input 1 (W)', W, 'nonEmpty', 'finite', 'above', 0);
alpha = checked_arg('kb_beta', 'input 2 (alpha)', alpha, 'nonEmpty', 'finite', 'above', 0.5);
if ~(isscalar(W) || isscalar(alpha) || isequal(size(W), size(alpha)))
  helper_error('kb_beta', 'badSize', ...
               'inputs 1 (W) and 2 (alpha) must be scalars or arrays of one size, got %s and %s', ...
               mat2str(size(W)), mat2str(size(alpha)));
end
r = W.^2 ./ alpha.^2 .* (alpha - 0.5).^2 - 0.8;
bad = find(~(r > 0), 1);
if ~isempty(bad)
  Wb = W(min(bad, numel(W)));
  ab = alpha(min(bad, numel(alpha)));
  helper_error('kb_beta', 'noRealBeta', ...
               ['W^2/alpha^2*(alpha-1/2)^2 must exceed 0.8, got %.6g for W = %.6g and alpha = %.6g; ' ...
                'widen the kernel or raise alpha'], r(bad), Wb, ab);
end
beta = pi * sqrt(r);
end
