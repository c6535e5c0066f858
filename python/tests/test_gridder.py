import pickle
import threading
import warnings

import numpy as np
import pytest

import kbgrid
from conftest import direct_weights, random_case, runs_beside_another_thread, same_bits


def complex_samples(rng, *shape):
    return rng.standard_normal(shape) + 1j * rng.standard_normal(shape)


def quiet_gridder(**case):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kbgrid.KbgridWarning)
        g = kbgrid.Gridder(**case)
        return g


@pytest.mark.parametrize("case", [
    dict(),
    dict(shape=(6, 6, 6), extent=(2.0, 2.0, 2.0), width=4.0, beta=9.0),
    dict(shape=(1, 5, 4), extent=(1.0, 3.0, 0.5), width=2.0, beta=0.0),
    dict(shape=(7, 7, 2), extent=(1.0, 1.0, 1.0), width=6.0, beta=13.0, spill=2.0),
])
@pytest.mark.parametrize("boundary", ["cut", "periodic"])
def test_spread_and_interpolate_equal_a_direct_sum(rng, case, boundary):
    c = random_case(rng, **case)
    g = quiet_gridder(**c, boundary=boundary)
    s = complex_samples(rng, c["coords"].shape[0])
    grid = complex_samples(rng, *c["grid_shape"])
    want_grid = np.zeros(np.prod(c["grid_shape"]), complex)
    want_samples = np.zeros(s.shape, complex)
    flat_grid = grid.ravel(order="F")
    for p, (cells, w) in enumerate(direct_weights(c["coords"], c["grid_shape"], c["extent"],
                                                  c["width"], c["beta"], boundary == "periodic")):
        np.add.at(want_grid, cells, w * s[p])
        want_samples[p] = np.sum(w * flat_grid[cells])
    got = g.spread(s)
    assert got.shape == c["grid_shape"] and got.dtype == np.complex128
    np.testing.assert_allclose(got.ravel(order="F"), want_grid, rtol=1e-12,
                               atol=1e-12 * np.abs(want_grid).max())
    np.testing.assert_allclose(g.interpolate(grid), want_samples, rtol=1e-12,
                               atol=1e-12 * np.abs(want_samples).max())


def test_normalise_divides_by_the_weight_sum(rng):
    c = random_case(rng)
    g = quiet_gridder(**c)
    s = complex_samples(rng, c["coords"].shape[0])
    weight = g.spread(np.ones(s.size)).real
    plain = g.spread(s)
    reached = weight != 0
    assert reached.any() and not reached.all()
    got = g.spread(s, normalise=True)
    want = np.empty(reached.sum(), complex)
    want.real = plain.real[reached] / weight[reached]
    want.imag = plain.imag[reached] / weight[reached]
    assert same_bits(got[reached], want)
    assert same_bits(got[~reached], plain[~reached])


def test_interpolate_is_the_adjoint_of_spread(rng):
    c = random_case(rng, shape=(12, 10, 11), m=400)
    g = quiet_gridder(**c)
    s = complex_samples(rng, 400)
    grid = complex_samples(rng, *c["grid_shape"])
    lhs = np.vdot(g.spread(s), grid)
    rhs = np.vdot(s, g.interpolate(grid))
    assert abs(lhs - rhs) <= 1e-12 * abs(lhs)


def test_batches_equal_one_call_per_coil(rng):
    c = random_case(rng)
    g = quiet_gridder(**c)
    m = c["coords"].shape[0]
    s = complex_samples(rng, 3, m)
    grids = g.spread(s)
    assert grids.shape == (3,) + c["grid_shape"]
    for coil in range(3):
        assert same_bits(grids[coil], g.spread(s[coil]))
    back = g.interpolate(grids)
    assert back.shape == (3, m)
    for coil in range(3):
        assert same_bits(back[coil], g.interpolate(grids[coil]))
    assert g.spread(np.zeros((0, m))).shape == (0,) + c["grid_shape"]


def test_every_layout_and_dtype_gives_the_same_bits(rng):
    c = random_case(rng)
    g = quiet_gridder(**c)
    m = c["coords"].shape[0]
    s = complex_samples(rng, m).astype(np.complex64).astype(np.complex128)
    want = g.spread(s)
    wide = np.empty((2, 2 * m), np.complex128)
    wide[0, ::2] = s
    swapped = s.astype(np.dtype(np.complex128).newbyteorder())
    for variant in [s.astype(np.complex64), wide[0, ::2], swapped, list(s)]:
        assert same_bits(g.spread(variant), want)
    # Real samples: the same bits as complex ones with a zero imaginary part.
    r = rng.standard_normal(m)
    for variant in [r, r.astype(np.float32).astype(np.float64), r[::-1][::-1]]:
        assert same_bits(g.spread(variant), g.spread(variant + 0j))
    assert same_bits(g.spread(np.arange(m)), g.spread(np.arange(m, dtype=float) + 0j))
    # Batches in C and Fortran order.
    sb = complex_samples(rng, 2, m)
    assert same_bits(g.spread(np.asfortranarray(sb)), g.spread(sb))

    grid = complex_samples(rng, *c["grid_shape"])
    want = g.interpolate(grid)
    for variant in [np.asfortranarray(grid), np.ascontiguousarray(grid),
                    np.flip(np.flip(grid, 0).copy(), 0), grid.transpose(2, 0, 1).transpose(1, 2, 0)]:
        assert same_bits(g.interpolate(variant), want)
    assert same_bits(g.interpolate(grid.astype(np.complex64)),
                     g.interpolate(grid.astype(np.complex64).astype(np.complex128)))
    real = rng.standard_normal(c["grid_shape"])
    assert same_bits(g.interpolate(real), g.interpolate(real + 0j))
    stack = complex_samples(rng, 2, *c["grid_shape"])
    assert same_bits(g.interpolate(np.asfortranarray(stack)), g.interpolate(stack))

    # Coordinates in any layout and real dtype give the same plan (float32
    # ones a complex64 plan unless asked otherwise).
    k32 = c["coords"].astype(np.float32)
    a = quiet_gridder(**dict(c, coords=k32, dtype=np.complex128))
    b = quiet_gridder(**dict(c, coords=np.asfortranarray(k32.astype(np.float64))))
    assert same_bits(a.spread(s), b.spread(s))


def test_outputs_given_by_the_caller(rng):
    c = random_case(rng)
    g = quiet_gridder(**c)
    m = c["coords"].shape[0]
    s = complex_samples(rng, 2, m)
    out = np.full(c["grid_shape"], np.nan + 1j, order="F")
    assert g.spread(s[0], out=out) is out and same_bits(out, g.spread(s[0]))
    stack = np.full((2, 9, 8, 7), np.nan, complex)
    stack = np.empty((2, 7, 8, 9), complex).transpose(0, 3, 2, 1)
    assert same_bits(g.spread(s, out=stack), g.spread(s))
    samples = np.full(m, np.nan, complex)
    assert g.interpolate(out, out=samples) is samples
    assert same_bits(samples, g.interpolate(out))
    for bad in [np.zeros(c["grid_shape"], complex), np.zeros(c["grid_shape"], np.complex64, "F"),
                np.zeros((9, 8, 6), complex, "F")]:
        with pytest.raises(ValueError, match="out"):
            g.spread(s[0], out=bad)
    with pytest.raises(ValueError, match="out"):
        g.interpolate(out, out=np.zeros(m + 1, complex))
    with pytest.raises(ValueError, match="overlap"):
        g.interpolate(out, out=out.reshape(-1, order="F")[:m])


def test_output_is_indexed_as_the_plugins_grid():
    # One sample at k = 0 of an odd axis sits on the middle cell; the x axis
    # is the first index and the fastest in memory.
    g = kbgrid.Gridder((5, 4, 3), (1.0, 1.0, 1.0), [[0.0, 0.0, 0.0]], 1.0, 0.0)
    out = g.spread([1.0])
    assert np.count_nonzero(out) == 0  # W = 1: |i - g| < 1/2 misses the half-integer g on y
    g = kbgrid.Gridder((5, 4, 3), (1.0, 1.0, 1.0), [[0.4, 0.0, 0.0]], 1.5, 0.0)
    out = g.spread([1.0])
    # x: g = (0.4/2)*5 + 2 + 0.5 = 3.5 -> cells 3, 4 (1-based); y: 2.5 -> 2, 3; z: 1.5 -> 1, 2.
    nz = np.argwhere(out != 0)
    assert sorted(set(nz[:, 0])) == [2, 3]
    assert sorted(set(nz[:, 1])) == [1, 2]
    assert sorted(set(nz[:, 2])) == [0, 1]
    assert out.flags.f_contiguous


@pytest.mark.parametrize("threads", [1, 2, 3, 16])
def test_thread_counts_give_the_same_bits(rng, threads):
    c = random_case(rng, shape=(24, 20, 22), m=5000)
    s = complex_samples(rng, 5000)
    grid = complex_samples(rng, *c["grid_shape"])
    one = quiet_gridder(**c, threads=1)
    many = quiet_gridder(**c, threads=threads)
    assert same_bits(many.spread(s), one.spread(s))
    assert same_bits(many.interpolate(grid), one.interpolate(grid))


def test_pickles_as_parameters_and_coordinates(rng):
    c = random_case(rng)
    g = quiet_gridder(**c)
    g2 = pickle.loads(pickle.dumps(g))
    assert g2.grid_shape == g.grid_shape and g2.extent == g.extent
    assert g2.width == g.width and g2.beta == g.beta
    assert same_bits(g2.coords, g.coords)
    s = complex_samples(rng, c["coords"].shape[0])
    assert same_bits(g2.spread(s), g.spread(s))
    assert same_bits(g2.interpolate(g.spread(s)), g.interpolate(g.spread(s)))


def test_periodic_plans_wrap_whole_periods_and_pickle(rng):
    c = random_case(rng, extent=(0.5, 0.5, 0.5), spill=3.0)
    g = quiet_gridder(**c, boundary="periodic")
    assert g.boundary == "periodic" and "periodic" in repr(g)
    reach = g.grid_reach()
    assert reach["on_grid"] == g.sample_count and reach["cut_at_face"] == 0
    s = complex_samples(rng, g.sample_count)
    # Whole extents (2s = 1) apart: the same grid positions plus whole
    # periods, exact for these coordinates as rounded to multiples of 2^-20.
    k = np.round(c["coords"] * 2**20) / 2**20
    a = quiet_gridder(**dict(c, coords=k), boundary="periodic")
    b = quiet_gridder(**dict(c, coords=k + [1.0, -3.0, 64.0]), boundary="periodic")
    assert same_bits(a.spread(s), b.spread(s))
    g2 = pickle.loads(pickle.dumps(g))
    assert g2.boundary == "periodic"
    assert same_bits(g2.spread(s), g.spread(s))


@pytest.mark.parametrize("dtype", [np.complex128, np.complex64])
@pytest.mark.parametrize("boundary", ["cut", "periodic"])
def test_new_coordinates_give_the_plan_a_fresh_one_would_be(rng, dtype, boundary):
    c = random_case(rng, shape=(12, 10, 9), m=3000)
    g = quiet_gridder(**c, boundary=boundary, dtype=dtype, threads=3)
    grid = complex_samples(rng, *c["grid_shape"])
    # More samples, then fewer, then none, then the first ones again.
    for m in (5000, 700, 0, 3000):
        k = c["coords"] if m == 3000 else random_case(rng, shape=(12, 10, 9), m=m)["coords"]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kbgrid.KbgridWarning)
            g.set_coords(k)
        fresh = quiet_gridder(**dict(c, coords=k), boundary=boundary, dtype=dtype, threads=3)
        s = complex_samples(rng, m)
        assert g.sample_count == m and g.grid_reach() == fresh.grid_reach()
        assert same_bits(g.coords, fresh.coords)
        assert same_bits(g.spread(s), fresh.spread(s))
        assert same_bits(g.interpolate(grid), fresh.interpolate(grid))
        assert g.spread(s).dtype == dtype


def test_refused_coordinates_leave_the_plan_as_it_was(rng):
    c = random_case(rng)
    g = quiet_gridder(**c)
    s = complex_samples(rng, g.sample_count)
    want = g.spread(s)
    for bad, error in [(np.zeros((4, 2)), ValueError), (np.zeros(12), ValueError),
                       (np.zeros((4, 3), complex), TypeError)]:
        with pytest.raises(error):
            g.set_coords(bad)
        assert g.sample_count == c["coords"].shape[0]
        assert same_bits(g.spread(s), want)


def test_new_coordinates_wait_for_calls_of_other_threads(rng):
    c = random_case(rng, shape=(32, 32, 32), m=100000)
    other = random_case(rng, shape=(32, 32, 32), m=100000)["coords"]
    g = quiet_gridder(**c)
    s = complex_samples(rng, 100000)
    wants = [g.spread(s), quiet_gridder(**dict(c, coords=other)).spread(s)]
    got, errors = [], []

    def work():
        try:
            for _ in range(20):
                got.append(g.spread(s))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    t = threading.Thread(target=work)
    t.start()
    for k in [other, c["coords"]] * 5:
        g.set_coords(k)
    t.join()
    assert not errors
    assert all(same_bits(a, wants[0]) or same_bits(a, wants[1]) for a in got)


def test_empty_trajectory_is_a_valid_plan():
    g = kbgrid.Gridder(4, 1.0, np.zeros((0, 3)), 4.0, 8.0)
    assert g.sample_count == 0
    out = g.spread(np.zeros(0))
    assert out.shape == (4, 4, 4) and not out.any()
    assert g.interpolate(np.ones((4, 4, 4))).shape == (0,)


def test_calls_release_the_gil(rng):
    c = random_case(rng, shape=(64, 64, 64), extent=(1.0, 1.0, 1.0), m=400000, width=6.0)
    g = quiet_gridder(**c)
    s = complex_samples(rng, 400000)
    grid = g.spread(s)
    calls = [(g.spread, s), (g.interpolate, grid),
             (lambda v: kbgrid.deapodize(v, 6.0, 13.0), grid),
             (lambda k: kbgrid.Gridder(64, 1.0, k, 6.0, 13.0), g.coords)]
    for call, arg in calls:
        assert runs_beside_another_thread(call, arg)


def test_threads_gridding_at_once_give_the_sequential_bits(rng):
    c = random_case(rng, shape=(20, 20, 20), m=20000)
    g = quiet_gridder(**c)
    inputs = [complex_samples(rng, 20000) for _ in range(4)]
    want = [g.spread(s) for s in inputs]
    got = [None] * 4

    def work(i):
        got[i] = g.spread(inputs[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same_bits(a, b) for a, b in zip(got, want))


def test_usage_warnings_carry_the_plugins_texts(rng):
    far = np.full((5, 3), 100.0)
    with pytest.warns(kbgrid.NoSampleOnGridWarning) as rec:
        g = kbgrid.Gridder(8, 1.0, far, 4.0, 8.0)
        out = g.spread(np.ones(5))
    assert not out.any()
    assert str(rec[0].message) == (
        "none of the 5 samples reaches a cell of the 8 x 8 x 8 grid, so the grid is all zero: "
        "the coordinates must be in the units of the extents and lie within -s .. +s")
    with pytest.warns(kbgrid.NoSampleOnGridWarning, match="so every sample is zero"):
        g.interpolate(np.ones((8, 8, 8)))

    # 2 of 100 samples near a face, one of them outside the grid entirely.
    coords = np.zeros((100, 3))
    coords[0] = [0.95, 0, 0]
    coords[1] = [0, -1.9, 0]
    g = kbgrid.Gridder(16, 1.0, coords, 4.0, 8.0)
    with pytest.warns(kbgrid.NearFaceWarning) as rec:
        g.spread(np.ones(100))
    assert str(rec[0].message) == (
        "2 of 100 samples (2%) lie within W/2 = 2 cells of a face of the 16 x 16 x 16 grid or "
        "beyond it and lose kernel weight there (1 of them reach no cell at all); kb_grid "
        "chooses a grid size and extent that keep every sample inside the face margin")
    assert g.grid_reach() == {"on_grid": 99, "cut_at_face": 2, "cut_off_entirely": 1,
                              "non_finite": 0}
    # Once per plan and call, and never for 1 % or less.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        g.spread(np.ones(100))
        one_in_100 = coords.copy()
        one_in_100[1] = 0.0
        kbgrid.Gridder(16, 1.0, one_in_100, 4.0, 8.0).spread(np.ones(100))


def test_non_finite_values_and_coordinates_are_warned_about(rng):
    coords = np.zeros((50, 3))
    coords[3] = [np.nan, 0, 0]
    coords[7] = [0, 0, -np.inf]
    g = kbgrid.Gridder(8, 1.0, coords, 4.0, 8.0)
    assert g.grid_reach() == {"on_grid": 48, "cut_at_face": 0, "cut_off_entirely": 0,
                              "non_finite": 2}
    s = np.ones((2, 50), complex)
    s[1, 4] = complex(0, np.nan)
    with warnings.catch_warnings(record=True) as rec:
        warnings.simplefilter("always")
        grid = g.spread(s)
    assert [(w.category, str(w.message)) for w in rec] == [
        (kbgrid.NonFiniteValuesWarning,
         "1 of the 100 samples is NaN or Inf: every cell they reach is NaN or Inf, and so is all "
         "of the image after the Fourier transform; leave them out (isfinite) or set them to zero"),
        (kbgrid.NonFiniteCoordinatesWarning,
         "2 of the 50 samples have a NaN or Inf coordinate: they lie at no position and reach no "
         "cell, so they are left out of the grid")]
    # Samples at no position are left out: the grid is the one without them.
    kept = np.ones(50, bool)
    kept[[3, 7]] = False
    alone = kbgrid.Gridder(8, 1.0, coords[kept], 4.0, 8.0)
    assert same_bits(grid[0], alone.spread(s[0, kept]))
    vol = np.ones((8, 8, 8))
    vol[0, 0, 0] = vol[4, 4, 4] = np.inf
    with warnings.catch_warnings(record=True) as rec:
        warnings.simplefilter("always")
        out = g.interpolate(vol)
    assert [str(w.message) for w in rec] == [
        "2 of the 512 elements of the volume are NaN or Inf: every sample that reaches one of "
        "them is NaN or Inf",
        "2 of the 50 samples have a NaN or Inf coordinate: they lie at no position and reach no "
        "cell, so their values are zero"]
    assert out[3] == 0 and out[7] == 0 and np.isinf(out[0])
    # The values' warning on every call, the plan's once.
    with warnings.catch_warnings(record=True) as rec:
        warnings.simplefilter("always")
        g.spread(s)
    assert [w.category for w in rec] == [kbgrid.NonFiniteValuesWarning]


def test_reach_counts_agree_with_the_plan(rng):
    for width in [1.0, 2.5, 4.0, 7.0]:
        c = random_case(rng, m=3000, width=width, spill=1.6)
        g = quiet_gridder(**c)
        assert g.grid_reach()["on_grid"] == g.samples_reaching_grid
        # Cut samples are exactly those whose weight on the grid is below
        # their weight on a grid grown by the kernel width on every side.
        s = np.ones(1)
        cut = 0
        for k in c["coords"][:200]:
            small = quiet_gridder(**dict(c, coords=k[None]))
            pad = max(c["grid_shape"]) + int(np.ceil(c["width"]))
            grown = tuple(n + 2 * pad for n in c["grid_shape"])
            ext = tuple(e * q / n for e, q, n in zip(c["extent"], grown, c["grid_shape"]))
            big = quiet_gridder(**dict(c, grid_shape=grown, extent=ext, coords=k[None]))
            cut += np.count_nonzero(big.spread(s)) != np.count_nonzero(small.spread(s))
        head = quiet_gridder(**dict(c, coords=c["coords"][:200]))
        assert head.grid_reach()["cut_at_face"] == cut


def test_thread_count_follows_the_environment(monkeypatch):
    from kbgrid import _arrays

    cpus = len(__import__("os").sched_getaffinity(0))
    cases = [({"KBGRID_NUM_THREADS": "1", "OMP_NUM_THREADS": "2"}, 0, 1),
             ({"KBGRID_NUM_THREADS": "x", "OMP_NUM_THREADS": "1,4"}, 0, 1),
             ({"KBGRID_NUM_THREADS": "0"}, 0, cpus),
             ({}, 0, cpus),
             ({"KBGRID_NUM_THREADS": "100000"}, 0, cpus),
             ({"KBGRID_NUM_THREADS": "1"}, 2, min(2, cpus)),
             ({}, 100000, cpus)]
    for env, asked, want in cases:
        for name in ("KBGRID_NUM_THREADS", "OMP_NUM_THREADS"):
            monkeypatch.delenv(name, raising=False)
        for name, value in env.items():
            monkeypatch.setenv(name, value)
        assert _arrays.thread_count(asked) == want, (env, asked)


# Single precision plans ---------------------------------------------------

def test_precision_follows_the_coordinates_unless_asked(rng):
    c = random_case(rng)
    k = c["coords"]
    for coords, dtype, want in [(k, None, np.complex128), (k.astype(np.float32), None, np.complex64),
                                (k, np.complex64, np.complex64), (k.astype(np.float32), "complex128", np.complex128),
                                (k.tolist(), None, np.complex128)]:
        g = quiet_gridder(**dict(c, coords=coords, dtype=dtype))
        assert g.dtype == want
        assert g.coords.dtype == (np.float32 if want == np.complex64 else np.float64)
        assert g.spread(complex_samples(rng, k.shape[0])).dtype == want
        assert g.interpolate(np.ones(c["grid_shape"])).dtype == want
        back = pickle.loads(pickle.dumps(g))
        assert back.dtype == want and same_bits(back.coords, g.coords)
    for bad in [np.float32, np.complex256 if hasattr(np, "complex256") else np.int32, "float", object]:
        with pytest.raises(TypeError, match="complex64 or numpy.complex128"):
            kbgrid.Gridder(c["grid_shape"], c["extent"], k, c["width"], c["beta"], dtype=bad)


def test_single_precision_agrees_with_double_within_float_rounding(rng):
    c = random_case(rng, shape=(20, 18, 16), m=3000)
    k32 = c["coords"].astype(np.float32)
    f = quiet_gridder(**dict(c, coords=k32))
    d = quiet_gridder(**dict(c, coords=k32.astype(np.float64)))
    assert f.grid_reach() == d.grid_reach()
    s = complex_samples(rng, k32.shape[0]).astype(np.complex64)
    grid = complex_samples(rng, *c["grid_shape"]).astype(np.complex64)

    def relative(a, b):
        return np.linalg.norm(a - b) / np.linalg.norm(b)

    for normalise in (False, True):
        assert relative(f.spread(s, normalise), d.spread(s, normalise)) < 1e-6
    assert relative(f.interpolate(grid), d.interpolate(grid)) < 1e-6


def test_single_precision_layouts_batches_and_threads_give_the_same_bits(rng):
    c = random_case(rng, m=400)
    c["coords"] = c["coords"].astype(np.float32)
    g = quiet_gridder(**c)
    m = c["coords"].shape[0]
    s = complex_samples(rng, m).astype(np.complex64)
    want = g.spread(s)
    assert want.dtype == np.complex64 and want.flags.f_contiguous
    # Other precisions and layouts are converted to complex64 first.
    for variant in [s.astype(np.complex128), s[::-1][::-1], list(s),
                    s.astype(np.dtype(np.complex64).newbyteorder())]:
        assert same_bits(g.spread(variant), want)
    r = rng.standard_normal(m).astype(np.float32)
    assert same_bits(g.spread(r), g.spread(r + np.complex64(0)))
    assert same_bits(g.spread(r.astype(np.float64)), g.spread(r))
    stack = complex_samples(rng, 3, m).astype(np.complex64)
    batch = g.spread(stack, normalise=True)
    for coil in range(3):
        assert same_bits(batch[coil], g.spread(stack[coil], normalise=True))
    grids = complex_samples(rng, 3, *c["grid_shape"]).astype(np.complex64)
    back = g.interpolate(grids)
    for coil in range(3):
        assert same_bits(back[coil], g.interpolate(grids[coil]))
        assert same_bits(back[coil], g.interpolate(grids[coil].astype(np.complex128)))
    for threads in (1, 2, 3):
        t = quiet_gridder(**dict(c, threads=threads))
        assert same_bits(t.spread(s), want) and same_bits(t.interpolate(grids), back)
    # Outputs of the plan's dtype are written; others refused.
    out = np.empty(c["grid_shape"], np.complex64, order="F")
    assert g.spread(s, out=out) is out and same_bits(out, want)
    with pytest.raises(ValueError, match="complex64"):
        g.spread(s, out=np.empty(c["grid_shape"], np.complex128, order="F"))
    with pytest.raises(ValueError, match="complex64"):
        g.interpolate(grids[0], out=np.empty(m, np.complex128))


def test_single_precision_periodic_plans_agree_with_double(rng):
    c = random_case(rng, shape=(6, 5, 4), m=500, width=6.0, beta=13.0, spill=3.0)
    k32 = c["coords"].astype(np.float32)
    f = quiet_gridder(**dict(c, coords=k32, boundary="periodic"))
    d = quiet_gridder(**dict(c, coords=k32, boundary="periodic", dtype=np.complex128))
    assert f.dtype == np.complex64 and f.boundary == "periodic"
    s = complex_samples(rng, k32.shape[0]).astype(np.complex64)
    got, want = f.spread(s), d.spread(s)
    assert np.linalg.norm(got - want) / np.linalg.norm(want) < 1e-6
    back = pickle.loads(pickle.dumps(f))
    assert back.boundary == "periodic" and back.dtype == np.complex64 and same_bits(back.spread(s), got)


def test_single_precision_warns_about_non_finite_values(rng):
    c = random_case(rng)
    g = quiet_gridder(**dict(c, dtype=np.complex64))
    s = complex_samples(rng, c["coords"].shape[0]).astype(np.complex64)
    s[3] = np.complex64(complex(np.inf, 0))
    s[5] = np.complex64(complex(0, np.nan))
    with pytest.warns(kbgrid.NonFiniteValuesWarning, match="2"):
        g.spread(s)
