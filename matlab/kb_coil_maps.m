function maps = kb_coil_maps(op, d, varargin)
%KB_COIL_MAPS  Simple coil sensitivity estimate from the centre of k-space.
%
%   maps = kb_coil_maps(op, d)
%   maps = kb_coil_maps(op, d, 'radius', r)
%
%   A deliberately simple estimate, good for smooth coil profiles and a
%   first SENSE reconstruction, not a substitute for calibrated or
%   eigenvalue-based (ESPIRiT-like) maps: each coil's samples are tapered by
%       h(k) = cos(pi/2 * rho / r)^2  for rho < r, 0 beyond,
%   rho = sqrt(sum_a (2 k_a / n_a)^2) the distance from the centre as a
%   fraction of the Nyquist radius (default r = 0.25), gridded with the
%   operator's weights (op.weights(); all 1 when none are set) into
%   low-resolution coil images L_c = op' * (w .* h .* d_c), which are
%   divided by their root-sum-of-squares:
%       maps_c = L_c / sqrt(sum_c |L_c|^2),
%   0 where that sum falls below 1e-6 of its largest value. So
%   sum_c |maps_c|^2 = 1 wherever the object is, and the maps carry the
%   phase of the low-resolution images: a SENSE image with them is the
%   object times the low-resolution RSS's phase-free profile.
%
%   op    a kb_nufft operator; d  M x C data, one column per coil.
%   maps  nx x ny x nz x C.
%
%   See also kb_cg, kb_coil_combine, kb_nufft.
if nargin < 2 || ~isa(op, 'kb_nufft')
  error('kb_coil_maps:badCall', 'kb_coil_maps: kb_coil_maps(op, d) needs a kb_nufft operator and M x C data');
end
radius = 0.25;
if mod(numel(varargin), 2) ~= 0
  error('kb_coil_maps:badOption', 'kb_coil_maps: options come as name, value pairs');
end
for a = 1:2:numel(varargin)
  if ~ischar(varargin{a}) || ~strcmpi(varargin{a}, 'radius')
    error('kb_coil_maps:badOption', 'kb_coil_maps: the only option is ''radius''');
  end
  radius = double(varargin{a + 1});
  if ~isscalar(radius) || ~(radius > 0)
    error('kb_coil_maps:badOption', 'kb_coil_maps: radius must be a positive scalar');
  end
end
n = op.image_size;
k = op.coords;
if ~isnumeric(d) || size(d, 1) ~= size(k, 2)
  error('kb_coil_maps:badData', 'kb_coil_maps: data must be M x C, M = %d samples', size(k, 2));
end
rho = sqrt(sum((2 * k ./ n(:)) .^ 2, 1)).';
h = cos(pi / 2 * min(rho / radius, 1)) .^ 2;
w = op.weights();
if ~isempty(w)
  h = h .* w;
end
low = op.adjoint(h .* double(d));
rss = sqrt(sum(abs(low) .^ 2, 4));
floor_value = 1e-6 * max(rss(:));
maps = low ./ rss;
maps(repmat(rss <= floor_value, [1 1 1 size(low, 4)])) = 0;
end
