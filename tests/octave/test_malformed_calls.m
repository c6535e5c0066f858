% The tables of malformed calls, malformed_cases() (Regridding, Unapod) and
% degridding_malformed_cases(), run in a child octave-cli. Should a call take
% the host down, the child's exit shows it: the case it was running is
% reported as a crash and a new child carries on with the next case.
1;

octave = getenv('KBGRID_OCTAVE_CLI');
if isempty(octave)
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
end
here = fileparts(mfilename('fullpath'));
failures = {};
total = 0;
passed = 0;
for table = {'malformed_cases', 'degridding_malformed_cases'}
  cases = feval(table{1});
  n = numel(cases);
  total += n;
  first = 1;
  while first <= n
    cmd = sprintf(['"%s" --no-gui --norc --quiet --eval ' ...
                   '"addpath(''%s''); run_malformed_cases(%d, ''%s'')" 2>/dev/null'], ...
                  octave, here, first, table{1});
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
        failures{end+1} = [table{1} ' ' lines{i}];
      end
    end
    if done && status == 0
      break;
    end
    if running < first
      error('kbgrid:test', 'child octave-cli failed before case %d of %s (status %d):\n%s', ...
            first, table{1}, status, out);
    end
    failures{end+1} = sprintf('CRASH %s %d %s: the host exited with status %d', table{1}, ...
                              running, cases(running).name, status);
    first = running + 1;
  end
end
printf('%d malformed calls: %d behaved, %d did not\n', total, passed, numel(failures));
if ~isempty(failures)
  printf('%s\n', failures{:});
  error('kbgrid:test', '%d of %d malformed calls did not behave', numel(failures), total);
end
