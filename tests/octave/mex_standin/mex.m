function r = mex(varargin)
  % Stand-in for MATLAB's mex, for testing matlab/build_mex.m in Octave: it
  % compiles the same file list with mkoctfile. Called with no arguments it
  % answers mex.getCompilerConfigurations with a GNU compiler.
  if nargin == 0
    r = struct('getCompilerConfigurations', @(varargin) struct('Manufacturer', 'GNU'));
    return;
  end
  args = {};
  outdir = '.';
  output = '';
  flags = '';
  k = 1;
  while k <= numel(varargin)
    a = varargin{k};
    if any(strcmp(a, {'-outdir', '-output'}))
      if strcmp(a, '-outdir'), outdir = varargin{k + 1}; else, output = varargin{k + 1}; end
      k = k + 2;
      continue;
    end
    if strncmp(a, 'CXXFLAGS=', 9)
      flags = strrep(a(10:end), '$CXXFLAGS', '');
    else
      args{end + 1} = a;
    end
    k = k + 1;
  end
  setenv('CXXFLAGS', ['-O2 -fPIC ' flags]);
  quoted = cellfun(@(a) ['"' a '"'], args, 'UniformOutput', false);
  cmd = sprintf('mkoctfile --mex %s -o "%s"', strjoin(quoted, ' '), fullfile(outdir, [output '.mex']));
  [status, out] = system(cmd);
  if status
    error('mex stand-in: %s\n%s', cmd, out);
  end
end
