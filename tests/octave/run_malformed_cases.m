function run_malformed_cases(first, table)
  % Runs the cases of table() (default malformed_cases) from case `first` on,
  % one line per case: "RUN k" before it (flushed, so that it survives a
  % crash) and "PASS k ..." or "FAIL k ..." after, then "DONE". Meant for a
  % child octave-cli.
  if nargin < 2, table = 'malformed_cases'; end
  cases = feval(table);
  n = numel(cases);
  for k = first:n
    printf('RUN %d\n', k);
    fflush(stdout);
    try
      printf('PASS %d %s\n', k, run_malformed_case(cases(k)));
    catch err
      printf('FAIL %d %s\n', k, err.message);
    end
    fflush(stdout);
  end
  printf('DONE\n');
end
