import pickle
import threading

import numpy as np
import pytest

import kbgrid
from conftest import direct_matrix, runs_beside_another_thread, same_bits


def rel(a, b):
    return np.linalg.norm(np.ravel(a) - np.ravel(b)) / np.linalg.norm(np.ravel(b))


def csamples(rng, *shape):
    return rng.standard_normal(shape) + 1j * rng.standard_normal(shape)


def trajectory(rng, shape, m, spill=0.5):
    """Positions over the Nyquist range and up to `spill` of n beyond it."""
    return rng.uniform(-0.5 - spill, 0.5 + spill, (m, 3)) * np.array(shape)


@pytest.mark.parametrize("shape", [(6, 5, 7), (8, 8, 4), (1, 9, 6)])
@pytest.mark.parametrize("tol", [1e-2, 1e-4, 1e-7, 1e-12])
@pytest.mark.parametrize("sign", [+1, -1])
def test_meets_its_tolerance_against_the_direct_sum(rng, shape, tol, sign):
    coords = trajectory(rng, shape, 70)
    coords[0] = [0, 0, 0]
    coords[1] = np.array(shape) / 2  # the Nyquist corner
    e = direct_matrix(shape, coords, sign)
    plan = kbgrid.Nufft(shape, coords, tol=tol, sign=sign)
    c = csamples(rng, 70)
    f = plan.adjoint(c)
    assert f.shape == shape and f.dtype == np.complex128
    assert rel(f.ravel(order="F"), e @ c) <= tol
    img = csamples(rng, *shape)
    assert rel(plan.forward(img), e.conj().T @ img.ravel(order="F")) <= tol
    assert plan.forward(img.real).dtype == np.complex128  # real images accepted


def test_positions_wrap_by_the_image_size(rng):
    shape = (6, 7, 5)
    coords = trajectory(rng, shape, 40, spill=0.0)
    moved = coords + np.array(shape) * rng.integers(-3, 4, (40, 3))
    c = csamples(rng, 40)
    a = kbgrid.Nufft(shape, coords, tol=1e-10).adjoint(c)
    b = kbgrid.Nufft(shape, moved, tol=1e-10).adjoint(c)
    assert rel(b, a) <= 1e-9


def test_forward_is_the_adjoint_of_adjoint(rng):
    shape = (9, 6, 5)
    plan = kbgrid.Nufft(shape, trajectory(rng, shape, 200), tol=1e-3)
    x, y = csamples(rng, *shape), csamples(rng, 200)
    lhs = np.vdot(plan.forward(x), y)
    rhs = np.vdot(x, plan.adjoint(y))
    assert abs(lhs - rhs) <= 1e-12 * abs(lhs)


@pytest.mark.parametrize("tol", [1e-3, 1e-8])
def test_normal_agrees_with_adjoint_of_weighted_forward(rng, tol):
    shape = (8, 7, 6)
    coords = trajectory(rng, shape, 300)
    w = rng.uniform(0.1, 2.0, 300)
    x = csamples(rng, *shape)
    plan = kbgrid.Nufft(shape, coords, tol=tol, weights=w)
    assert rel(plan.normal(x), plan.adjoint(w * plan.forward(x))) <= tol
    plain = kbgrid.Nufft(shape, coords, tol=tol)
    assert rel(plain.normal(x), plain.adjoint(plain.forward(x))) <= tol
    # Another set of weights on the same plan.
    assert rel(plain.normal_operator(w)(x), plan.normal(x)) <= tol


def test_batches_are_the_single_calls(rng):
    shape = (7, 6, 5)
    plan = kbgrid.Nufft(shape, trajectory(rng, shape, 120), tol=1e-6,
                        weights=rng.uniform(0, 1, 120))
    c = csamples(rng, 3, 120)
    images = plan.adjoint(c)
    assert images.shape == (3,) + shape
    x = csamples(rng, 3, *shape)
    samples, normal = plan.forward(x), plan.normal(x)
    for i in range(3):
        assert same_bits(images[i], plan.adjoint(c[i]))
        assert same_bits(samples[i], plan.forward(x[i]))
        assert same_bits(normal[i], plan.normal(x[i]))


def test_thread_counts_and_layouts_give_the_same_bits(rng):
    shape = (10, 9, 8)
    coords = trajectory(rng, shape, 3000)
    c = csamples(rng, 2, 3000)
    x = csamples(rng, *shape)
    results = []
    for threads in [1, 2, 3, 16]:
        plan = kbgrid.Nufft(shape, coords, tol=1e-6, threads=threads)
        results.append((plan.adjoint(c), plan.forward(x), plan.normal(x)))
    for got in results[1:]:
        assert all(same_bits(a, b) for a, b in zip(got, results[0]))
    plan = kbgrid.Nufft(shape, coords, tol=1e-6, threads=2)
    # Strided, C-ordered, complex64 and Fortran-ordered coordinates.
    assert same_bits(plan.forward(np.ascontiguousarray(x)), results[0][1])
    wide = np.zeros((2, 6000), np.complex128)
    wide[:, ::2] = c
    assert same_bits(plan.adjoint(wide[:, ::2]), results[0][0])
    assert same_bits(plan.adjoint(c.astype(np.complex64)),
                     plan.adjoint(c.astype(np.complex64).astype(np.complex128)))
    assert same_bits(kbgrid.Nufft(shape, np.asfortranarray(coords), threads=1).forward(x),
                     results[0][1])


def test_explicit_kernel_and_properties(rng):
    shape = (8, 8, 8)
    coords = trajectory(rng, shape, 50)
    plan = kbgrid.Nufft(shape, coords, width=6, oversampling=2.0)
    assert plan.width == 6 and plan.grid_shape == (16, 16, 16) and plan.beta > 0
    e = direct_matrix(shape, coords)
    c = csamples(rng, 50)
    assert rel(plan.adjoint(c).ravel(order="F"), e @ c) <= 1e-4
    assert plan.image_shape == shape and plan.sample_count == 50 and plan.sign == 1
    assert same_bits(plan.coords, coords) and not plan.coords.flags.writeable


def test_pickles_and_replans(rng):
    shape = (6, 6, 5)
    coords = trajectory(rng, shape, 60)
    w = rng.uniform(0, 1, 60)
    for plan in [kbgrid.Nufft(shape, coords, tol=1e-5, sign=-1, weights=w),
                 kbgrid.Nufft(shape, coords, width=5, beta=10.0, oversampling=1.5)]:
        again = pickle.loads(pickle.dumps(plan))
        assert (again.image_shape, again.tol, again.sign, again.width, again.beta) == \
            (plan.image_shape, plan.tol, plan.sign, plan.width, plan.beta)
        c, x = csamples(rng, 60), csamples(rng, *shape)
        assert same_bits(again.adjoint(c), plan.adjoint(c))
        assert same_bits(again.normal(x), plan.normal(x))


def test_empty_trajectory_gives_zeros():
    plan = kbgrid.Nufft(4, np.zeros((0, 3)))
    assert not plan.adjoint(np.zeros(0)).any()
    assert plan.forward(np.ones((4, 4, 4))).shape == (0,)


K = np.array([[0.5, -1.0, 2.0], [3.0, 0.0, -2.5], [-1.0, 1.0, 1.0]])


@pytest.mark.parametrize("change, error, words", [
    (dict(tol=1e-1), ValueError, "tol"),
    (dict(tol=1e-13), ValueError, "tol"),
    (dict(tol=np.nan), ValueError, "tol"),
    (dict(tol="1e-6"), TypeError, "tol"),
    (dict(coords=np.zeros((4, 2))), ValueError, r"\(M, 3\)"),
    (dict(coords=np.zeros((3, 4))), ValueError, r"\(M, 3\)"),
    (dict(coords=K + 1j), TypeError, "real"),
    (dict(coords=np.where(K > 2, np.nan, K)), ValueError, "NaN"),
    (dict(coords=np.where(K > 2, np.inf, K)), ValueError, "NaN or Inf"),
    (dict(sign=0), ValueError, "sign"),
    (dict(sign=True), ValueError, "sign"),
    (dict(image_shape=0), ValueError, "image_shape"),
    (dict(image_shape=(2**21, 1, 1)), ValueError, "Nufft: image too large"),
    (dict(width=1), ValueError, "Nufft: width"),
    (dict(width=4.5), ValueError, "width"),
    (dict(width=6, oversampling=5.0), ValueError, "Nufft: oversampling"),
    (dict(width=6, beta=-1.0), ValueError, "Nufft: beta"),
    (dict(weights=np.ones(2)), ValueError, r"\(3,\)"),
    (dict(weights=np.array([1.0, np.nan, 1.0])), ValueError, "weights"),
    (dict(weights=np.ones(3) + 1j), TypeError, "weights"),
    (dict(threads=-1), ValueError, "threads"),
])
def test_bad_plans_are_refused(change, error, words):
    args = dict(dict(image_shape=(6, 6, 6), coords=K), **change)
    kept = {k: v.copy() for k, v in args.items() if isinstance(v, np.ndarray)}
    with pytest.raises(error, match=words):
        kbgrid.Nufft(**args)
    for k, v in kept.items():
        np.testing.assert_array_equal(args[k], v)


def test_bad_calls_are_refused_and_inputs_untouched():
    plan = kbgrid.Nufft((4, 5, 6), K)
    img = np.ones((4, 5, 6), complex)
    cases = [
        (plan.adjoint, np.ones(4), ValueError, r"\(3,\) or \(C, 3\)"),
        (plan.adjoint, np.ones((2, 2, 3)), ValueError, r"\(3,\) or \(C, 3\)"),
        (plan.adjoint, np.array(["a"] * 3), TypeError, "samples"),
        (plan.forward, np.ones((6, 5, 4)), ValueError, r"\(4, 5, 6\)"),
        (plan.normal, np.ones((4, 5)), ValueError, r"\(4, 5, 6\)"),
        (lambda x: plan.adjoint(x, out=np.empty((4, 5, 6), complex)), np.ones(3), ValueError,
         "x fastest"),
        (lambda x: plan.forward(x, out=np.empty(3, np.complex64)), img, ValueError, "out"),
    ]
    for call, arg, error, words in cases:
        before = arg.copy()
        with pytest.raises(error, match=words):
            call(arg)
        assert same_bits(arg, before)
    out = np.empty((4, 5, 6), complex, order="F")
    assert plan.adjoint(np.ones(3), out=out) is out
    with pytest.raises(ValueError, match="overlap"):
        plan.normal(out, out=out)


def test_calls_release_the_gil(rng):
    shape = (40, 40, 40)
    plan = kbgrid.Nufft(shape, trajectory(rng, shape, 200000), tol=1e-8, threads=1)
    c = csamples(rng, 200000)
    x = plan.adjoint(c)
    calls = [(plan.adjoint, c), (plan.forward, x), (plan.normal, x),
             (lambda k: kbgrid.Nufft(shape, k, tol=1e-8, threads=1), plan.coords)]
    for call, arg in calls:
        assert runs_beside_another_thread(call, arg)


def test_threads_sharing_a_plan_give_the_sequential_bits(rng):
    shape = (12, 10, 8)
    coords = trajectory(rng, shape, 5000)
    inputs = [csamples(rng, *shape) for _ in range(4)]
    want = [kbgrid.Nufft(shape, coords).normal(x) for x in inputs]
    plan = kbgrid.Nufft(shape, coords)  # its normal operator made by whichever thread is first
    got = [None] * 4

    def work(i):
        got[i] = (plan.normal(inputs[i]), plan.forward(inputs[i]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same_bits(g[0], w) for g, w in zip(got, want))
    assert all(same_bits(g[1], plan.forward(x)) for g, x in zip(got, inputs))
