import numpy as np
import pytest

import kbgrid

K = np.array([[0.1, -0.2, 0.3], [0.0, 0.4, -0.1], [-0.3, 0.2, 0.2], [0.2, 0.2, 0.2]])
GOOD = dict(grid_shape=8, extent=1.0, coords=K, width=4.0, beta=8.0)


def make(**change):
    return kbgrid.Gridder(**dict(GOOD, **change))


@pytest.mark.parametrize("change, error, words", [
    (dict(coords=K.T.copy()), ValueError, r"\(M, 3\)"),
    (dict(coords=np.zeros((4, 2))), ValueError, r"\(M, 3\)"),
    (dict(coords=np.zeros(12)), ValueError, r"\(M, 3\)"),
    (dict(coords=np.zeros((2, 4, 3))), ValueError, r"\(M, 3\)"),
    (dict(coords=K + 0j), TypeError, "real"),
    (dict(coords=K.astype(object)), TypeError, "coords"),
    (dict(coords=[["a", "b", "c"]]), TypeError, "coords"),
    (dict(extent=0.0), ValueError, "extent"),
    (dict(extent=-1.0), ValueError, "extent"),
    (dict(extent=np.nan), ValueError, "extent"),
    (dict(extent=(1.0, np.inf, 1.0)), ValueError, "extent"),
    (dict(extent=(1.0, 2.0)), ValueError, "extent"),
    (dict(extent=1j), TypeError, "extent"),
    (dict(grid_shape=0), ValueError, "grid_shape"),
    (dict(grid_shape=(8, -1, 8)), ValueError, "grid_shape"),
    (dict(grid_shape=2.5), ValueError, "grid_shape"),
    (dict(grid_shape=np.nan), ValueError, "grid_shape"),
    (dict(grid_shape=2**31), ValueError, "2\\^31"),
    (dict(grid_shape=(2**21, 2**21, 2**22)), ValueError, "2\\^59"),
    (dict(grid_shape="8"), TypeError, "grid_shape"),
    (dict(width=0.0), ValueError, "width"),
    (dict(width=-4.0), ValueError, "width"),
    (dict(width=np.nan), ValueError, "width"),
    (dict(width=np.inf), ValueError, "width"),
    (dict(width=4 + 1j), TypeError, "width"),
    (dict(beta=np.nan), ValueError, "beta"),
    (dict(beta="8"), TypeError, "beta"),
    (dict(boundary="wrap"), ValueError, "boundary"),
    (dict(boundary=None), ValueError, "boundary"),
    (dict(boundary="periodic", width=5000.0), ValueError, "4096"),
    (dict(threads=-1), ValueError, "threads"),
])
def test_bad_plans_are_refused(change, error, words):
    inputs = {k: (v.copy() if isinstance(v, np.ndarray) else v) for k, v in change.items()}
    with pytest.raises(error, match=words):
        make(**change)
    for k, v in change.items():  # inputs untouched
        if isinstance(v, np.ndarray) and v.dtype != object:
            np.testing.assert_array_equal(v, inputs[k])


def test_bad_calls_are_refused_and_inputs_untouched():
    g = make()
    cases = [
        (g.spread, np.ones(3), ValueError, r"\(4,\) or \(C, 4\)"),
        (g.spread, np.ones((2, 5)), ValueError, r"\(4,\) or \(C, 4\)"),
        (g.spread, np.ones((1, 2, 4)), ValueError, r"\(4,\) or \(C, 4\)"),
        (g.spread, np.array(["a"] * 4), TypeError, "samples"),
        (g.spread, np.ones(4, dtype=object), TypeError, "samples"),
        (g.interpolate, np.ones((8, 8, 7)), ValueError, r"\(8, 8, 8\)"),
        (g.interpolate, np.ones(512), ValueError, r"\(8, 8, 8\)"),
        (g.interpolate, np.ones((2, 8, 8, 8, 1)), ValueError, r"\(8, 8, 8\)"),
        (g.interpolate, np.ones((8, 8, 8), dtype=object), TypeError, "grid"),
    ]
    for call, arg, error, words in cases:
        before = arg.copy()
        with pytest.raises(error, match=words):
            call(arg)
        assert np.array_equal(arg, before)
    # Good calls leave their inputs alone too, NaNs included.
    s = np.array([1.0, np.nan, 2.0 + 1j, -0.0])
    before = s.copy()
    out = g.spread(s)
    assert np.isnan(out).any()
    assert np.array_equal(s, before, equal_nan=True)
    grid = np.ones((8, 8, 8), complex)
    g.interpolate(grid)
    assert (grid == 1).all()


def test_non_finite_coordinates_reach_nothing():
    k = K.copy()
    k[1] = [np.nan, 0.0, 0.0]
    k[2] = [0.0, np.inf, 0.0]
    g = make(coords=k)
    assert g.samples_reaching_grid == 2 and g.grid_reach()["on_grid"] == 2
    s = np.array([0.0, 5.0, 7.0, 0.0])
    assert not g.spread(s).any()
    out = g.interpolate(np.ones((8, 8, 8)))
    assert out[1] == 0 and out[2] == 0 and out[0] != 0


def test_core_memory_errors_are_memory_errors():
    # 2^58 cells pass the core's limits; no machine holds such a grid.
    with pytest.raises(MemoryError, match="not enough memory"):
        g = kbgrid.Gridder((2**20, 2**19, 2**19), 1.0, np.zeros((0, 3)), 4.0, 8.0)
        g.spread(np.zeros(0))


def test_deapodize_and_parameter_helpers_refuse_bad_input():
    with pytest.raises(ValueError, match="shape"):
        kbgrid.deapodize(np.ones((4, 4)), 4.0, 8.0)
    with pytest.raises(TypeError, match="width"):
        kbgrid.deapodize(np.ones((4, 4, 4)), 1j, 8.0)
    with pytest.raises(TypeError):
        kbgrid.deapodize(np.ones((4, 4, 4), dtype=object), 4.0, 8.0)
    for w, a, error in [(4, -1, ValueError), (4, 0.5, ValueError), (1, 1, ValueError),
                        (np.nan, 2, ValueError), (4, np.inf, ValueError), (4 + 0j, 2, TypeError),
                        ("4", 2, TypeError)]:
        with pytest.raises(error):
            kbgrid.kb_beta(w, a)
