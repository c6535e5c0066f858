function coords = sample_coords(caller, label, coords)
%SAMPLE_COORDS  Coordinates for the plug-ins, 3 x M, with the warning Regridding gives.
%
%   coords = sample_coords(caller, label, coords)
%
%   coords must be real numeric (any class; returned as full double). As
%   the plug-ins read them, only the storage order counts: M =
%   floor(numel(coords)/3) samples kx1 ky1 kz1 kx2 ... . The result is
%   reshaped to 3 x M, so the plug-ins no longer see an M x 3 array; it
%   gets their warning here instead, with their identifier and text
%   (Regridding:coordinateLayout), once per helper call. NaN and Inf are
%   left for the plug-ins: such samples reach no cell.

coords = checked_arg(caller, label, coords);
if ndims(coords) == 2 && size(coords, 2) == 3 && size(coords, 1) ~= 3
  warning('Regridding:coordinateLayout', ...
          ['%s: the coordinates are a %d x 3 array, but they are read as a 3 x M array ' ...
           '(x, y, z of one sample after another), so these positions are not the ones ' ...
           'meant; pass the transpose, coords.'''], caller, size(coords, 1));
end
M = floor(numel(coords) / 3);
coords = reshape(coords(1:3 * M), 3, M);
end
