function varargout = regrid_cube(varargin)
  % Regridding, cube form: regrid_cube(samples, N, coords, s, W, beta, flag).
  kbgrid_use('cube');
  [varargout{1:max(nargout, 1)}] = Regridding(varargin{:});
end
