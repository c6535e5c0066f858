% kb_writecfl / kb_readcfl: round trips of every shape and class, the exact
% bytes of both files, files made by BART (when it is installed) and the
% errors for bad names, data and files.
kbgrid_use('cube');
dir = tempname();
mkdir(dir);
confirm_recursive_rmdir(false, 'local');
unwind_protect
  base = fullfile(dir, 'x');
  rand('seed', 3);
  z = complex(rand(4, 3, 2, 2, 3), rand(4, 3, 2, 2, 3) - 0.5);
  trips = {
    'complex 5-D double', z
    'complex single',     single(z(:, :, 1))
    'real double',        [1.5 -2; 3 4e10]
    'integer',            int16([-3 7 9])
    'logical',            [true false true]'
    'empty 0 x 3',        zeros(0, 3)
    'empty 2 x 0 x 4',    complex(zeros(2, 0, 4))
    '1-D column',         (1:7)'
    'scalar',             -0.25i
    'non-finite',         [Inf -Inf NaN complex(1, Inf)]
    '16-D',               reshape(1:4, [1 1 1 1 1 1 1 1 1 1 1 1 1 1 2 2])
  };
  for t = 1:rows(trips)
    [what, x] = trips{t, :};
    kb_writecfl(base, x);
    y = kb_readcfl(base);
    assert(isa(y, 'single') && iscomplex(y), '%s: read back as %s', what, class(y));
    assert(isequal(size(y), size(x)), '%s: size %s, not %s', what, mat2str(size(y)), mat2str(size(x)));
    want = single(double(x));
    assert(isequaln(real(y), real(want)) && isequaln(imag(y), imag(want)), '%s: values differ', what);
  end

  % The bytes: the dimensions line padded to 16, then interleaved
  % little-endian float32 in column-major order; a name with .cfl or .hdr
  % stands for the pair.
  kb_writecfl([base '.cfl'], [1 + 2i, 3; complex(0, -4), 0.5]);
  fid = fopen([base '.hdr'], 'r'); hdr = fread(fid, [1 Inf], '*char'); fclose(fid);
  assert(strcmp(hdr, sprintf('# Dimensions\n2 2 1 1 1 1 1 1 1 1 1 1 1 1 1 1 \n')), 'header "%s"', hdr);
  fid = fopen([base '.cfl'], 'r'); raw = fread(fid, Inf, 'uint8=>uint8'); fclose(fid);
  want = typecast(single([1 2 0 -4 3 0 0.5 0]), 'uint8');
  assert(isequal(raw(:), want(:)), 'data bytes differ');
  assert(isequal(kb_readcfl([base '.hdr']), single(complex([1 + 2i, 3; complex(0, -4), 0.5]))), 'read by .hdr name');

  % Files made by BART, when it is installed: its phantom read here, and
  % data written here read by BART and written back.
  [status, ~] = system('command -v bart');
  if status == 0
    bart = fullfile(dir, 'bart');
    assert(system(sprintf('bart ones 3 2 3 4 %s_ones', bart)) == 0, 'bart ones failed');
    assert(isequal(kb_readcfl([bart '_ones']), single(complex(ones(2, 3, 4)))), 'bart ones read wrong');
    assert(system(sprintf('bart phantom -x 16 %s_ph', bart)) == 0, 'bart phantom failed');
    ph = kb_readcfl([bart '_ph']);
    assert(isequal(size(ph), [16 16]) && max(abs(ph(:))) > 0 && all(isfinite(ph(:))), 'bart phantom read wrong');
    kb_writecfl([bart '_in'], z);
    assert(system(sprintf('bart scale 2 %s_in %s_out', bart, bart)) == 0, 'bart scale failed');
    assert(isequal(kb_readcfl([bart '_out']), 2 * single(z)), 'bart does not read what kb_writecfl wrote');
  else
    disp('bart not installed: its files are not checked');
  end

  % Errors, with the files left as they were.
  kb_writecfl(base, 1:6);
  fid = fopen([base '.cfl'], 'a'); fwrite(fid, 0, 'float32'); fclose(fid);
  expect_error(@() kb_readcfl(base), 'kbgrid:kb_readcfl:size');
  fid = fopen([base '.hdr'], 'w'); fprintf(fid, '# Dimensions\n1e15 1e15\n'); fclose(fid);
  expect_error(@() kb_readcfl(base), 'kbgrid:kb_readcfl:size');
  for bad = {'# Dims\n6 1\n', '# Dimensions\n6 x 1\n', '# Dimensions\n-6 1\n', '# Dimensions\n', ''}
    fid = fopen([base '.hdr'], 'w'); fprintf(fid, bad{1}); fclose(fid);
    expect_error(@() kb_readcfl(base), 'kbgrid:kb_readcfl:header');
  end
  expect_error(@() kb_readcfl(fullfile(dir, 'none')), 'kbgrid:kb_readcfl:open');
  expect_error(@() kb_readcfl(7), 'kbgrid:kb_readcfl:name');
  expect_error(@() kb_writecfl('', 1), 'kbgrid:kb_writecfl:name');
  expect_error(@() kb_writecfl(base, {1}), 'kbgrid:kb_writecfl:data');
  expect_error(@() kb_writecfl(base, ones([ones(1, 16) 2])), 'kbgrid:kb_writecfl:data');
  expect_error(@() kb_writecfl(fullfile(dir, 'big'), [1 1e39]), 'kbgrid:kb_writecfl:data');
  expect_error(@() kb_writecfl(fullfile(dir, 'big'), complex(-1e39, Inf)), 'kbgrid:kb_writecfl:data');
  assert(~exist(fullfile(dir, 'big.hdr'), 'file'), 'a refused write left a header');
  expect_error(@() kb_writecfl(fullfile(dir, 'no', 'such', 'x'), 1), 'kbgrid:kb_writecfl:open');
unwind_protect_cleanup
  rmdir(dir, 's');
end_unwind_protect
