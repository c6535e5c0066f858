function varargout = regrid_box(varargin)
  % Regridding, box form: regrid_box(samples, Nx, Ny, Nz, coords, W, beta, flag, sx, sy, sz).
  kbgrid_use('box');
  [varargout{1:max(nargout, 1)}] = Regridding(varargin{:});
end
