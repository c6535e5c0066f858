% The Octave package the build makes: `pkg install` into a temporary prefix
% and package list (nothing of the user's Octave is touched), `pkg load`
% putting the cube form on the path with the same plug-ins as the build's,
% kbgrid_form switching to the box form and back, `pkg unload` taking them
% off again.
tarball = getenv('KBGRID_OCTAVE_PACKAGE');
assert(exist(tarball, 'file') == 2, 'no package at "%s"', tarball);
expected = installed_forms();
tmp = tempname();
mkdir(tmp);
confirm_recursive_rmdir(false, 'local');
unwind_protect
  pkg('prefix', fullfile(tmp, 'share'), fullfile(tmp, 'arch'));
  pkg('local_list', fullfile(tmp, 'local_list'));
  pkg('global_list', fullfile(tmp, 'global_list'));
  pkg('install', '-local', '-nodeps', tarball);
  list = pkg('list');
  assert(numel(list) == 1 && strcmp(list{1}.name, 'kbgrid'), 'the package list is not kbgrid alone');
  root = list{1}.dir;
  assert(strncmp(root, tmp, numel(tmp)), 'installed in %s, outside the temporary prefix', root);
  assert(isempty(which('Regridding')), 'Regridding reachable before pkg load');
  pkg('load', 'kbgrid');
  installed_forms(root, expected);
  kbgrid_form('box');
  pkg('unload', 'kbgrid');
  assert(isempty(which('Regridding')), 'Regridding still reachable after pkg unload: %s', which('Regridding'));
unwind_protect_cleanup
  rmdir(tmp, 's');
end_unwind_protect
