function build_mex(out_dir)
%BUILD_MEX  Build Regridding (cube and box form) and Unapod with MATLAB's mex.
%
%   build_mex            builds into <repository>/build/matlab/{cube,box}
%   build_mex(out_dir)   builds into out_dir/cube and out_dir/box
%
%   Each folder receives Regridding.<mexext> of its form, Unapod.<mexext> and
%   the help texts and helpers (Regridding.m, Unapod.m, centered_ifftn.m,
%   kb_beta.m, unapod_scale.m), so one addpath gives the whole chain:
%       addpath(fullfile(out_dir, 'cube'))
%
%   Results are reproducible bit for bit only when every floating-point
%   operation is rounded on its own, so the compiler is told not to fuse
%   multiply-adds and not to use fast math:
%     GCC, Clang, MinGW (Linux, macOS, Windows):  -ffp-contract=off -fno-fast-math
%     Microsoft Visual C++ (Windows):             /fp:precise
%   The plug-ins read complex arrays as separate real and imaginary planes,
%   so they are built against the separate-complex API (-R2017b); they work
%   in every MATLAB release since then (MATLAB converts interleaved arrays).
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
core = {src('gridding', 'kernel_table.cpp'), src('gridding', 'grid_engine.cpp'), ...
        src('deapodization', 'rolloff_profile.cpp'), src('deapodization', 'deapodize_volume.cpp')};
host = {src('host', 'mex_binding.cpp'), src('host', 'host_rules.cpp'), src('host', 'host_error.cpp')};
plugins = struct( ...
  'form',   {'cube', 'box', 'cube', 'box'}, ...
  'name',   {'Regridding', 'Regridding', 'Unapod', 'Unapod'}, ...
  'source', {{src('plugins', 'regridding_cube.cpp'), src('plugins', 'gridding_entry.cpp')}, ...
             {src('plugins', 'regridding_box.cpp'), src('plugins', 'gridding_entry.cpp')}, ...
             {src('plugins', 'unapod.cpp')}, {src('plugins', 'unapod.cpp')}});

for p = plugins
  dest = fullfile(out_dir, p.form);
  if ~exist(dest, 'dir')
    mkdir(dest);
  end
  fprintf('build_mex: %s (%s form) -> %s\n', p.name, p.form, dest);
  mex('-R2017b', flags{:}, ['-I' root], '-outdir', dest, '-output', p.name, ...
      p.source{:}, host{:}, core{:});
end

helpers = {'Unapod.m', 'centered_ifftn.m', 'kb_beta.m', 'unapod_scale.m'};
for form = {'cube', 'box'}
  dest = fullfile(out_dir, form{1});
  copyfile(fullfile(root, 'matlab', form{1}, 'Regridding.m'), dest);
  for h = helpers
    copyfile(fullfile(root, 'matlab', h{1}), dest);
  end
end
end
