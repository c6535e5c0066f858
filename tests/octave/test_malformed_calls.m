% The malformed_cases() table runs in a child octave-cli. Should a call take
% the host down, the child's exit shows it: the case it was running is
% reported as a crash and a new child carries on with the next case.
1;

cases = malformed_cases();
n = numel(cases);
octave = getenv('KBGRID_OCTAVE_CLI');
if isempty(octave)
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
end
here = fileparts(mfilename('fullpath'));
failures = {};
passed = 0;
first = 1;
while first <= n
  cmd = sprintf(['"%s" --no-gui --norc --quiet --eval ' ...
                 '"addpath(''%s''); run_malformed_cases(%d)" 2>/dev/null'], octave, here, first);
  [status, out] = system(cmd);
  lines = strsplit(out, "\n");
  running = 0;
  done = false;
  for i = 1:numel(lines)
    t = regexp(lines{i}, '^(RUN|PASS|FAIL) (\d+)', 'tokens', 'once');
    if strcmp(lines{i}, 'DONE')
      done = true;
    elseif isempty(t)
      continue;
    elseif strcmp(t{1}, 'RUN')
      running = str2double(t{2});
    elseif strcmp(t{1}, 'PASS')
      passed += 1;
    else
      failures{end+1} = lines{i};
    end
  end
  if done && status == 0
    break;
  end
  if running < first
    error('kbgrid:test', 'child octave-cli failed before case %d (status %d):\n%s', first, status, out);
  end
  failures{end+1} = sprintf('CRASH %d %s: the host exited with status %d', running, ...
                            cases(running).name, status);
  first = running + 1;
end
printf('%d malformed calls: %d behaved, %d did not\n', n, passed, numel(failures));
if ~isempty(failures)
  printf('%s\n', failures{:});
  error('kbgrid:test', '%d of %d malformed calls did not behave', numel(failures), n);
end
