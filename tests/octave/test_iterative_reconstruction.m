% The example of `make iterative` at n = 32: on a quarter of the demo's
% spokes kb_cg lands below both gridding reconstructions, its residuals fall,
% and the PNG holds the four slice rows.
cube_dir = getenv('KBGRID_CUBE_DIR');
source_matlab = getenv('KBGRID_MATLAB_DIR');
if isempty(cube_dir) || isempty(source_matlab)
  error('KBGRID_CUBE_DIR and KBGRID_MATLAB_DIR must be set');
end
addpath(cube_dir);
addpath(fullfile(fileparts(source_matlab), 'examples'));
png = [tempname() '.png'];
unwind_protect
  r = iterative_reconstruction(png, 32);
  if !(r.nrmse_cg < r.nrmse_analytic && r.nrmse_cg < r.nrmse_density)
    error('kb_cg nrmse %.4f is not below gridding (analytic %.4f, kb_density %.4f)', ...
          r.nrmse_cg, r.nrmse_analytic, r.nrmse_density);
  end
  % Scale or centring errors would put every figure far above these.
  if !(r.nrmse_cg < 0.32 && r.nrmse_density < 0.35 && r.nrmse_analytic < 0.5)
    error('nrmse above the expected range: %.4f %.4f %.4f', r.nrmse_analytic, r.nrmse_density, ...
          r.nrmse_cg);
  end
  if !(all(diff(r.data_residual) <= 1e-12) && r.data_residual(end) < r.data_residual(1) / 5 ...
       && r.residual(end) < r.residual(1) / 100)
    error('kb_cg residuals do not fall: data %s, normal equations %g -> %g', ...
          sprintf('%.3g ', r.data_residual), r.residual(1), r.residual(end));
  end
  im = imread(png);
  if !isequal(size(im), [4 * 96 + 20, 3 * 96 + 16]) || !isa(im, 'uint8') || numel(unique(im)) < 50
    error('PNG is not the 4 x 3 grey mosaic: %s %s', mat2str(size(im)), class(im));
  end
unwind_protect_cleanup
  if exist(png, 'file')
    delete(png);
  end
end_unwind_protect
