function run_malformed_cases(first)
  % Runs malformed_cases() from case `first` on, one line per case: "RUN k"
  % before it (flushed, so that it survives a crash) and "PASS k ..." or
  % "FAIL k ..." after, then "DONE". Meant for a child octave-cli.
  cases = malformed_cases();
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
