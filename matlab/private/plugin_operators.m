function op = plugin_operators(caller, N, s, W, beta)
%PLUGIN_OPERATORS  Regridding (normalise 0) and Degridding on one grid, in the form on the path.
%
%   op = plugin_operators(caller, N, s, W, beta)
%
%   N and s are scalars (all three axes) or triples [x y z]; inputs of other
%   numeric classes are converted with double. The folder on the path decides
%   the form: the cube folder's Degridding takes six inputs, the box folder's
%   ten, and the cube form only serves equal sizes and extents. Returns
%     op.grid(d, coords)    Regridding(d, ..., normalise 0), the adjoint
%     op.degrid(G, coords)  Degridding(G, ...)
%     op.size, op.extent    the triples
%     op.cell_volume        |prod(2 * extent ./ size)|, k-space volume of a cell
%   `caller` names the function in error messages; sizes below one cell are
%   refused.

N = expand(caller, 'N', N);
s = expand(caller, 's', s);
W = double(W);
beta = double(beta);
if ~all(fix(N) >= 1)
  error('%s: the grid needs at least one cell per axis, got N = [%s].', caller, num2str(N));
end
if cube_form()
  if any(fix(N) ~= fix(N(1))) || any(s ~= s(1))
    error('%s: the cube-form plug-ins on the path take one size and one extent; for [%s] and [%s] put the box folder on the path instead.', ...
          caller, num2str(N), num2str(s));
  end
  op.grid = @(d, k) Regridding(d, N(1), k, s(1), W, beta, 0);
  op.degrid = @(G, k) Degridding(G, N(1), k, s(1), W, beta);
else
  op.grid = @(d, k) Regridding(d, N(1), N(2), N(3), k, W, beta, 0, s(1), s(2), s(3));
  op.degrid = @(G, k) Degridding(G, N(1), N(2), N(3), k, W, beta, s(1), s(2), s(3));
end
op.size = fix(N);
op.extent = s;
op.cell_volume = abs(prod(2 * s ./ fix(N)));
end

function v = expand(caller, name, v)
  v = double(v(:).');
  if isscalar(v)
    v = v([1 1 1]);
  elseif numel(v) ~= 3
    error('%s: %s must be a scalar or a triple [x y z], got %d elements.', caller, name, numel(v));
  end
end

function cube = cube_form()
  % The cube form's Degridding answers a call with six inputs; the box
  % form's refuses it with its count message.
  try
    Degridding(0, 1, zeros(3, 0), 1, 2, 0);
    cube = true;
  catch err
    if isempty(strfind(err.message, 'Ten input arguments required.'))
      rethrow(err);
    end
    cube = false;
  end
end
