function [img, residual] = kb_cg_operator(op, d, varargin)
% The kb_nufft form of kb_cg (help kb_cg): conjugate gradients on
%   (sum_c S_c' A'WA S_c + lambda I) x = sum_c S_c' A'W d_c
% with A'WA applied through op.normal (its Toeplitz kernel), from x = 0.
% Invariant: op's weights are as the caller left them when this returns,
% also when it fails.
if nargin < 2
  error('kb_cg:badCall', 'kb_cg: kb_cg(op, data, name, value, ...) needs the operator and the data');
end
opt = parse_options(varargin);
n = op.image_size;
M = op.samples();
if ~isnumeric(d) || size(d, 1) ~= M || ndims(d) > 2
  error('kb_cg:badData', 'kb_cg: data must be M x C, M = %d samples', M);
end
d = double(d);
coils = size(d, 2);
if isempty(opt.maps)
  S = ones([n 1]);
else
  S = double(opt.maps);
  if numel(S) ~= prod(n) * coils
    error('kb_cg:badMaps', 'kb_cg: maps must be %d x %d x %d x C with C = %d, the columns of the data', n, coils);
  end
  S = reshape(S, [n coils]);
end
if coils ~= size(S, 4)
  error('kb_cg:badMaps', 'kb_cg: without maps the data must be one coil (M x 1)');
end
if ~isempty(opt.weights)
  w = double(opt.weights(:));
  if numel(w) ~= M || ~isreal(w)
    error('kb_cg:badWeights', 'kb_cg: weights must be M real values');
  end
  previous = op.weights();
  op.weights(w);
  restore = onCleanup(@() op.weights(previous));
else
  w = op.weights();
end
if isempty(w)
  wd = d;
else
  wd = w .* d;
end

b = sum(conj(S) .* op.adjoint(wd), 4);
normal = @(x) sum(conj(S) .* op.normal(S .* x), 4) + opt.lambda * x;
bnorm = norm(b(:));
x = zeros(n);
residual = zeros(0, 1);
if bnorm == 0
  img = x;
  return;
end
r = b;
p = r;
rr = real(r(:)' * r(:));
for it = 1:opt.iterations
  t0 = tic;
  q = normal(p);
  alpha = rr / real(p(:)' * q(:));
  x = x + alpha * p;
  r = r - alpha * q;
  rr_next = real(r(:)' * r(:));
  residual(it, 1) = sqrt(rr_next) / bnorm;
  if opt.verbose
    fprintf('kb_cg: iteration %3d  residual %.3e  %.3f s\n', it, residual(it), toc(t0));
  end
  if residual(it) <= opt.tolerance
    break;
  end
  p = r + (rr_next / rr) * p;
  rr = rr_next;
end
img = x;
end

function opt = parse_options(args)
opt = struct('maps', [], 'lambda', 0, 'iterations', 20, 'tolerance', 1e-6, 'weights', [], 'verbose', false);
if mod(numel(args), 2) ~= 0
  error('kb_cg:badOption', 'kb_cg: options come as name, value pairs');
end
for a = 1:2:numel(args)
  name = args{a};
  v = args{a + 1};
  if ~ischar(name)
    error('kb_cg:badOption', 'kb_cg: option names must be text');
  end
  switch lower(name)
    case 'maps'
      opt.maps = v;
    case 'lambda'
      if ~isscalar(v) || ~isreal(v) || ~(v >= 0)
        error('kb_cg:badOption', 'kb_cg: lambda must be a real scalar >= 0');
      end
      opt.lambda = double(v);
    case 'iterations'
      if ~isscalar(v) || ~(v >= 1) || v ~= fix(v)
        error('kb_cg:badOption', 'kb_cg: iterations must be a positive integer');
      end
      opt.iterations = double(v);
    case 'tolerance'
      if ~isscalar(v) || ~isreal(v) || ~(v >= 0)
        error('kb_cg:badOption', 'kb_cg: tolerance must be a real scalar >= 0');
      end
      opt.tolerance = double(v);
    case 'weights'
      opt.weights = v;
    case 'verbose'
      opt.verbose = logical(v);
    otherwise
      error('kb_cg:badOption', 'kb_cg: unknown option "%s" (maps, lambda, iterations, tolerance, weights, verbose)', name);
  end
end
end
