1;
% `help Regridding` and `help Degridding` in each plug-in folder print that
% folder's form, and the binaries beside them are the same form; both folders
% carry the whole chain.

function expect_help(name, needles, dir)
  text = help(name);
  for n = 1:numel(needles)
    if isempty(strfind(text, needles{n}))
      error('help %s in %s lacks "%s"', name, dir, needles{n});
    end
  end
end

function msg = call_error(name, varargin)
  msg = '';
  try
    feval(name, varargin{:});
  catch err
    msg = err.message;
  end
end

% The identifiers docs/plugins.md lists for plug-in `name`: the tables of its
% Warnings section by full identifier, of its Errors section by reason and
% plug-in list.
function ids = documented_ids(name)
  root = fileparts(getenv('KBGRID_MATLAB_DIR'));
  doc = fileread(fullfile(root, 'docs', 'plugins.md'));
  sections = regexp(doc, '(?m)^## (?:Warnings|Errors)\s*\n(.*?)(?=^## |\z)', 'tokens');
  rows = regexp(strjoin(cellfun(@(s) s{1}, sections, 'UniformOutput', false), char(10)), ...
                '(?m)^\|[^\n]*', 'match');
  ids = {};
  for r = 1:numel(rows)
    cells = strtrim(strsplit(rows{r}(2:end), '|'));
    first = regexp(cells{1}, '`([^`]+)`', 'tokens');
    for k = 1:numel(first)
      id = first{k}{1};
      if strncmp(id, [name ':'], numel(name) + 1)
        ids{end + 1} = id;
      elseif isempty(strfind(id, ':')) && numel(cells) > 1
        users = strtrim(strsplit(cells{2}, ','));
        if any(strcmp(users, name)) || strcmp(cells{2}, 'all')
          ids{end + 1} = [name ':' id];
        end
      end
    end
  end
end

cube_sig = 'G = Regridding(samples, N, coords, s, W, beta, normalise)';
box_sig = 'G = Regridding(samples, Nx, Ny, Nz, coords, W, beta, normalise, sx, sy, sz)';
degrid_cube_sig = 'S = Degridding(volume, N, coords, s, W, beta)';
degrid_box_sig = 'S = Degridding(volume, Nx, Ny, Nz, coords, W, beta, sx, sy, sz)';
forms = {
  'KBGRID_CUBE_DIR', '(cube form)', cube_sig, 'Seven input arguments required.', ...
      degrid_cube_sig, 'Six input arguments required.'
  'KBGRID_BOX_DIR',  '(box form)',  box_sig,  'Eleven input arguments required.', ...
      degrid_box_sig, 'Ten input arguments required.'
};
for f = 1:rows(forms)
  [var, title, sig, count_msg, degrid_sig, degrid_count_msg] = forms{f, :};
  dir = getenv(var);
  if isempty(dir)
    error('%s must name a plug-in folder', var);
  end
  addpath(dir);
  clear Regridding Degridding;
  for m = {'Regridding', 'Degridding'}
    if !strcmp(fileparts(which(m{1})), dir)
      error('%s in %s resolves to %s', m{1}, dir, which(m{1}));
    end
  end
  expect_help('Regridding', {title, sig, 'centered_ifftn', 'unapod_scale', count_msg, ...
                             'Too many output arguments.', 'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'}, dir);
  expect_help('Degridding', {title, degrid_sig, 'centered_fftn', 'Regridding(d, ', ...
                             degrid_count_msg, 'Too many output arguments.', ...
                             'MATLAB:MEX:EXAMPLES:MXISFINITE:empty'}, dir);
  % Shows the signature of the other form only as a pointer, not as its own.
  other = forms{3 - f, 2};
  for m = {'Regridding', 'Degridding'}
    if !isempty(strfind(help(m{1}), other))
      error('help %s in %s claims to be the %s', m{1}, dir, other);
    end
  end
  % Octave puts "Regridding: " before a plug-in's error text.
  if isempty(regexp(call_error('Regridding'), [regexptranslate('escape', count_msg) '$'], 'once'))
    error('Regridding in %s is not the form its help describes', dir);
  end
  if isempty(regexp(call_error('Degridding'), [regexptranslate('escape', degrid_count_msg) '$'], 'once'))
    error('Degridding in %s is not the form its help describes', dir);
  end
  % Every identifier the plug-ins' page documents is in the help, in both forms.
  for m = {'Regridding', 'Degridding', 'Unapod', 'kb_ramped_fftn'}
    ids = documented_ids(m{1});
    if numel(ids) < 5
      error('docs/plugins.md lists only %d identifiers of %s', numel(ids), m{1});
    end
    expect_help(m{1}, ids, dir);
  end
  expect_help('Regridding', {'4294967295 x, y, z'}, dir);
  expect_help('Degridding', {'4294967295 x, y, z'}, dir);
  expect_help('Unapod', {'F = Unapod(image, Nx, Ny, Nz, W, beta)', 'Six input arguments required.'}, dir);
  expect_help('centered_ifftn', {'x = (n - (Q-1)/2) * dx'}, dir);
  expect_help('kb_beta', {'beta = pi * sqrt(W^2 / alpha^2 * (alpha - 1/2)^2 - 0.8)'}, dir);
  expect_help('unapod_scale', {'m = unapod_scale(Nx, Ny, Nz, W, beta)'}, dir);
  expect_help('kb_density', {'w = kb_density(coords, N, s, W, beta, iterations)', 'Pipe and Menon', ...
                             '(sinh(beta)/beta)^6'}, dir);
  expect_help('kb_cg', {'img = kb_cg(data, coords, N, s, W, beta, n)', '''lambda''', ...
                        '''iterations''', '''tolerance'''}, dir);
  for m = {'Unapod', 'centered_ifftn', 'kb_beta', 'unapod_scale', 'kb_density', 'kb_cg'}
    if !strcmp(fileparts(which(m{1})), dir)
      error('%s is not in %s', m{1}, dir);
    end
  end
  if !exist(fullfile(dir, 'private', 'plugin_operators.m'), 'file')
    error('the private helpers of kb_density and kb_cg are not in %s', dir);
  end
  rmpath(dir);
end
