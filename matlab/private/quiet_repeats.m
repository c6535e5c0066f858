function states = quiet_repeats()
%QUIET_REPEATS  Turn the plug-ins' usage warnings off; returns their states to restore.
%
%   states = quiet_repeats()
%
%   kb_density and kb_cg call Regridding and Degridding many times on the
%   same coordinates: the first calls warn as the plug-ins do, and the
%   repeats would only say it again. warning(states) restores each
%   identifier's state as it was.

ids = {};
for f = {'Regridding', 'Degridding'}
  for r = {'coordinateLayout', 'extraSamples', 'emptyKernel', 'noSampleOnGrid', 'nearFace'}
    ids{end + 1} = [f{1} ':' r{1}];
  end
end
states = warning('query', ids{1});
for i = 2:numel(ids)
  states(i) = warning('query', ids{i});
end
for i = 1:numel(ids)
  warning('off', ids{i});
end
end
