function cells = grid_cell_limit()
%GRID_CELL_LIMIT  The most cells a helper lets a grid have: 2^43.
%
%   A grid of complex doubles takes 16 bytes a cell; 2^43 cells are 2^47
%   bytes (128 TiB), the whole user address space of a 64-bit x86-64 or
%   ARM64 process. No machine these helpers run on can hold a larger grid,
%   so they refuse one at once instead of leaving the allocation to fail (or
%   the system to end the process) later. A cube grid may have up to 20642
%   cells per axis under this rule; each axis also stays within 2147483647
%   cells, the plug-ins' limit.

cells = 2^43;
end
