% matlab/build_mex.m builds a working chain: run with a stand-in for MATLAB's
% mex that compiles the same file list with mkoctfile, then check that its
% plug-ins give the same bits as the CMake-built ones. The stand-in keeps its
% objects in the test's own folder, so each source is compiled once for each
% set of flags build_mex gives it.
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, 'mex_standin'));
addpath(getenv('KBGRID_MATLAB_DIR'));
work = tempname();
out = fullfile(work, 'build');
setenv('KBGRID_MEX_OBJECTS', fullfile(work, 'objects'));
build_mex(out);

1;
function r = nufft_round_trip(n, coords, samples)
  op = kb_nufft(n, coords .* n(:), 'weights', abs(samples));
  x = op' * samples;
  r = {x, op * x, op.normal(x)};
end

M = 300;
samples = complex(randn(M, 1), randn(M, 1));
coords = 0.8 * (rand(3, M) - 0.5);
for form = {'cube', 'box'}
  results = {};
  for dir = {fullfile(out, form{1}), getenv(['KBGRID_' upper(form{1}) '_DIR'])}
    addpath(dir{1});
    clear Regridding Degridding Unapod kb_ramped_fftn kb_nufft_mex
    for m = {'Regridding', 'Degridding', 'kb_density', 'kb_cg', 'kb_nufft_mex'}
      assert(strcmp(fileparts(which(m{1})), dir{1}), '%s from %s', m{1}, dir{1});
    end
    if strcmp(form{1}, 'cube')
      n = [24 24 24];
      s = 0.5;
      g = Regridding(samples, 24, coords, 0.5, 4, 9, 0);
      samples_back = Degridding(g, 24, coords, 0.5, 4, 9);
    else
      n = [24 20 22];
      s = [0.5 0.4 0.45];
      g = Regridding(samples, 24, 20, 22, coords, 4, 9, 0, 0.5, 0.4, 0.45);
      samples_back = Degridding(g, 24, 20, 22, coords, 4, 9, 0.5, 0.4, 0.45);
    end
    % The chain both ways, and the helpers built on the plug-ins.
    results{end + 1} = {Unapod(centered_ifftn(g), n(1), n(2), n(3), 4, 9), samples_back, ...
                        kb_density(coords, n, s, 4, 9, 3), ...
                        kb_cg(samples, coords, n, s, 4, 9, n / 2, 'iterations', 2), ...
                        nufft_round_trip(n, coords, samples)};
    assert(kb_nufft_mex('count') == 0, 'a kb_nufft plan outlived its object');
    rmpath(dir{1});
  end
  assert(isequal(results{1}, results{2}), '%s: build_mex and CMake plug-ins differ', form{1});
end
% Both builds write the same help texts from matlab/help/.
for form = {'cube', 'box'}
  for name = {'Regridding.m', 'Degridding.m'}
    mine = fileread(fullfile(out, form{1}, name{1}));
    assert(strcmp(mine, fileread(fullfile(getenv(['KBGRID_' upper(form{1}) '_DIR']), name{1}))), ...
           'build_mex writes another %s/%s than the CMake build', form{1}, name{1});
  end
end
confirm_recursive_rmdir(false);
rmdir(work, 's');
