import numpy as np
import pytest

import kbgrid
from conftest import direct_matrix, import_example, same_bits


@pytest.fixture(scope="module")
def radial():
    ph = import_example("phantom")
    n = 16
    k, w = ph.radial_trajectory(round(4 * np.pi * (n / 2) ** 2), n / 2, 0.5)
    p = kbgrid.grid_parameters(n, k, 4.0, 2.0)
    g = kbgrid.Gridder(p.grid_shape, p.extent, k, 4.0, p.beta)
    return dict(n=n, k=k, w=w, p=p, g=g, ph=ph)


def direct_sum(k, d, x):
    """sum_j d_j exp(2 pi i k_j . x) at the voxels of the grid x (per axis)."""
    e = [np.exp(2j * np.pi * np.outer(x, k[:, a])) for a in range(3)]
    return np.einsum("im,jm,km,m->ijk", e[0], e[1], e[2], d, optimize=True)


def test_gridding_reconstruction_is_the_direct_fourier_sum(radial, rng):
    k, p, g = radial["k"], radial["p"], radial["g"]
    d = radial["w"] * (rng.standard_normal(k.shape[0]) + 1j * rng.standard_normal(k.shape[0]))
    img = kbgrid.gridding_reconstruction(g, d, radial["n"])
    want = direct_sum(k, d, p.positions(0))
    assert np.linalg.norm(img - want) / np.linalg.norm(want) < 2e-3
    # The chain spelled out, and batches of coils.
    vol = kbgrid.deapodize(kbgrid.centered_ifftn(g.spread(d)), 4.0, p.beta)
    assert same_bits(img, vol[p.crop] / kbgrid.rolloff_scale(p.grid_shape, 4.0, p.beta))
    two = kbgrid.gridding_reconstruction(g, np.stack([d, 2 * d]), radial["n"])
    assert two.shape == (2,) + p.image_shape and same_bits(two[0], img)


def test_centred_transforms_are_the_stated_sums(rng):
    for shape in [(4, 5, 3), (1, 2, 7)]:
        g = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
        want = g.astype(complex)
        for a, q in enumerate(shape):
            c = np.arange(q)
            phase = np.exp(2j * np.pi * np.outer(c - (q // 2 - 0.5), c - (q - 1) / 2) / q)
            want = np.moveaxis(np.tensordot(phase, np.moveaxis(want, a, 0), axes=(0, 0)), 0, a)
        np.testing.assert_allclose(kbgrid.centered_ifftn(g), want, atol=1e-12)
        np.testing.assert_allclose(kbgrid.centered_fftn(kbgrid.centered_ifftn(g)),
                                   np.prod(shape) * g, atol=1e-11)


def test_density_compensation_matches_the_analytic_weights(radial):
    w, dev = kbgrid.density_compensation(radial["g"], 10, return_deviation=True)
    assert w.shape == (radial["k"].shape[0],) and w.dtype == np.float64
    assert dev[-1] < dev[0] < 0.2
    r = np.linalg.norm(radial["k"], axis=1)
    mid = (r > 0.1 * radial["n"] / 2) & (r < 0.8 * radial["n"] / 2)
    ratio = w[mid].sum() / radial["w"][mid].sum()
    assert abs(ratio - 1) < 0.02
    assert kbgrid.density_compensation(radial["g"], 0).shape == w.shape
    with pytest.raises(ValueError):
        kbgrid.density_compensation(radial["g"], -1)


def test_cg_recovers_an_image_and_is_linear_in_the_data(radial, rng):
    n, g = radial["n"], radial["g"]
    op = kbgrid.GriddingOperator(g, n)
    # A smooth object: its spectrum lies within the sampled sphere.
    c = np.arange(n) - (n - 1) / 2
    X, Y, Z = np.meshgrid(c, c, c, indexing="ij")
    x_true = np.exp(-(X**2 + (Y - 1) ** 2 + Z**2) / 8) + 0j
    d = op.forward(x_true)
    img, res, dres = kbgrid.cg(g, d, n, iterations=30, return_residuals=True)
    assert np.all(np.diff(dres) <= 1e-12)
    assert np.linalg.norm(img - x_true) / np.linalg.norm(x_true) < 1e-3
    assert res[-1] < 1e-5
    # Tiny and huge data neither underflow nor overflow.
    for scale in [1e-300, 1e250]:
        scaled = kbgrid.cg(g, d * scale, n, iterations=5)
        want = kbgrid.cg(g, d, n, iterations=5) * scale
        # Relative to the image: data at 1e-300 hold subnormal samples.
        assert np.abs(scaled - want).max() <= 1e-8 * np.abs(want).max()
    zero, r0, _ = kbgrid.cg(g, np.zeros_like(d), n, return_residuals=True)
    assert not zero.any() and r0.size == 0
    with pytest.raises(ValueError, match="non-finite"):
        kbgrid.cg(g, np.where(np.arange(d.size) == 3, np.nan, d), n)
    with pytest.raises(ValueError, match="several coils need maps"):
        kbgrid.cg(g, np.stack([d, d]), n)


def test_sense_operator_is_adjoint_and_cg_uses_the_maps(radial, rng):
    n, g, m = radial["n"], radial["g"], radial["k"].shape[0]
    x = np.linspace(-1, 1, n)
    X, Y, Z = np.meshgrid(x, x, x, indexing="ij")
    maps = np.stack([np.exp(-((X - cx) ** 2 + (Y - cy) ** 2 + Z**2)) * np.exp(1j * (cx + cy) * X)
                     for cx, cy in [(-1, 0), (1, 0), (0, -1), (0, 1)]])
    op = kbgrid.GriddingOperator(g, n, maps)
    im = rng.standard_normal((n,) * 3) + 1j * rng.standard_normal((n,) * 3)
    y = rng.standard_normal((4, m)) + 1j * rng.standard_normal((4, m))
    lhs, rhs = np.vdot(op.forward(im), y), np.vdot(im, op.adjoint(y))
    assert abs(lhs - rhs) < 1e-10 * abs(lhs)
    x_true = np.zeros((n,) * 3, complex)
    x_true[3:13, 4:12, 5:11] = 1.0
    img = kbgrid.cg(g, op.forward(x_true), n, maps=maps, iterations=40)
    inner = (slice(5, 11), slice(6, 10), slice(7, 9))
    assert np.abs(img[inner] - x_true[inner]).max() < 0.05
    # One coil of unit sensitivity is the plain model.
    one = kbgrid.cg(g, op.forward(x_true)[:1] * 0 + kbgrid.GriddingOperator(g, n).forward(x_true),
                    n, maps=np.ones((1,) + (n,) * 3), iterations=4)
    plain = kbgrid.cg(g, kbgrid.GriddingOperator(g, n).forward(x_true), n, iterations=4)
    np.testing.assert_allclose(one, plain, rtol=1e-12, atol=1e-14)
    with pytest.raises(ValueError, match="maps"):
        kbgrid.cg(g, y, n, maps=maps[:, :-1])


def test_cg_on_a_nufft_solves_the_weighted_sense_normal_equations(rng):
    shape, m = (6, 5, 4), 500
    coords = rng.uniform(-0.5, 0.5, (m, 3)) * np.array(shape)
    e = direct_matrix(shape, coords).conj().T  # forward: (M, voxels), x fastest
    maps = rng.standard_normal((2,) + shape) + 1j * rng.standard_normal((2,) + shape)
    truth = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
    data = np.stack([e @ (c * truth).ravel(order="F") for c in maps]) * 1e-30
    w = rng.uniform(0.5, 1.5, m)
    lam = 0.5
    # The exact solution of the normal equations, densely.
    s = [np.diag(c.ravel(order="F")) for c in maps]
    lhs = sum(sc.conj().T @ e.conj().T @ (w[:, None] * (e @ sc)) for sc in s) + lam * np.eye(120)
    rhs = sum(sc.conj().T @ e.conj().T @ (w * dc) for sc, dc in zip(s, data))
    want = np.linalg.solve(lhs, rhs).reshape(shape, order="F")
    for plan, extra in [(kbgrid.Nufft(shape, coords, tol=1e-10, weights=w), {}),
                        (kbgrid.Nufft(shape, coords, tol=1e-10), {"weights": w})]:
        img, res, dres = kbgrid.cg(plan, data, maps=maps, lam=lam, iterations=200,
                                   tolerance=1e-9, return_residuals=True, **extra)
        assert res[-1] <= 1e-9 and np.all(np.diff(dres) <= 1e-12 * dres[0])
        assert np.linalg.norm(img - want) <= 1e-7 * np.linalg.norm(want)
    single = kbgrid.Nufft(shape, coords, tol=1e-10)
    img = kbgrid.cg(single, data[0], iterations=100, tolerance=1e-10)
    plain = np.linalg.lstsq(e, data[0], rcond=None)[0].reshape(shape, order="F")
    assert np.linalg.norm(img - plain) <= 1e-6 * np.linalg.norm(plain)
    for kwargs, error in [(dict(image_shape=(6, 5, 5)), ValueError),
                          (dict(weights=-w), ValueError),
                          (dict(maps=maps[:, :3]), ValueError)]:
        with pytest.raises(error):
            kbgrid.cg(single, data if "maps" in kwargs else data[0], **kwargs)
    with pytest.raises(ValueError, match="Nufft"):
        kbgrid.cg(kbgrid.Gridder(8, 1.0, np.zeros((3, 3)), 4.0, 8.0), np.ones(3), 4,
                  weights=np.ones(3))
