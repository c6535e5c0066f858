function report = run_malformed_case(c)
  % Runs one case of malformed_cases(); raises an error unless it gives the
  % expected error or result, else returns a one-line report.
  ref_args = malformed_cases_reference(c);
  kbgrid_use(c.form);
  f = str2func(c.fn);
  got = '';
  try
    v = f(c.args{:});
  catch err
    got = err.identifier;
    msg = err.message;
  end
  if ~strcmp(got, c.expect)
    if isempty(got), msg = 'no error'; end
    error('kbgrid:test', '%s: expected "%s", got "%s" (%s)', c.name, c.expect, got, msg);
  end
  if ~isempty(got)
    names_input = isempty(regexp(got, ':(gridTooLarge|outOfMemory)$', 'once'));
    if c.position > 0 && names_input && isempty(strfind(msg, sprintf('input %d (', c.position)))
      error('kbgrid:test', '%s: message does not name input %d: %s', c.name, c.position, msg);
    end
    report = sprintf('%s -> %s: %s', c.name, got, msg);
    return;
  end

  ok = isequal(size(v, 1), c.dims(1)) && isequal(size(v, 2), c.dims(2)) && size(v, 3) == c.dims(3);
  switch c.check
    case 'zero'
      ok = ok && ~any(v(:));
    case 'nan'
      ok = ok && any(isnan(v(:)));
    case 'allnan'
      ok = ok && all(isnan(v(:)));
    case {'same', 'plain'}
      ref = f(ref_args{:});
      ok = ok && isequal(size(v), size(ref));
      try
        assert_same_bits(v, ref, c.name);
      catch
        ok = false;
      end
  end
  if ~ok
    error('kbgrid:test', '%s: result does not match "%s" (size %s)', c.name, c.check, ...
          mat2str(size(v)));
  end
  report = sprintf('%s -> result (%s)', c.name, c.check);
end

function args = malformed_cases_reference(c)
  % The arguments whose result a 'same' or 'plain' case must reproduce.
  args = {};
  if ~any(strcmp(c.check, {'same', 'plain'})), return; end
  args = c.args;
  if any(strcmp(c.fn, {'Unapod', 'Degridding'}))
    args{c.position} = abs(args{c.position});
  elseif strcmp(c.check, 'plain')
    args{c.position} = 0;
  else
    args{c.position} = 1;
  end
end
