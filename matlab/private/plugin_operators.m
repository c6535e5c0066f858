function op = plugin_operators(caller, first, N, s, W, beta)
%PLUGIN_OPERATORS  Regridding (normalise 0) and Degridding on one grid, in the form on the path.
%
%   op = plugin_operators(caller, first, N, s, W, beta)
%
%   Checks the grid's inputs as the caller's own (caller names the function
%   in errors, first is N's input position; s, W and beta follow it) before
%   any plug-in sees them:
%     N     a scalar (all three axes) or a triple [x y z], finite; truncated
%           toward zero to 1 .. 2147483647 cells per axis (badGridSize) and
%           at most grid_cell_limit() cells in all (gridTooLarge)
%     s     a scalar or a triple, finite and above 0
%     W     a finite scalar above 0 (a kernel that reaches a cell)
%     beta  a finite scalar
%   Any numeric class is converted with double. The folder on the path
%   decides the form: the cube folder's Degridding takes six inputs, the box
%   folder's ten, and the cube form only serves equal sizes and extents
%   (wrongForm). Returns
%     op.grid(d, coords)    Regridding(d, ..., normalise 0), the adjoint
%     op.degrid(G, coords)  Degridding(G, ...)
%     op.size, op.extent    the triples
%     op.width, op.beta     W and beta as doubles
%     op.cell_volume        prod(2 * extent ./ size), k-space volume of a cell
%   An error inside a plug-in call (out of memory) ends the call with the
%   caller's identifier kbgrid:<caller>:<the plug-in's reason>; a plug-in
%   warning set to 'error' keeps its own identifier.

N = checked_arg(caller, sprintf('input %d (N)', first), N, 'count', [1 3], 'finite');
s = checked_arg(caller, sprintf('input %d (s)', first + 1), s, 'count', [1 3], 'finite', 'above', 0);
W = checked_arg(caller, sprintf('input %d (W)', first + 2), W, 'count', 1, 'finite', 'above', 0);
beta = checked_arg(caller, sprintf('input %d (beta)', first + 3), beta, 'count', 1, 'finite');
N = fix(N(:).') .* [1 1 1];
s = s(:).' .* [1 1 1];
bad = find(~(N >= 1 & N <= 2147483647), 1);
if ~isempty(bad)
  helper_error(caller, 'badGridSize', ...
               'input %d (N) must be a grid size from 1 to 2147483647 (truncated toward zero), got %.6g', ...
               first, N(bad));
end
if prod(N) > grid_cell_limit()
  helper_error(caller, 'gridTooLarge', ...
               'input %d (N): a grid of %d x %d x %d cells is more than %.4g cells, which no process can address', ...
               first, N(1), N(2), N(3), grid_cell_limit());
end
if cube_form(caller)
  if any(N ~= N(1)) || any(s ~= s(1))
    helper_error(caller, 'wrongForm', ...
                 ['the cube-form plug-ins on the path take one size and one extent; for N = %s ' ...
                  'and s = %s put the box folder on the path instead'], mat2str(N), mat2str(s, 6));
  end
  op.grid = @(d, k) relayed(caller, @() Regridding(d, N(1), k, s(1), W, beta, 0));
  op.degrid = @(G, k) relayed(caller, @() Degridding(G, N(1), k, s(1), W, beta));
else
  op.grid = @(d, k) relayed(caller, @() Regridding(d, N(1), N(2), N(3), k, W, beta, 0, ...
                                                    s(1), s(2), s(3)));
  op.degrid = @(G, k) relayed(caller, @() Degridding(G, N(1), N(2), N(3), k, W, beta, ...
                                                      s(1), s(2), s(3)));
end
op.size = N;
op.extent = s;
op.width = W;
op.beta = beta;
op.cell_volume = prod(2 * s ./ N);
end

function out = relayed(caller, call)
  % The plug-in's result, or its error under the caller's name. A warning
  % that the user turned into an error keeps its own identifier.
  try
    out = call();
  catch err
    if ~isempty(err.identifier)
      state = warning('query', err.identifier);
      if strcmp(state.state, 'error')
        rethrow(err);
      end
    end
    reason = err.identifier;
    reason = reason(find(reason == ':', 1, 'last') + 1:end);
    if isempty(reason)
      reason = 'pluginError';
    end
    helper_error(caller, reason, '%s', err.message);
  end
end

function cube = cube_form(caller)
  % The cube form's Degridding answers a call with six inputs; the box
  % form's refuses it with its count message.
  try
    Degridding(0, 1, zeros(3, 0), 1, 2, 0);
    cube = true;
  catch err
    if ~isempty(strfind(err.message, 'Ten input arguments required.'))
      cube = false;
    elseif exist('Degridding') == 0 || exist('Regridding') == 0
      helper_error(caller, 'noPlugins', ...
                   'Regridding and Degridding are not on the path: add build/octave/cube or build/octave/box');
    else
      rethrow(err);
    end
  end
end
