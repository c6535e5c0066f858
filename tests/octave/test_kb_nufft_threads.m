% kb_nufft and SENSE-CG give the same bits at any thread count: plans made
% under KBGRID_NUM_THREADS = 1 and 3, and with 'threads' 2 and 7, on a case
% large enough for every worker to get a share.
kbgrid_use('cube');
rand('seed', 11);
randn('seed', 11);
n = [32 28 24];
M = 40000;
k = (rand(3, M) - 0.5) .* n(:);
w = rand(M, 1);
x = complex(randn([n 3]), randn([n 3]));
y = complex(randn(M, 3), randn(M, 3));
S = complex(rand([n 3]), rand([n 3]));
saved = getenv('KBGRID_NUM_THREADS');
results = {};
for setting = {{'1', {}}, {'3', {}}, {'', {'threads', 2}}, {'', {'threads', 7}}}
  setenv('KBGRID_NUM_THREADS', setting{1}{1});
  op = kb_nufft(n, k, 'weights', w, setting{1}{2}{:});
  results{end + 1} = {op * x, op' * y, op.normal(x), kb_cg(op, y, 'maps', S, 'iterations', 3)};
  clear op
end
setenv('KBGRID_NUM_THREADS', saved);
for r = 2:numel(results)
  for part = 1:4
    assert_same_bits(results{r}{part}, results{1}{part}, sprintf('setting %d, result %d', r, part));
  end
end
