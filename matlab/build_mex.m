function build_mex(out_dir)
%BUILD_MEX  Build Regridding and Degridding (cube and box form), Unapod, kb_ramped_fftn and kb_nufft_mex with MATLAB's mex.
%
%   build_mex            builds into <repository>/build/matlab/{cube,box}
%   build_mex(out_dir)   builds into out_dir/cube and out_dir/box
%
%   Each folder receives Regridding.<mexext> and Degridding.<mexext> of its
%   form, Unapod.<mexext>, kb_ramped_fftn.<mexext> (the phase ramps of
%   centered_ifftn and centered_fftn), kb_nufft_mex.<mexext> (the plans
%   behind kb_nufft; needs FFTW3, double and single: libfftw3-dev, or -L/-I
%   flags in KBGRID_FFTW_FLAGS), the help texts Regridding.m and Degridding.m of its
%   form (written from matlab/help/*.m.in) and the helpers (Unapod.m,
%   centered_ifftn.m, centered_fftn.m, kb_ramped_fftn.m, kb_beta.m, kb_grid.m,
%   unapod_scale.m, kb_density.m, kb_cg.m, kb_traj.m, kb_writecfl.m,
%   kb_readcfl.m, kbgrid_form.m, kb_nufft.m, kb_coil_combine.m, kb_coil_maps.m
%   and the private/ helpers), so one addpath gives the whole chain:
%       addpath(fullfile(out_dir, 'cube'))
%
%   Results are reproducible bit for bit only when every floating-point
%   operation is rounded on its own, so the compiler is told not to fuse
%   multiply-adds and not to use fast math:
%     GCC, Clang, MinGW (Linux, macOS, Windows):  -ffp-contract=off -fno-fast-math
%     Microsoft Visual C++ (Windows):             /fp:precise
%   The plug-ins read and write complex data where MATLAB keeps it, in
%   interleaved form (-R2018a, MATLAB R2018a or later), so no copy of the
%   samples, the image or the output is made at the boundary;
%   kb_ramped_fftn works in place on interleaved arrays it has the host make.
%
%   Needs a C++17 compiler set up with "mex -setup C++".

root = fileparts(fileparts(mfilename('fullpath')));
if nargin < 1 || isempty(out_dir)
  out_dir = fullfile(root, 'build', 'matlab');
end

cc = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(cc)
  error('build_mex: no C++ compiler is selected; run "mex -setup C++" first.');
end
if ~isempty(strfind(lower(cc.Manufacturer), 'microsoft'))
  flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
else
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
end

src = @(varargin) fullfile(root, varargin{:});
% Every source of the numerical core, so the list cannot fall behind it.
core = [sources(root, 'common'), sources(root, 'gridding'), sources(root, fullfile('gridding', 'detail')), ...
        sources(root, 'deapodization')];
host = {src('host', 'mex_binding.cpp'), src('host', 'usage_warnings.cpp'), src('host', 'host_rules.cpp'), ...
        src('host', 'host_error.cpp'), src('host', 'usage_checks.cpp')};
plugins = struct( ...
  'form',   {'cube', 'box', 'cube', 'box', 'cube', 'box', 'cube', 'box'}, ...
  'name',   {'Regridding', 'Regridding', 'Unapod', 'Unapod', 'kb_ramped_fftn', 'kb_ramped_fftn', ...
             'Degridding', 'Degridding'}, ...
  'api',    {'-R2018a', '-R2018a', '-R2018a', '-R2018a', '-R2018a', '-R2018a', '-R2018a', '-R2018a'}, ...
  'source', {{src('plugins', 'regridding_cube.cpp'), src('plugins', 'gridding_entry.cpp')}, ...
             {src('plugins', 'regridding_box.cpp'), src('plugins', 'gridding_entry.cpp')}, ...
             {src('plugins', 'unapod.cpp')}, {src('plugins', 'unapod.cpp')}, ...
             {src('plugins', 'ramped_fftn.cpp')}, {src('plugins', 'ramped_fftn.cpp')}, ...
             {src('plugins', 'degridding_cube.cpp'), src('plugins', 'degridding_entry.cpp')}, ...
             {src('plugins', 'degridding_box.cpp'), src('plugins', 'degridding_entry.cpp')}});

% The NUFFT's sources, without the AVX2 variant of its inner loops (the
% portable ones give the same bits).
nufft = setdiff(sources(root, 'nufft'), {src('nufft', 'tile_kernels_avx2.cpp')});
fftw = strsplit(strtrim([getenv('KBGRID_FFTW_FLAGS') ' -lfftw3 -lfftw3f']));
plugins(end + 1) = struct('form', 'cube', 'name', 'kb_nufft_mex', 'api', '-R2018a', ...
                          'source', {[{src('plugins', 'nufft_plan.cpp')}, nufft, ...
                                      {'-DKBGRID_HAVE_FFTW=1', '-DKBGRID_NUFFT_AVX2=0'}, fftw]});
plugins(end + 1) = plugins(end);
plugins(end).form = 'box';

for p = plugins
  dest = fullfile(out_dir, p.form);
  if ~exist(dest, 'dir')
    mkdir(dest);
  end
  fprintf('build_mex: %s (%s form) -> %s\n', p.name, p.form, dest);
  mex(p.api, flags{:}, ['-I' root], ['-I' fullfile(root, 'include')], '-outdir', dest, '-output', p.name, ...
      p.source{:}, host{:}, core{:});
end

helpers = {'Unapod.m', 'centered_ifftn.m', 'centered_fftn.m', 'kb_ramped_fftn.m', 'kb_beta.m', ...
           'kb_grid.m', 'unapod_scale.m', 'kb_density.m', 'kb_cg.m', 'kb_traj.m', 'kb_writecfl.m', ...
           'kb_readcfl.m', 'kbgrid_form.m', 'kb_nufft.m', 'kb_coil_combine.m', 'kb_coil_maps.m'};
listing = dir(fullfile(root, 'matlab', 'private', '*.m'));
private_helpers = {listing.name};
for form = {'cube', 'box'}
  dest = fullfile(out_dir, form{1});
  for name = {'Regridding', 'Degridding'}
    form_help(fullfile(root, 'matlab', 'help', [name{1} '.m.in']), form{1}, ...
              fullfile(dest, [name{1} '.m']));
  end
  for h = helpers
    copyfile(fullfile(root, 'matlab', h{1}), dest);
  end
  if ~exist(fullfile(dest, 'private'), 'dir')
    mkdir(fullfile(dest, 'private'));
  end
  for h = private_helpers
    copyfile(fullfile(root, 'matlab', 'private', h{1}), fullfile(dest, 'private'));
  end
end
end

% Writes the help text of one form from its single source: a line "@cube" or
% "@box" starts lines for that form only, "@end" goes back to lines for both;
% every other line is copied, without a carriage return at its end, and
% ended with a line feed. The CMake build writes the same bytes with
% cmake/kbgrid_form_help.cmake.
function form_help(source, form, dest)
  lines = regexp(fileread(source), '\n', 'split');
  if isempty(lines{end})
    lines(end) = [];
  end
  out = {};
  block = '';
  for k = 1:numel(lines)
    line = regexprep(lines{k}, '\r$', '');
    if ~isempty(line) && line(1) == '@'
      if any(strcmp(line, {'@cube', '@box'}))
        block = line(2:end);
      elseif strcmp(line, '@end') && ~isempty(block)
        block = '';
      else
        error('build_mex: %s:%d: ''%s'' is not @cube, @box or the @end of one', source, k, line);
      end
    elseif isempty(block) || strcmp(block, form)
      out{end + 1} = [line sprintf('\n')];
    end
  end
  if ~isempty(block)
    error('build_mex: %s: the @%s block has no @end', source, block);
  end
  fid = fopen(dest, 'w');
  if fid < 0
    error('build_mex: cannot write %s', dest);
  end
  fwrite(fid, [out{:}], 'char');
  fclose(fid);
end

function files = sources(root, folder)
  listing = dir(fullfile(root, folder, '*.cpp'));
  files = cellfun(@(f) fullfile(root, folder, f), {listing.name}, 'UniformOutput', false);
end
