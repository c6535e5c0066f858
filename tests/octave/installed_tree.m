% The Octave folders `cmake --install` puts under the prefix given in
% KBGRID_INSTALL_PREFIX: share/kbgrid/octave/{cube,box}, each complete.
expected = installed_forms();
root = fullfile(getenv('KBGRID_INSTALL_PREFIX'), 'share', 'kbgrid', 'octave');
assert(exist(fullfile(root, 'cube', 'Regridding.mex'), 'file') ~= 0 ...
       && exist(fullfile(root, 'box', 'private'), 'dir') == 7, 'no plug-in folders under %s', root);
addpath(fullfile(root, 'cube'));
installed_forms(root, expected);
