function reference = installed_forms(root, expected)
  % installed_forms(root, expected): the plug-in folders root/cube and
  % root/box (an install or the Octave package) give the same bits as the
  % build's (expected = installed_forms() run first, with the build's
  % folders), the cube form first on the path, kbgrid_form switching both
  % ways and the helpers beside each form.
  % installed_forms() with no inputs returns the build's results.
  if nargin == 0
    kbgrid_use('cube');
    reference = struct('cube', [], 'box', []);
    reference.cube = cube_call();
    kbgrid_use('box');
    reference.box = box_call();
    rmpath(getenv('KBGRID_BOX_DIR'));
    clear -f Regridding Degridding Unapod kb_ramped_fftn
    return;
  end
  dirs = struct('cube', fullfile(root, 'cube'), 'box', fullfile(root, 'box'));
  on_path = strsplit(path(), pathsep());
  assert(~any(strcmp(on_path, getenv('KBGRID_CUBE_DIR'))) && ~any(strcmp(on_path, getenv('KBGRID_BOX_DIR'))), ...
         'a build folder is still on the path');
  expect_form('cube', dirs);
  assert_same_bits(cube_call(), expected.cube, 'installed cube-form Regridding');
  kbgrid_form('box');
  expect_form('box', dirs);
  assert(~any(strcmp(strsplit(path(), pathsep()), dirs.cube)), 'cube folder left on the path');
  assert_same_bits(box_call(), expected.box, 'installed box-form Regridding');
  expect_error(@() kbgrid_form('sphere'), 'kbgrid:kbgrid_form:form');
  expect_form('box', dirs);
  kbgrid_form('cube');
  expect_form('cube', dirs);
  assert_same_bits(cube_call(), expected.cube, 'cube-form Regridding after switching back');
end

function expect_form(form, dirs)
  assert(strcmp(kbgrid_form(), form), 'kbgrid_form() says "%s", not %s', kbgrid_form(), form);
  for f = {'Regridding', 'Unapod', 'Degridding', 'kb_grid', 'kb_traj', 'kb_readcfl', 'centered_ifftn'}
    where = which(f{1});
    assert(strncmp(where, dirs.(form), numel(dirs.(form))), '%s resolves to "%s", not into %s', ...
           f{1}, where, dirs.(form));
  end
  % The help texts beside the plug-ins are the ones the build wrote for that form.
  for f = {'Regridding', 'Degridding'}
    built = fileread(fullfile(getenv(['KBGRID_' upper(form) '_DIR']), [f{1} '.m']));
    assert(strcmp(fileread(fullfile(dirs.(form), [f{1} '.m'])), built), ...
           '%s.m in %s is not the build''s %s form', f{1}, dirs.(form), form);
  end
end

function [d, k] = samples()
  rand('seed', 5);
  k = 6 * rand(3, 40) - 3;
  d = complex(rand(40, 1), rand(40, 1) - 0.5);
end

function g = cube_call()
  [d, k] = samples();
  g = Regridding(d, 12, k, 4, 4, 8, 0);
end

function g = box_call()
  [d, k] = samples();
  g = Regridding(d, 12, 10, 8, k, 4, 8, 0, 4, 5, 6);
end
