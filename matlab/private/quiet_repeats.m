function states = quiet_repeats()
%QUIET_REPEATS  Turn warnings off for the repeated plug-in calls; returns the states to restore.
%
%   states = quiet_repeats()
%
%   kb_density and kb_cg call Regridding and Degridding many times on the
%   same coordinates: the first calls warn as the plug-ins do (about the
%   inputs, the coordinates' reach, an empty trajectory, values that are not
%   finite), and the repeats would only say it again, once per iteration.
%   Every warning is off until warning(states) restores each identifier's
%   state as it was (keep it in an onCleanup, so that an error or an
%   interrupt restores it too). Only the plug-in calls and arithmetic run
%   in between.

states = warning();
warning('off', 'all');
end
