function y = centered_dft(caller, x, direction)
%CENTERED_DFT  The half-sample-centred 3-D DFT of centered_fftn and centered_ifftn.
%
%   y = centered_dft(caller, x, 'forward')   what centered_fftn returns
%   y = centered_dft(caller, x, 'inverse')   what centered_ifftn returns
%
%   caller names the function in the errors of the input check. A full
%   double volume goes through kb_ramped_fftn on the host's FFT threads; an
%   empty or single one takes one host FFT per axis between the same ramps.

x = volume_input(caller, x);
[threads, restore] = fft_threads();
if isempty(x) || ~isa(x, 'double')
  y = by_axis(x, direction);
  return;
end
sz = size(x);
sz(end + 1:3) = 1;
pre = cell(1, 3);
post = cell(1, 3);
for d = 1:3
  [pre{d}, post{d}] = axis_ramps(sz(d), direction);
end
if strcmp(direction, 'forward')
  y = kb_ramped_fftn(x, pre, post, 'same', threads);
else
  y = kb_ramped_fftn(x, pre, post, 'negated', threads);
end
end

% The ramps of an axis of q cells, 0-based index c, h = floor(q/2):
%   origin(c) = exp(sg*2*pi*i * c*(q-1)/(2q))             moves the image origin to the middle voxel
%   centre(c) = exp(sg*2*pi*i * (h-1/2)*(c-(q-1)/2)/q)    puts k = 0 between cells h-1 and h
% Both phases are reduced modulo one turn in integers before the exp. The
% inverse, per axis
%   F(n) = post(n) * sum_c pre(c) G(c) exp(2*pi*i * c*n/q),
% has pre = origin and post = centre with sg = -1; the forward, its adjoint,
%   G(c) = post(c) * sum_n pre(n) F(n) exp(-2*pi*i * c*n/q),
% has their conjugates with the sides swapped: pre = centre, post = origin, sg = +1.
function [pre, post] = axis_ramps(q, direction)
c = (0:q-1).';
h = floor(q / 2);
if strcmp(direction, 'forward')
  sg = 1;
else
  sg = -1;
end
origin = exp(sg * 2i * pi * (mod(c * (q - 1), 2 * q) / (2 * q)));
centre = exp(sg * 2i * pi * (mod((2 * h - 1) * (2 * c - q + 1), 4 * q) / (4 * q)));
if sg > 0
  pre = centre;
  post = origin;
else
  pre = origin;
  post = centre;
end
end

% One host FFT per axis, for any array class it takes.
function y = by_axis(x, direction)
y = x;
for d = 1:3
  q = size(y, d);
  if q < 2
    continue;
  end
  shape = ones(1, max(ndims(y), 2));
  shape(d) = q;
  [pre, post] = axis_ramps(q, direction);
  if strcmp(direction, 'forward')
    y = fft(y .* reshape(pre, shape), [], d) .* reshape(post, shape);
  else
    y = (ifft(y .* reshape(pre, shape), [], d) * q) .* reshape(post, shape);
  end
end
end
