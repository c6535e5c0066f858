1;
% kb_ramped_fftn, which applies its ramps in place on the arrays the host
% creates: bit for bit against the same products written out in Octave, at
% several thread counts and for both index orders; its inputs (and arrays
% sharing their values) untouched, also on the paths where the host hands
% back real arrays; and its bad-input errors.

% The documented products, in the documented order.
function F = expected(V, pre, post, order)
  sz = size(V);
  sz(end + 1:3) = 1;
  col = @(c, d) reshape(c, [ones(1, d - 1), numel(c), 1]);
  A = (V .* col(pre{1}, 1)) .* (col(pre{2}, 2) .* col(pre{3}, 3));
  if ndims(V) > 3
    Y = A;
    for d = 1:3
      if sz(d) > 1
        Y = fft(Y, [], d);
      end
    end
  else
    Y = fftn(A);
  end
  if strcmp(order, 'negated')
    idx = arrayfun(@(q) [1, q:-1:2](1:q), sz(1:3), 'UniformOutput', false);
    Y = Y(idx{:}, :);
    Y = reshape(Y, size(V));
  end
  F = Y .* (col(post{1}, 1) .* (col(post{2}, 2) .* col(post{3}, 3)));
  F = complex(F);
end

function c = ramps(sz)
  c = arrayfun(@(q) exp(2i * pi * rand(q, 1)), sz(1:3), 'UniformOutput', false);
end

kbgrid_use('cube');
rand('seed', 7);
randn('seed', 7);

% Sizes with odd and even axes, axes of length 1, a stack of volumes, and
% volumes large enough for 2, 3 and 7 threads to start.
sizes = {[1 1 1], [5 4 3], [4 5 6 2], [7 1 3], [1 6 5], [8 1 1], [66 61 57], [40 30 20 3]};
for t = 1:numel(sizes)
  sz = sizes{t};
  sz3 = [sz 1 1](1:3);
  V = complex(randn(sz), randn(sz));
  pre = ramps(sz3);
  post = ramps(sz3);
  for order = {'same', 'negated'}
    ref = expected(V, pre, post, order{1});
    for threads = [1 2 3 7]
      what = sprintf('%s %s threads %d', mat2str(sz), order{1}, threads);
      assert_same_bits(kb_ramped_fftn(V, pre, post, order{1}, threads), ref, what);
    end
  end
end

% Inputs untouched, including on the paths where the host hands back a real
% array: real volume with a first axis of length 1 (real times real), and an
% all-zero volume (the host drops the zero imaginary parts).
% A stack of single cells is left to the ramps alone (no axis to transform).
cases = {complex(randn(6, 5, 4), randn(6, 5, 4)), randn(1, 5, 4), zeros(4, 3, 2), ...
         randn(7, 6, 5), complex(zeros(1, 4, 3), 1), complex(2, 3), randn(1, 1, 1, 3)};
for t = 1:numel(cases)
  V = cases{t};
  shared = V;
  before = V .* 1;
  sz3 = [size(V) 1](1:3);
  pre = ramps(sz3);
  pre{1}(:) = 1;
  post = ramps(sz3);
  pre_before = cellfun(@(c) c .* 1, pre, 'UniformOutput', false);
  for order = {'same', 'negated'}
    F = kb_ramped_fftn(V, pre, post, order{1}, 4);
    assert_same_bits(F, expected(V, pre, post, order{1}), sprintf('case %d %s', t, order{1}));
  end
  assert_same_bits(V, before, sprintf('case %d: volume written', t));
  assert_same_bits(shared, before, sprintf('case %d: shared copy written', t));
  for d = 1:3
    assert_same_bits(pre{d}, pre_before{d}, sprintf('case %d: factors written', t));
  end
end
% centered_ifftn and centered_fftn leave their input alone too.
V = complex(randn(9, 8, 7), randn(9, 8, 7));
before = V .* 1;
centered_ifftn(V);
centered_fftn(V);
assert_same_bits(V, before, 'centred transforms wrote their input');

% An empty volume gives an empty array of its size.
empty_factors = {zeros(0, 1), ones(3, 1), 1};
E = kb_ramped_fftn(zeros(0, 3), empty_factors, empty_factors, 'same', 1);
assert(isequal(size(E), [0 3]), 'empty volume');

% Bad input: the identifier names the reason, the message the input.
V = complex(randn(4, 3, 2), 1);
good = {ones(4, 1), ones(3, 1), ones(2, 1)};
bad = {
  {V, good, good, 'same'}, '', 'Five input arguments required.'
  {single(V), good, good, 'same', 1}, 'kb_ramped_fftn:notFullDouble', ''
  {V, good(1:2), good, 'same', 1}, 'kb_ramped_fftn:badFactors', ''
  {V, good, [1 2 3], 'same', 1}, 'kb_ramped_fftn:badFactors', ''
  {V, {ones(4, 1), ones(2, 1), ones(2, 1)}, good, 'same', 1}, 'kb_ramped_fftn:badFactors', ''
  {V, good, {ones(4, 1), ones(3, 1), single([1; 1])}, 'same', 1}, 'kb_ramped_fftn:notFullDouble', ''
  {V, good, good, 'reversed', 1}, 'kb_ramped_fftn:badOrder', ''
  {V, good, good, 3, 1}, 'kb_ramped_fftn:badOrder', ''
  {V, good, good, 'same', 0}, 'kb_ramped_fftn:badThreadCount', ''
  {V, good, good, 'same', NaN}, 'kb_ramped_fftn:badThreadCount', ''
  {V, good, good, 'same', [1 2]}, 'kb_ramped_fftn:notRealScalar', ''
};
for k = 1:rows(bad)
  args = bad{k, 1};
  if isempty(bad{k, 3})
    expect_error(@() kb_ramped_fftn(args{:}), bad{k, 2});
  else
    expect_error(@() kb_ramped_fftn(args{:}), bad{k, 2}, bad{k, 3});
  end
end
expect_error(@() call_nargout(2, @kb_ramped_fftn, {V, good, good, 'same', 1}), '', ...
             'Too many output arguments.');
% A thread count beyond any machine's is capped, not refused.
assert_same_bits(kb_ramped_fftn(V, good, good, 'same', 1e9), ...
                 kb_ramped_fftn(V, good, good, 'same', 1), 'huge thread count');

% Factors may come as rows, columns or 1 x 1 x n vectors: each orientation
% gives the bits of the columns (a row of first-axis factors used to be
% broadcast along the second axis). Factors that are not a vector are
% refused.
shapes = {@(c) c, @(c) c.', @(c) reshape(c, 1, 1, [])};
for sz = {[5 4 3], [8 1 1], [4 5 6 2], [1 6 5]}
  sz3 = [sz{1} 1 1](1:3);
  V = complex(randn(sz{1}), randn(sz{1}));
  pre = ramps(sz3);
  post = ramps(sz3);
  for order = {'same', 'negated'}
    ref = kb_ramped_fftn(V, pre, post, order{1}, 2);
    assert_same_bits(ref, expected(V, pre, post, order{1}), 'columns');
    for s = 1:numel(shapes)
      for d = 1:3
        pre_s = pre;
        post_s = post;
        pre_s{d} = shapes{s}(pre{d});
        post_s{d} = shapes{s}(post{d});
        what = sprintf('%s %s: factors of axis %d in shape %d', mat2str(sz{1}), order{1}, d, s);
        assert_same_bits(kb_ramped_fftn(V, pre_s, post_s, order{1}, 2), ref, what);
      end
    end
  end
end
V = complex(randn(4, 3, 2), 1);
good = {ones(4, 1), ones(3, 1), ones(2, 1)};
expect_error(@() kb_ramped_fftn(V, {ones(2, 2), good{2:3}}, good, 'same', 1), ...
             'kb_ramped_fftn:badFactors');
expect_error(@() kb_ramped_fftn(V, good, {ones(1, 2, 2), good{2:3}}, 'negated', 1), ...
             'kb_ramped_fftn:badFactors');
