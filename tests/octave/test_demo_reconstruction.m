% The demo of `make demo` runs end to end from the cube folder, lands on its
% documented figures and writes a viewable PNG of the three slice rows,
% titled and with their scale bars.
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
  % The PNG: the slices as they are, under their titles, beside scale bars
  % that run from white to black.
  im = imread(png);
  L = r.layout;
  if !isequal(size(im), L.size) || !isa(im, 'uint8') || !isequal(L.tile, [192 192])
    error('demo PNG is %s %s, not the %s mosaic of 192-pixel panels', mat2str(size(im)), class(im), ...
          mat2str(L.size));
  end
  m = 33;
  recon = real(r.image);
  views = {@(v) rot90(v(:, :, m)), @(v) rot90(squeeze(v(:, m, :))), @(v) rot90(squeeze(v(m, :, :)))};
  shown = {r.truth, recon, recon - r.truth + 0.25};
  for row = 1:3
    for col = 1:3
      at = L.panel{row, col};
      want = uint8(255 * kron(min(max(views{col}(shown{row}) / 0.5, 0), 1), ones(3)));
      got = im(at(1):at(1) + 191, at(2):at(2) + 191);
      if max(abs(double(got(:)) - double(want(:)))) > 1
        error('demo PNG panel (%d, %d) is not its slice', row, col);
      end
      title = im(at(1) - 36:at(1) - 5, at(2):at(2) + 191);
      if !any(title(:) == 0) || mean(title(:) == 255) < 0.5
        error('demo PNG panel (%d, %d) has no title above it', row, col);
      end
    end
    b = L.bar{row};
    ramp = double(im(b(1) + 1:b(1) + b(3) - 2, b(2) + b(4) / 2));
    if ramp(1) < 250 || ramp(end) > 5 || any(diff(ramp) > 0)
      error('demo PNG row %d has no scale bar from white to black', row);
    end
  end
unwind_protect_cleanup
  if exist(png, 'file')
    delete(png);
  end
end_unwind_protect
