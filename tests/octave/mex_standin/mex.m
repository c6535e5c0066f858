function r = mex(varargin)
  % Stand-in for MATLAB's mex, for testing matlab/build_mex.m in Octave: it
  % compiles the same file list with the same flags with mkoctfile and links
  % the plug-in from the objects. Called with no arguments it answers
  % mex.getCompilerConfigurations with a GNU compiler.
  %
  % Each object is kept in the folder KBGRID_MEX_OBJECTS names, under a name
  % made of its source and every flag it is compiled with, so a later call
  % with the same source and flags links the same object instead of
  % compiling it again; the objects a call lacks are compiled in parallel
  % (make, one job per processor). The compiler runs without LD_PRELOAD: a sanitizer
  % runtime preloaded into Octave is not to slow down or instrument it.
  if nargin == 0
    r = struct('getCompilerConfigurations', @(varargin) struct('Manufacturer', 'GNU'));
    return;
  end
  sources = {};
  compile_args = {};
  link_args = {};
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
    elseif ~isempty(regexp(a, '\.(cpp|cc|c)$', 'once'))
      sources{end + 1} = a;
    elseif ~isempty(regexp(a, '^-(l|L|Wl,)', 'once'))
      link_args{end + 1} = a;
    else
      compile_args{end + 1} = a;
    end
    k = k + 1;
  end
  cxxflags = ['-O2 -fPIC ' flags];
  setenv('CXXFLAGS', cxxflags);
  target = fullfile(outdir, [output '.mex']);
  cache = getenv('KBGRID_MEX_OBJECTS');
  if isempty(cache)
    error('mex stand-in: KBGRID_MEX_OBJECTS names no folder for the objects');
  end
  if ~exist(cache, 'dir')
    mkdir(cache);
  end
  % The object's name: a digest of its source and of everything that reaches
  % its compile line.
  key = [cxxflags sprintf('\n') strjoin(compile_args, sprintf('\n')) sprintf('\n')];
  objects = cellfun(@(s) fullfile(cache, [hash('md5', [key s]) '.o']), sources, 'UniformOutput', false);
  missing = find(cellfun(@(o) ~exist(o, 'file'), objects));
  if ~isempty(missing)
    makefile = fullfile(cache, [output '.mk']);
    fid = fopen(makefile, 'w');
    if fid < 0
      error('mex stand-in: cannot write %s', makefile);
    end
    fprintf(fid, 'all:');
    fprintf(fid, ' %s', objects{missing});
    fprintf(fid, '\n');
    for m = missing
      fprintf(fid, '%s:\n\tmkoctfile --mex -c %s %s -o %s\n', objects{m}, quote(compile_args), ...
              quote(sources(m)), quote(objects(m)));
    end
    fclose(fid);
    run(sprintf('make --no-print-directory -j %d -f %s', nproc(), quote({makefile})));
  end
  run(sprintf('mkoctfile --mex %s -o %s', quote([compile_args, objects, link_args]), quote({target})));
end

function s = quote(args)
  s = strjoin(cellfun(@(a) ['"' a '"'], args, 'UniformOutput', false), ' ');
end

function run(cmd)
  [status, out] = system(['env -u LD_PRELOAD ' cmd]);
  if status
    error('mex stand-in: %s\n%s', cmd, out);
  end
end
