"""kbgrid.Nufft in single precision: dtype=np.complex64, or float32 coordinates."""
import pickle

import numpy as np
import pytest

import kbgrid
from conftest import direct_matrix, same_bits


def rel(a, b):
    return np.linalg.norm(np.ravel(a) - np.ravel(b)) / np.linalg.norm(np.ravel(b))


def csamples(rng, *shape):
    return rng.standard_normal(shape) + 1j * rng.standard_normal(shape)


def trajectory(rng, shape, m, spill=0.5):
    return rng.uniform(-0.5 - spill, 0.5 + spill, (m, 3)) * np.array(shape)


@pytest.mark.parametrize("shape", [(6, 5, 7), (8, 8, 4)])
@pytest.mark.parametrize("tol", [1e-2, 1e-3, 1e-4, 1e-5])
def test_a_float_plan_meets_its_tolerance_against_the_direct_sum(rng, shape, tol):
    coords = trajectory(rng, shape, 70).astype(np.float32)
    e = direct_matrix(shape, coords.astype(np.float64), +1)
    plan = kbgrid.Nufft(shape, coords, tol=tol)
    assert plan.dtype == np.complex64 and plan.coords.dtype == np.float32
    c = csamples(rng, 70).astype(np.complex64)
    f = plan.adjoint(c)
    assert f.shape == shape and f.dtype == np.complex64
    assert rel(f.ravel(order="F"), e @ c.astype(np.complex128)) <= tol
    img = csamples(rng, *shape).astype(np.complex64)
    s = plan.forward(img)
    assert s.dtype == np.complex64
    assert rel(s, e.conj().T @ img.ravel(order="F").astype(np.complex128)) <= tol


def test_the_dtype_follows_the_coordinates_unless_asked(rng):
    shape = (6, 6, 5)
    k = trajectory(rng, shape, 50)
    assert kbgrid.Nufft(shape, k).dtype == np.complex128
    assert kbgrid.Nufft(shape, k.astype(np.float32)).dtype == np.complex64
    assert kbgrid.Nufft(shape, k.astype(np.float32)).tol == 1e-5  # the float default
    p = kbgrid.Nufft(shape, k, tol=1e-3, dtype=np.complex64)
    assert p.dtype == np.complex64 and p.coords.dtype == np.float32
    q = kbgrid.Nufft(shape, k.astype(np.float32), tol=1e-3, dtype=np.complex128)
    assert q.dtype == np.complex128 and q.coords.dtype == np.float64
    # Data of the other precision, or real, is converted; outputs stay the plan's.
    c = csamples(rng, 50)
    assert same_bits(p.adjoint(c), p.adjoint(c.astype(np.complex64)))
    assert p.adjoint(c.real).dtype == np.complex64
    assert q.adjoint(c.astype(np.complex64)).dtype == np.complex128
    img = csamples(rng, *shape)
    assert same_bits(p.forward(img), p.forward(img.astype(np.complex64)))
    assert p.normal(img).dtype == np.complex64
    assert p.normal_operator(np.ones(50))(img).dtype == np.complex64
    assert "complex64" in repr(p)


def test_float_results_agree_with_double_and_the_adjoint_identity_holds(rng):
    shape = (9, 6, 5)
    k = trajectory(rng, shape, 400).astype(np.float32)
    p = kbgrid.Nufft(shape, k, tol=1e-4)
    d = kbgrid.Nufft(shape, k, tol=1e-4, dtype=np.complex128)
    x = csamples(rng, *shape).astype(np.complex64)
    y = csamples(rng, 400).astype(np.complex64)
    assert rel(p.forward(x), d.forward(x)) <= 2e-6
    assert rel(p.adjoint(y), d.adjoint(y)) <= 2e-6
    lhs = np.vdot(p.forward(x).astype(np.complex128), y)
    rhs = np.vdot(x.astype(np.complex128), p.adjoint(y))
    assert abs(lhs - rhs) <= 1e-5 * abs(lhs)


def test_float_normal_batches_threads_and_pickles(rng):
    shape = (8, 7, 6)
    k = trajectory(rng, shape, 300).astype(np.float32)
    w = rng.uniform(0.1, 2.0, 300)
    plans = [kbgrid.Nufft(shape, k, tol=1e-4, weights=w, threads=t) for t in (1, 2, 3)]
    assert plans[0].weights.dtype == np.float32
    x = csamples(rng, 2, *shape)
    c = csamples(rng, 2, 300)
    ref = plans[0]
    wf = ref.weights
    assert rel(ref.normal(x[0]), ref.adjoint(wf * ref.forward(x[0]))) <= 1e-4
    for p in plans:
        assert same_bits(p.adjoint(c), ref.adjoint(c))
        assert same_bits(p.forward(x), ref.forward(x))
        assert same_bits(p.normal(x), ref.normal(x))
    assert same_bits(ref.adjoint(c)[1], ref.adjoint(c[1]))
    assert same_bits(ref.normal(x)[1], ref.normal(x[1]))
    back = pickle.loads(pickle.dumps(ref))
    assert back.dtype == np.complex64 and same_bits(back.adjoint(c), ref.adjoint(c))


def test_cg_keeps_the_plans_precision(rng):
    shape = (6, 6, 6)
    k = trajectory(rng, shape, 600, spill=0.0)
    truth = csamples(rng, *shape)
    for dtype in (np.complex64, np.complex128):
        plan = kbgrid.Nufft(shape, k, tol=1e-4, dtype=dtype)
        data = plan.forward(truth)
        img, res, _ = kbgrid.cg(plan, data, iterations=15, return_residuals=True)
        assert img.dtype == dtype
        assert rel(img, truth) <= 1e-2
        maps = np.ones((2,) + shape)
        assert kbgrid.cg(plan, np.stack([data, data]), maps=maps, iterations=2).dtype == dtype


@pytest.mark.parametrize("change, error, words", [
    (dict(tol=1e-6), ValueError, "1e-05 .. 0.01 for a complex64"),
    (dict(tol=9e-6), ValueError, "tol"),
    (dict(dtype=np.float32), TypeError, "dtype"),
    (dict(dtype="complex256"), TypeError, "dtype"),
    (dict(coords=np.array([[1e39, 0.0, 0.0]])), ValueError, "float32"),
])
def test_bad_float_plans_are_refused(change, error, words):
    args = dict(dict(image_shape=(6, 6, 6), coords=np.zeros((1, 3)), dtype=np.complex64), **change)
    with pytest.raises(error, match=words):
        kbgrid.Nufft(**args)


def test_outputs_must_be_of_the_plans_dtype(rng):
    shape = (4, 5, 6)
    p = kbgrid.Nufft(shape, trajectory(rng, shape, 3).astype(np.float32), tol=1e-3)
    with pytest.raises(ValueError, match="complex64"):
        p.adjoint(np.ones(3), out=np.empty(shape, np.complex128, order="F"))
    with pytest.raises(ValueError, match="complex64"):
        p.forward(np.ones(shape), out=np.empty(3, np.complex128))
    out = np.empty(shape, np.complex64, order="F")
    assert p.adjoint(np.ones(3), out=out) is out


def test_dask_problems_take_the_dtype_of_their_coordinates(rng):
    import kbgrid.dask
    shape = (6, 5, 4)
    k = trajectory(rng, shape, 40).astype(np.float32)
    d = csamples(rng, 40)
    got = kbgrid.dask.reconstruct_one(k, d, shape)
    assert got.dtype == np.complex64
    assert same_bits(got, kbgrid.Nufft(shape, k, threads=1).adjoint(d))
    assert kbgrid.dask.reconstruct_one(k, d, shape, dtype=np.complex128).dtype == np.complex128
