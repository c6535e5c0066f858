function kbgrid_use(form)
  % kbgrid_use('cube') or kbgrid_use('box'): puts that folder of plug-ins on
  % the path, takes the other one off, and drops loaded copies of Regridding,
  % Degridding and Unapod so that the next call loads the chosen form.
  dirs = struct('cube', getenv('KBGRID_CUBE_DIR'), 'box', getenv('KBGRID_BOX_DIR'));
  if ~isfield(dirs, form) || isempty(dirs.(form))
    error('kbgrid:test', 'kbgrid_use: unknown form or KBGRID_%s_DIR not set', upper(form));
  end
  want = dirs.(form);
  on_path = strsplit(path(), pathsep());
  others = setdiff({dirs.cube, dirs.box}, {want});
  if any(strcmp(on_path, want)) && ~any(ismember(others, on_path)) ...
     && strncmp(which('Regridding'), want, numel(want))
    return;
  end
  for f = {'cube', 'box'}
    d = dirs.(f{1});
    if ~strcmp(f{1}, form) && ~isempty(d) && any(strcmp(on_path, d))
      rmpath(d);
    end
  end
  clear -f Regridding Degridding Unapod
  addpath(want);
  where = which('Regridding');
  if ~strncmp(where, want, numel(want))
    error('kbgrid:test', 'kbgrid_use: Regridding resolves to %s, not %s', where, want);
  end
end
