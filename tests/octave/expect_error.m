function expect_error(f, id, text)
  % Runs f() and fails unless it raises an error with identifier id (may be
  % '' for none) and, when given, message text. Octave puts "Name: " before a
  % plug-in's message; that prefix is accepted.
  try
    f();
  catch err
    if ~strcmp(err.identifier, id)
      error('kbgrid:test', 'expected error id "%s", got "%s" (%s)', id, err.identifier, err.message);
    end
    if nargin > 2 && ~message_matches(err.message, text)
      error('kbgrid:test', 'expected message "%s", got "%s"', text, err.message);
    end
    return;
  end
  error('kbgrid:test', 'expected an error with id "%s", but the call succeeded', id);
end

function ok = message_matches(msg, text)
  ok = strcmp(msg, text) || (numel(msg) > numel(text) ...
       && strcmp(msg(end-numel(text)+1:end), text) ...
       && ~isempty(regexp(msg(1:end-numel(text)), '^\w+: $', 'once')));
end
