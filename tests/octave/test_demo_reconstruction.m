% The demo of `make demo` runs end to end from the cube folder, lands on its
% documented figures and writes a viewable PNG of the three slice rows.
cube_dir = getenv('KBGRID_CUBE_DIR');
source_matlab = getenv('KBGRID_MATLAB_DIR');
if isempty(cube_dir) || isempty(source_matlab)
  error('KBGRID_CUBE_DIR and KBGRID_MATLAB_DIR must be set');
end
addpath(cube_dir);
addpath(fullfile(fileparts(source_matlab), 'examples'));
png = [tempname() '.png'];
% Its grid comes from kb_grid, so no share of the samples worth a warning is
% cut at a face.
warning('error', 'Regridding:nearFace');
unwind_protect
  r = demo_reconstruction(png);
  if r.grid.N != 128 || !(r.grid.s > 32 && r.grid.s < 33)
    error('demo grid %d cells, extent %g: not what kb_grid gives for 64 voxels to kmax 32', ...
          r.grid.N, r.grid.s);
  end
  if !(r.nrmse > 0.15 && r.nrmse < 0.25)
    error('demo nrmse %.4f outside 0.15 .. 0.25', r.nrmse);
  end
  if !(r.direct_error <= 1.5e-3)
    error('demo error against the direct sum %.3g above 1.5e-3', r.direct_error);
  end
  im = imread(png);
  if !isequal(size(im), [3 * 192 + 16, 3 * 192 + 16]) || !isa(im, 'uint8') || numel(unique(im)) < 50
    error('demo PNG is not the 3 x 3 grey mosaic: %s %s', mat2str(size(im)), class(im));
  end
unwind_protect_cleanup
  if exist(png, 'file')
    delete(png);
  end
end_unwind_protect
