function img = kb_coil_combine(images, maps)
%KB_COIL_COMBINE  One image from coil images: root-sum-of-squares or SENSE-weighted.
%
%   img = kb_coil_combine(images)        sqrt(sum_c |x_c|^2)
%   img = kb_coil_combine(images, maps)  sum_c conj(S_c) x_c / sum_c |S_c|^2
%
%   images  nx x ny x nz x C coil images (the coils along the 4th dimension,
%           as kb_nufft's adjoint gives them).
%   maps    nx x ny x nz x C sensitivity maps S_c; where sum_c |S_c|^2 is 0
%           the combined voxel is 0.
%   img     nx x ny x nz: real and non-negative without maps, complex with.
%
%   See also kb_coil_maps, kb_cg, kb_nufft.
if nargin < 1 || ~isnumeric(images)
  error('kb_coil_combine:badImages', 'kb_coil_combine: images must be a numeric nx x ny x nz x C array');
end
images = double(images);
if nargin < 2
  img = sqrt(sum(abs(images) .^ 2, 4));
  return;
end
if ~isnumeric(maps) || numel(maps) ~= numel(images)
  error('kb_coil_combine:badMaps', 'kb_coil_combine: maps must have the size of the images (nx x ny x nz x C)');
end
maps = reshape(double(maps), size(images));
energy = sum(abs(maps) .^ 2, 4);
img = sum(conj(maps) .* images, 4) ./ energy;
img(energy == 0) = 0;
end
