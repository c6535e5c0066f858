function helper_error(caller, reason, template, varargin)
%HELPER_ERROR  Ends a helper's call with the identifier kbgrid:<caller>:<reason>.
%
%   helper_error(caller, reason, template, ...)
%
%   The message is "<caller>: " followed by sprintf(template, ...), so that
%   it reads like a plug-in's ("Regridding: input 2 (N) ...").

error(sprintf('kbgrid:%s:%s', caller, reason), ['%s: ' template], caller, varargin{:});
end
