% The plug-ins' results do not depend on the number of worker threads that
% KBGRID_NUM_THREADS, OMP_NUM_THREADS or the CPU count give them: every
% setting returns the same bits, for both forms and both normalisations.
1;

rand('state', 11);
randn('state', 11);
M = 40000;
% Spokes through the centre crowd its tiles, as real radial data do.
t = linspace(-0.5, 0.5, 200);
dirs = randn(3, M / 200);
dirs = dirs ./ sqrt(sum(dirs .^ 2, 1));
coords = reshape(permute(dirs, [1 3 2]) .* t, 3, []);
samples = complex(randn(M, 1), randn(M, 1));
image = complex(randn(40, 36, 44), randn(40, 36, 44));
volumes = complex(randn(48, 48, 48, 2), randn(48, 48, 48, 2));

settings = {{'', ''}, {'1', ''}, {'2', ''}, {'3', ''}, {'', '4'}, {'7', '1'}, {'0', '5,2'}, {'abc', ''}};
saved = {getenv('KBGRID_NUM_THREADS'), getenv('OMP_NUM_THREADS')};
results = {};
for k = 1:numel(settings)
  setenv('KBGRID_NUM_THREADS', settings{k}{1});
  setenv('OMP_NUM_THREADS', settings{k}{2});
  if isempty(settings{k}{1}), unsetenv('KBGRID_NUM_THREADS'); end
  if isempty(settings{k}{2}), unsetenv('OMP_NUM_THREADS'); end
  r = struct();
  kbgrid_use('cube');
  r.cube_plain = Regridding(samples, 48, coords, 0.5, 4, 8.5, 0);
  r.cube_norm = Regridding(samples, 48, coords, 0.5, 6, 13.9, 1);
  r.unapod = Unapod(image, 40, 36, 44, 4, 8.5);
  r.degrid_cube = Degridding(volumes, 48, coords, 0.5, 6, 13.9);
  kbgrid_use('box');
  r.box_plain = Regridding(samples, 40, 36, 44, coords, 4, 8.5, 0, 0.5, 0.45, 0.55);
  r.degrid_box = Degridding(image, 40, 36, 44, coords, 4, 8.5, 0.5, 0.45, 0.55);
  results{k} = r;
end
setenv('KBGRID_NUM_THREADS', saved{1});
setenv('OMP_NUM_THREADS', saved{2});

names = fieldnames(results{1});
for k = 2:numel(results)
  for f = 1:numel(names)
    assert_same_bits(results{k}.(names{f}), results{1}.(names{f}), ...
                     sprintf('%s with KBGRID_NUM_THREADS="%s", OMP_NUM_THREADS="%s"', names{f}, ...
                             settings{k}{1}, settings{k}{2}));
  end
end
