% examples/sense_reconstruction.m at half size: SENSE-CG beats gridding on
% both trajectories by a clear margin, and the PNG holds the 2 x 3 panels.
cube_dir = getenv('KBGRID_CUBE_DIR');
source_matlab = getenv('KBGRID_MATLAB_DIR');
addpath(cube_dir);
addpath(fullfile(fileparts(source_matlab), 'examples'));
png = [tempname() '.png'];
unwind_protect
  r = sense_reconstruction(png, 0.5);
  for c = {'radial', 'stack_of_stars'}
    q = r.(c{1});
    assert(q.nrmse_sense < 0.6 * q.nrmse_gridding, '%s: SENSE-CG %.4f vs gridding %.4f', c{1}, ...
           q.nrmse_sense, q.nrmse_gridding);
    assert(numel(q.residual) == 20 && q.residual(end) < 1e-2, '%s: residuals', c{1});
  end
  assert(r.radial.nrmse_sense < 0.3 && r.stack_of_stars.nrmse_sense < 0.15, 'SENSE-CG nrmse %.4f, %.4f', ...
         r.radial.nrmse_sense, r.stack_of_stars.nrmse_sense);
  % Two rows of three titled panels, each a central slice padded to the
  % larger (48 x 48 at half size) and zoomed three times.
  im = imread(png);
  L = r.layout;
  assert(isequal(size(L.panel), [2 3]) && isequal(L.tile, [144 144]), 'not a 2 x 3 mosaic of 48^2 slices');
  assert(isequal(size(im, 1), L.size(1)) && isequal(size(im, 2), L.size(2)) && isa(im, 'uint8') && ...
         numel(unique(im)) > 50, 'PNG is not the mosaic: %s', mat2str(size(im)));
unwind_protect_cleanup
  if exist(png, 'file')
    delete(png);
  end
end_unwind_protect
