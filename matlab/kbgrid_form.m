function form = kbgrid_form(want)
%KBGRID_FORM  Switch between the cube and the box form of the plug-ins, or say which is in use.
%
%   kbgrid_form('box')    put the box form on the path (Regridding with 11
%                         inputs: Nx, Ny, Nz and sx, sy, sz per axis)
%   kbgrid_form('cube')   put the cube form on the path (7 inputs: one N
%                         and one s for all axes)
%   form = kbgrid_form()  'cube' or 'box': the form Regridding resolves to
%
%   The two forms live in sibling folders, cube/ and box/, each complete:
%   Regridding, Degridding, Unapod and every helper (kb_grid, kb_cg, ...).
%   Only one may be on the path at a time, since both define the same
%   names; this takes the other folder off the path, adds the chosen one
%   and drops loaded copies of the plug-ins, so that the next call runs the
%   chosen form. It works wherever the folders are: the build tree
%   (build/octave), an install (share/kbgrid/octave) or the Octave package,
%   which puts the cube form on the path at `pkg load kbgrid`.
%
%   See also Regridding, Degridding.

root = fileparts(fileparts(mfilename('fullpath')));
dirs = struct('cube', fullfile(root, 'cube'), 'box', fullfile(root, 'box'));
if nargin == 0
  form = current(dirs);
  return;
end
if ~ischar(want) || ~any(strcmp(want, {'cube', 'box'}))
  error('kbgrid:kbgrid_form:form', 'kbgrid_form: the form must be ''cube'' or ''box''.');
end
if ~exist(dirs.(want), 'dir')
  error('kbgrid:kbgrid_form:missing', 'kbgrid_form: no folder %s for the %s form.', dirs.(want), want);
end
on_path = strsplit(path(), pathsep());
for f = {'cube', 'box'}
  if any(strcmp(on_path, dirs.(f{1})))
    rmpath(dirs.(f{1}));
  end
end
if exist('OCTAVE_VERSION', 'builtin')
  clear -f Regridding Degridding Unapod kb_ramped_fftn
else
  clear Regridding Degridding Unapod kb_ramped_fftn
end
addpath(dirs.(want));
if nargout > 0
  form = want;
end
end

function form = current(dirs)
where = which('Regridding');
form = '';
for f = {'cube', 'box'}
  d = [dirs.(f{1}) filesep()];
  if strncmp(where, d, numel(d))
    form = f{1};
  end
end
end
