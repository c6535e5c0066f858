function outs = call_nargout(nout, fn, args)
  % Calls fn(args{:}) asking for exactly nout outputs; returns them in a cell.
  outs = cell(1, nout);
  if nout == 0
    fn(args{:});
  else
    [outs{:}] = fn(args{:});
  end
end
