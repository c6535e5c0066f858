classdef kb_nufft < handle
%KB_NUFFT  Non-uniform FFT operator of one trajectory, planned once and used for many calls.
%
%   op = kb_nufft(image_size, coords)
%   op = kb_nufft(image_size, coords, 'tol', 1e-6, 'threads', n, 'weights', w)
%
%   image_size  [nx ny nz] voxels ([nx ny] means nz = 1, a scalar n means n^3).
%   coords      real 3 x M sample positions k_p in cycles per field of view:
%               along an axis of n voxels, -n/2 .. n/2 spans the Nyquist
%               range; positions outside it wrap (k and k + n are the same
%               sample). Single coords make a single-precision plan (see
%               below); any other class is taken as double.
%   Options (name, value)
%     'tol'      relative l2 error of adjoint and forward against the exact
%                sums below, 1e-12 .. 1e-2 (default 1e-6); for a single
%                plan 1e-5 .. 1e-2 (default 1e-5).
%     'threads'  worker threads per call (default 0: KBGRID_NUM_THREADS, else
%                OMP_NUM_THREADS, else every CPU the process may use, read
%                when the plan is made; never more than those CPUs). Results
%                are the same bits at any count.
%     'weights'  M real density weights w_p for normal (default: all 1).
%
%   Voxel j (0-based) of an n-voxel axis sits at x_j = (j - floor(n/2)) / n
%   in units of the field of view (the plain FFT's centring: the centre voxel
%   is at floor(n/2) + 1, 1-based). With x = (x_i, x_j, x_l) the voxel
%   positions and C coils (columns of the data, 4th dimension of the images):
%
%     op.adjoint(d), op' * d   M x C data -> [nx ny nz C] images,
%                      f_c(x) = sum_p d_c(p) exp(+2 pi i k_p . x)
%     op.forward(f), op * f    [nx ny nz C] images -> M x C data,
%                      d_c(p) = sum_x f_c(x) exp(-2 pi i k_p . x)
%     op.normal(f)     [nx ny nz C] -> [nx ny nz C]: adjoint(W forward(f)),
%                      W = diag(w), through a Toeplitz embedding on twice the
%                      image size (its kernel is made on the first call after
%                      the weights change; each call then costs two FFTs of
%                      that grid per coil).
%     op.weights(w)    sets the weights ([] for all 1); w = op.weights() reads them.
%
%   The sums carry no scaling: forward is the exact adjoint of adjoint, and
%   with weights that are each sample's share of the k-space volume (they
%   add up to nx*ny*nz for a full Nyquist box), adjoint(w .* forward(f)) is
%   about nx*ny*nz * f, so a gridded image is op' * (w .* d) / prod(image_size).
%   Inputs may be real or complex double; outputs are complex double. Each
%   coil of a batch gives exactly what it gives alone.
%
%   Single precision: op = kb_nufft(n, single(k)) spreads, transforms and
%   corrects in single (half the memory of a double plan, about twice as
%   fast); the grid positions of the samples are still formed in double.
%   Its inputs may be single or double (double is converted to single),
%   real or complex, and its outputs are complex single; op.precision is
%   'single' (else 'double'). Its tolerance holds down to 1e-5.
%
%   The plan lives in the kb_nufft_mex plug-in until the object is deleted
%   or cleared; a handle that no longer names a plan (deleted, loaded from a
%   file) raises kb_nufft:invalidHandle. Errors have identifiers kb_nufft:<reason>.
%
%   Example
%     op = kb_nufft([64 64 64], k, 'weights', w);
%     img = op' * (w .* d) / 64^3;             % gridding
%     x = kb_cg(op, d, 'maps', S, 'iterations', 20);   % SENSE
%
%   See also kb_cg, kb_coil_maps, kb_coil_combine.

  properties (SetAccess = private)
    image_size = [0 0 0];  % [nx ny nz]
    coords = zeros(3, 0);  % 3 x M, cycles per field of view
    tolerance = 1e-6;
    threads = 0;           % as asked (0: from the environment)
    precision = 'double';  % or 'single', from the class of the coords
  end
  properties (Access = private, Transient)  % never saved: a loaded copy names no plan
    id = uint64(0);
    tag = uint64(0);
    sample_weights = [];
    transposed = false;
    owner = false;
    parent = [];  % the object a transposed view keeps alive
  end

  methods
    function op = kb_nufft(image_size, coords, varargin)
      if nargin == 0
        return;  % an empty object, naming no plan
      end
      if nargin < 2
        error('kb_nufft:badCall', 'kb_nufft: image_size and coords are required');
      end
      [tol, threads, w] = kb_nufft.options(varargin);
      if ~isnumeric(image_size) || isempty(image_size) || numel(image_size) > 3
        error('kb_nufft:badImageSize', 'kb_nufft: image_size must be 1 to 3 positive integers');
      end
      n = ones(1, 3);
      n(1:numel(image_size)) = double(image_size(:)');
      if isscalar(image_size)
        n(:) = double(image_size);
      end
      if ~isnumeric(coords) || ~isreal(coords)
        error('kb_nufft:badCoords', 'kb_nufft: coords must be a real 3 x M array');
      end
      if isa(coords, 'single')
        op.precision = 'single';
        w = single(w(:));
      else
        coords = double(coords);
        w = double(w(:));
      end
      if isempty(tol)
        tol = 1e-6;
        if isa(coords, 'single')
          tol = 1e-5;
        end
      end
      [op.id, op.tag] = kb_nufft_mex('create', n, coords, tol, threads, w);
      op.owner = true;
      op.image_size = n;
      op.coords = coords;
      op.tolerance = tol;
      op.threads = threads;
      op.sample_weights = w;
    end

    function delete(op)
      if op.owner && op.id ~= 0
        kb_nufft_mex('free', op.id, op.tag);
      end
      op.id = uint64(0);
    end

    function f = adjoint(op, d)
      f = kb_nufft_mex('adjoint', op.id, op.tag, kb_nufft.as_data(op, d));
    end

    function d = forward(op, f)
      d = kb_nufft_mex('forward', op.id, op.tag, kb_nufft.as_data(op, f));
    end

    function g = normal(op, f)
      g = kb_nufft_mex('normal', op.id, op.tag, kb_nufft.as_data(op, f));
    end

    function out = weights(op, w)
      root = op;
      if ~isempty(op.parent)
        root = op.parent;
      end
      if nargin < 2
        out = root.sample_weights;
        return;
      end
      if ~isnumeric(w) || ~isreal(w)
        error('kb_nufft:badWeights', 'kb_nufft: weights must be real, one per sample');
      end
      if strcmp(op.precision, 'single')
        w = single(w(:));
      else
        w = double(w(:));
      end
      kb_nufft_mex('weights', op.id, op.tag, w);
      root.sample_weights = w;
    end

    function m = samples(op)
      m = size(op.coords, 2);
    end

    function v = ctranspose(op)
      v = kb_nufft();
      v.id = op.id;
      v.tag = op.tag;
      v.image_size = op.image_size;
      v.coords = op.coords;
      v.tolerance = op.tolerance;
      v.threads = op.threads;
      v.precision = op.precision;
      v.transposed = ~op.transposed;
      if isempty(op.parent)
        v.parent = op;
      else
        v.parent = op.parent;
      end
    end

    function y = mtimes(a, b)
      if ~isa(a, 'kb_nufft') || isa(b, 'kb_nufft')
        error('kb_nufft:badCall', 'kb_nufft: apply the operator as op * x or op'' * y');
      end
      if a.transposed
        y = a.adjoint(b);
      else
        y = a.forward(b);
      end
    end

    function disp(op)
      if op.id == 0
        fprintf('  kb_nufft (no plan)\n');
        return;
      end
      t = '';
      if op.transposed
        t = ' (adjoint)';
      end
      fprintf('  kb_nufft%s: %d x %d x %d image, %d samples, tol %g, %s\n', t, op.image_size, ...
              size(op.coords, 2), op.tolerance, op.precision);
    end
  end

  methods (Static, Access = private)
    function [tol, threads, w] = options(args)
      tol = [];  % the precision's default
      threads = 0;
      w = [];
      if mod(numel(args), 2) ~= 0
        error('kb_nufft:badOption', 'kb_nufft: options come as name, value pairs');
      end
      for a = 1:2:numel(args)
        name = args{a};
        if ~ischar(name)
          error('kb_nufft:badOption', 'kb_nufft: option names must be text');
        end
        v = args{a + 1};
        switch lower(name)
          case {'tol', 'tolerance'}
            tol = double(v);
          case 'threads'
            threads = double(v);
          case 'weights'
            if ~isnumeric(v) || ~isreal(v)
              error('kb_nufft:badWeights', 'kb_nufft: weights must be real, one per sample');
            end
            w = v;
          otherwise
            error('kb_nufft:badOption', 'kb_nufft: unknown option "%s" (tol, threads, weights)', name);
        end
      end
    end

    function x = as_data(op, x)
      % Double for a double plan; single or double (the plug-in rounds
      % double to single itself) for a single plan.
      single_plan = strcmp(op.precision, 'single');
      if isa(x, 'double') || (single_plan && isa(x, 'single'))
        return;
      end
      if ~isnumeric(x)
        error('kb_nufft:notNumeric', 'kb_nufft: data and images must be numeric arrays');
      end
      if single_plan
        x = single(x);
      else
        x = double(x);
      end
    end
  end
end
