"""The package against the Octave plug-ins and helpers on shared random
cases: Python writes the inputs, Octave (when present, with the plug-ins
built) computes its results, and both are compared bit for bit where the
same sums run (Regridding, Degridding, Unapod) and to rounding where the
helpers' transforms differ (FFTW there, NumPy's here)."""
import os
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import kbgrid
from conftest import same_bits

CUBE = os.environ.get("KBGRID_OCTAVE_CUBE_DIR", "")
BOX = os.environ.get("KBGRID_OCTAVE_BOX_DIR", "")


def have(folder):
    return bool(folder) and any(f.startswith("Regridding.") for f in os.listdir(folder)) \
        if folder and os.path.isdir(folder) else False


pytestmark = pytest.mark.skipif(
    shutil.which("octave-cli") is None or not (have(CUBE) and have(BOX)),
    reason="needs octave-cli and the built plug-ins (KBGRID_OCTAVE_CUBE_DIR, KBGRID_OCTAVE_BOX_DIR)")


def write(folder, name, a):
    np.ascontiguousarray(a, dtype=np.float64).tofile(os.path.join(folder, name + ".bin"))


def read(folder, name):
    return np.fromfile(os.path.join(folder, name + ".bin"), dtype=np.float64)


def run_octave(folder, plugin_dir, body):
    script = f"""
addpath('{plugin_dir}');
function x = rd(name)
  fid = fopen([name '.bin'], 'r'); x = fread(fid, Inf, 'double'); fclose(fid);
end
function wr(name, x)
  fid = fopen([name '.bin'], 'w'); fwrite(fid, x(:), 'double'); fclose(fid);
end
function wc(name, x)
  wr([name '_re'], real(x)); wr([name '_im'], imag(x));
end
warning('off', 'all');
{body}
"""
    path = os.path.join(folder, "kbgrid_case.m")
    with open(path, "w") as f:
        f.write(script)
    subprocess.run(["octave-cli", "--no-gui", "--quiet", "--no-history", "--no-init-file", path],
                   cwd=folder, check=True, capture_output=True, timeout=600)


def complex_from(folder, name):
    c = np.empty(read(folder, name + "_re").size, np.complex128)
    c.real = read(folder, name + "_re")
    c.imag = read(folder, name + "_im")
    return c


def test_box_form_bits(tmp_path, rng):
    folder = str(tmp_path)
    shape, extent, width, beta = (9, 8, 7), (3.0, 2.5, 4.0), 3.5, 7.0
    m = 300
    coords = rng.uniform(-1.1, 1.1, (m, 3)) * np.array(extent)
    coords[:5] = [[0, 0, 0], [3.0, 0, 0], [-2.9, 2.5, -4.0], [1e-300, -0.0, 5.0], [0.1, 0.2, 0.3]]
    s = rng.standard_normal(m) + 1j * rng.standard_normal(m)
    r = rng.standard_normal(m)
    grid = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
    write(folder, "k", coords)  # (M, 3) in C order is 3 x M column-major
    write(folder, "s_re", s.real)
    write(folder, "s_im", s.imag)
    write(folder, "r", r)
    flat = grid.ravel(order="F")
    write(folder, "g_re", flat.real)
    write(folder, "g_im", flat.imag)
    nx, ny, nz = shape
    sx, sy, sz = extent
    run_octave(folder, BOX, f"""
k = reshape(rd('k'), 3, []);
s = complex(rd('s_re'), rd('s_im'));
G = reshape(complex(rd('g_re'), rd('g_im')), {nx}, {ny}, {nz});
args = {{{nx}, {ny}, {nz}, k, {width!r}, {beta!r}}};
wc('plain', Regridding(s, args{{:}}, 0, {sx!r}, {sy!r}, {sz!r}));
wc('normalised', Regridding(s, args{{:}}, 1, {sx!r}, {sy!r}, {sz!r}));
wc('real', Regridding(rd('r'), args{{:}}, 0, {sx!r}, {sy!r}, {sz!r}));
wc('degrid', Degridding(G, args{{:}}, {sx!r}, {sy!r}, {sz!r}));
wc('unapod', Unapod(G, {nx}, {ny}, {nz}, {width!r}, {beta!r}));
""")
    g = kbgrid.Gridder(shape, extent, coords, width, beta)
    for name, got in [("plain", g.spread(s)), ("normalised", g.spread(s, normalise=True)),
                      ("real", g.spread(r)), ("unapod", kbgrid.deapodize(grid, width, beta))]:
        assert same_bits(got.ravel(order="F"), complex_from(folder, name)), name
    assert same_bits(g.interpolate(grid), complex_from(folder, "degrid"))


def test_cube_form_and_helpers(tmp_path, rng):
    folder = str(tmp_path)
    n, alpha, width = 10, 2.0, 4.0
    spokes, kmax = 150, 5.0
    dirs = rng.standard_normal((spokes, 3))
    dirs /= np.linalg.norm(dirs, axis=1, keepdims=True)
    radii = np.arange(0, kmax + 1e-9, 0.5)
    coords = (dirs[:, None, :] * radii[None, :, None]).reshape(-1, 3)
    m = coords.shape[0]
    d = rng.standard_normal(m) + 1j * rng.standard_normal(m)
    write(folder, "k", coords)
    write(folder, "d_re", d.real)
    write(folder, "d_im", d.imag)
    p = kbgrid.grid_parameters(n, coords, width, alpha)
    q, s = p.grid_shape[0], p.extent[0]
    run_octave(folder, CUBE, f"""
k = reshape(rd('k'), 3, []);
d = complex(rd('d_re'), rd('d_im'));
p = kb_grid({n}, k, {width!r}, {alpha!r});
wr('kb_grid', [p.N, p.s, p.beta, p.crop{{1}}(1)]);
wr('kb_beta', [kb_beta(4, 2), kb_beta(6, 1.25), kb_beta(int32(5), 1.5)]);
wc('regrid', Regridding(d, {q}, k, {s!r}, {width!r}, {p.beta!r}, 0));
wr('density', kb_density(k, {q}, {s!r}, {width!r}, {p.beta!r}, 4));
[img, res] = kb_cg(d, k, {q}, {s!r}, {width!r}, {p.beta!r}, {n}, 'iterations', 6, 'lambda', 1e-4);
wc('cg', img); wr('cg_res', res);
""")
    N, s_oct, beta_oct, first = read(folder, "kb_grid")
    assert p.grid_shape == (int(N),) * 3 and p.crop[0].start == int(first) - 1
    assert p.extent[0] == s_oct and p.beta == beta_oct
    assert same_bits(read(folder, "kb_beta"),
                     np.array([kbgrid.kb_beta(4, 2), kbgrid.kb_beta(6, 1.25), kbgrid.kb_beta(5, 1.5)]))
    g = kbgrid.Gridder(p.grid_shape, p.extent, coords, width, p.beta)
    assert same_bits(g.spread(d).ravel(order="F"), complex_from(folder, "regrid"))
    np.testing.assert_allclose(kbgrid.density_compensation(g, 4), read(folder, "density"),
                               rtol=1e-12)
    img, res, _ = kbgrid.cg(g, d, n, iterations=6, lam=1e-4, return_residuals=True)
    want = complex_from(folder, "cg").reshape((n,) * 3, order="F")
    np.testing.assert_allclose(img, want, rtol=0, atol=1e-9 * np.abs(want).max())
    np.testing.assert_allclose(res, read(folder, "cg_res"), rtol=1e-8)


def test_usage_warnings_have_the_plugins_texts(tmp_path):
    folder = str(tmp_path)
    near = np.zeros((100, 3))
    near[0] = [0.95, 0, 0]
    near[1] = [0, -1.9, 0]
    far = np.full((5, 3), 100.0)
    lost = np.zeros((100, 3))
    lost[[4, 9]] = [[np.nan, 0, 0], [0, np.inf, 0]]
    one_lost = lost.copy()
    one_lost[9] = 0.0
    bad_samples = np.ones(100)
    bad_samples[[2, 5, 6]] = [np.nan, np.inf, -np.inf]
    bad_volume = np.ones((8, 8, 8))
    bad_volume[1, 2, 3] = np.nan
    for name, a in [("near", near), ("far", far), ("lost", lost), ("one_lost", one_lost),
                    ("bad_samples", bad_samples), ("bad_volume", bad_volume.ravel(order="F"))]:
        write(folder, name, a)
    run_octave(folder, CUBE, """
warning('on', 'all');
function say(name, call)
  lastwarn('');
  call();
  [msg, id] = lastwarn();
  fid = fopen([name '.txt'], 'w'); fprintf(fid, '%s\\n%s', id, msg); fclose(fid);
end
near = reshape(rd('near'), 3, []);
far = reshape(rd('far'), 3, []);
lost = reshape(rd('lost'), 3, []);
one_lost = reshape(rd('one_lost'), 3, []);
zero = zeros(3, 100);
say('near_regrid', @() Regridding(ones(100, 1), 16, near, 1, 4, 8, 0));
say('near_degrid', @() Degridding(ones(16, 16, 16), 16, near, 1, 4, 8));
say('far_regrid', @() Regridding(ones(5, 1), 8, far, 1, 4, 8, 0));
say('far_degrid', @() Degridding(ones(8, 8, 8), 8, far, 1, 4, 8));
say('lost_regrid', @() Regridding(ones(100, 1), 8, lost, 1, 4, 8, 0));
say('one_lost_degrid', @() Degridding(ones(8, 8, 8), 8, one_lost, 1, 4, 8));
say('bad_samples', @() Regridding(rd('bad_samples'), 8, zero, 1, 4, 8, 0));
say('bad_volume', @() Degridding(reshape(rd('bad_volume'), 8, 8, 8), 8, zero, 1, 4, 8));
""")

    def octave_says(name):
        with open(os.path.join(folder, name + ".txt")) as f:
            ident, text = f.read().split("\n", 1)
        return ident, text

    zero = np.zeros((100, 3))
    cases = [
        ("near_regrid", "Regridding:nearFace", kbgrid.NearFaceWarning,
         lambda: kbgrid.Gridder(16, 1.0, near, 4.0, 8.0).spread(np.ones(100))),
        ("near_degrid", "Degridding:nearFace", kbgrid.NearFaceWarning,
         lambda: kbgrid.Gridder(16, 1.0, near, 4.0, 8.0).interpolate(np.ones((16, 16, 16)))),
        ("far_regrid", "Regridding:noSampleOnGrid", kbgrid.NoSampleOnGridWarning,
         lambda: kbgrid.Gridder(8, 1.0, far, 4.0, 8.0).spread(np.ones(5))),
        ("far_degrid", "Degridding:noSampleOnGrid", kbgrid.NoSampleOnGridWarning,
         lambda: kbgrid.Gridder(8, 1.0, far, 4.0, 8.0).interpolate(np.ones((8, 8, 8)))),
        ("lost_regrid", "Regridding:nonFiniteCoordinates", kbgrid.NonFiniteCoordinatesWarning,
         lambda: kbgrid.Gridder(8, 1.0, lost, 4.0, 8.0).spread(np.ones(100))),
        ("one_lost_degrid", "Degridding:nonFiniteCoordinates",
         kbgrid.NonFiniteCoordinatesWarning,
         lambda: kbgrid.Gridder(8, 1.0, one_lost, 4.0, 8.0).interpolate(np.ones((8, 8, 8)))),
        ("bad_samples", "Regridding:nonFiniteSamples", kbgrid.NonFiniteValuesWarning,
         lambda: kbgrid.Gridder(8, 1.0, zero, 4.0, 8.0).spread(bad_samples)),
        ("bad_volume", "Degridding:nonFiniteVolume", kbgrid.NonFiniteValuesWarning,
         lambda: kbgrid.Gridder(8, 1.0, zero, 4.0, 8.0).interpolate(bad_volume)),
    ]
    for name, ident, category, call in cases:
        with warnings.catch_warnings(record=True) as rec:
            warnings.simplefilter("always")
            call()
        # The last warning, as lastwarn keeps it. The host names the plug-in
        # before the text; Python's category does.
        assert rec and rec[-1].category is category, name
        function = ident.split(":")[0]
        assert octave_says(name) == (ident, f"{function}: {rec[-1].message}"), name


def test_grid_rules_and_large_grid_warning_agree_with_kb_grid(tmp_path):
    folder = str(tmp_path)
    # (Octave arguments, Python arguments): grids above the core's own
    # default cell limit, at the 2^43 and per-axis limits, and the voxel
    # mode's large grids.
    cases = [
        ("64, 31.99, 4, 2, 'voxel', 1/64", dict(image_shape=64, kmax=31.99, voxel=1 / 64)),
        ("[64 60 40], [31.99 10 12], 4, 2, 'voxel', [1/64 0.04 0.04]",
         dict(image_shape=(64, 60, 40), kmax=(31.99, 10, 12), voxel=(1 / 64, 0.04, 0.04))),
        ("2048, 1000, 4, 1.25", dict(image_shape=2048, kmax=1000, oversampling=1.25)),
        ("10000, 5000, 4, 2", dict(image_shape=10000, kmax=5000)),
        ("20642, 5000, 4, 1", dict(image_shape=20642, kmax=5000, oversampling=1)),
        ("20643, 5000, 4, 1", dict(image_shape=20643, kmax=5000, oversampling=1)),
        ("[2147483000 8 8], 5, 4, 1", dict(image_shape=(2147483000, 8, 8), kmax=5,
                                           oversampling=1)),
        ("[2147483647 8 8], 5, 4, 1.0001", dict(image_shape=(2147483647, 8, 8), kmax=5,
                                                oversampling=1.0001)),
        ("2^30, 16, 4, 2", dict(image_shape=2**30, kmax=16)),
        ("32, 16, 4, 1e9", dict(image_shape=32, kmax=16, oversampling=1e9)),
    ]
    lines = []
    for i, (args, _) in enumerate(cases):
        lines.append(f"""
lastwarn('');
try
  p = kb_grid({args});
  [msg, id] = lastwarn();
  fid = fopen('case{i}.txt', 'w'); fprintf(fid, 'ok\\n%s\\n%s', id, msg); fclose(fid);
  wr('case{i}', [p.N(:) .* [1 1 1]'; p.s(:) .* [1 1 1]'; p.beta]);
catch err
  fid = fopen('case{i}.txt', 'w'); fprintf(fid, 'error\\n%s\\n', err.identifier); fclose(fid);
end""")
    run_octave(folder, CUBE, "warning('on', 'all');\n" + "\n".join(lines))
    for i, (args, kw) in enumerate(cases):
        with open(os.path.join(folder, f"case{i}.txt")) as f:
            outcome, ident, text = (f.read().split("\n", 2) + [""])[:3]
        kw = dict(dict(width=4, oversampling=2), **kw)
        if outcome == "error":
            assert ident == "kbgrid:kb_grid:gridTooLarge", args
            with pytest.raises(ValueError):
                kbgrid.grid_parameters(**kw)
            continue
        with warnings.catch_warnings(record=True) as rec:
            warnings.simplefilter("always")
            p = kbgrid.grid_parameters(**kw)
        got = np.array(list(p.grid_shape) + list(p.extent) + [p.beta])
        assert same_bits(got, read(folder, f"case{i}")), args
        if ident:
            assert ident == "kbgrid:kb_grid:largeGrid" and len(rec) == 1, args
            assert rec[0].category is kbgrid.LargeGridWarning
            assert text == f"kb_grid: {rec[0].message}", args
        else:
            assert not rec, args
