import warnings

import numpy as np
import pytest

import kbgrid


def keeps_weight(k, q, s, width):
    g = ((k / (s * 2.0)) * q + (q // 2)) + 0.5
    half = width * 0.5
    return not (half > abs(0 - g)) and not (half > abs((q + 1) - g))


def test_grid_parameters_per_axis_from_coordinates(rng):
    k = rng.uniform(-1, 1, (500, 3)) * [10.0, 6.0, 3.0]
    p = kbgrid.grid_parameters((32, 20, 10), k, 4.0, 2.0)
    assert p.grid_shape == (64, 40, 20) and p.image_shape == (32, 20, 10)
    assert [c.start for c in p.crop] == [16, 10, 5]
    for a in range(3):
        q, s = p.grid_shape[a], p.extent[a]
        assert keeps_weight(k[:, a].min(), q, s, 4.0) and keeps_weight(k[:, a].max(), q, s, 4.0)
    assert p.beta == kbgrid.kb_beta(4.0, 2.0)
    assert p.voxel == tuple(1 / (2 * s) for s in p.extent)
    assert p.fov == tuple(n / (2 * s) for n, s in zip(p.image_shape, p.extent))
    np.testing.assert_allclose(p.positions(0), (np.arange(16, 48) - 31.5) * p.voxel[0])
    # One image size: the reach over all axes, one cube grid; no sample is cut.
    cube = kbgrid.grid_parameters(32, k, 4.0, 2.0)
    assert len(set(cube.grid_shape)) == 1 and len(set(cube.extent)) == 1
    g = kbgrid.Gridder(cube.grid_shape, cube.extent, k, 4.0, cube.beta)
    assert g.grid_reach()["cut_at_face"] == 0
    # kmax as a number or three.
    assert kbgrid.grid_parameters(32, 10.0, 4.0, 2.0).grid_shape == (64,) * 3
    assert kbgrid.grid_parameters(32, [10.0, 6.0, 3.0], 4.0, 2.0).extent[2] < 3.2


def test_voxel_mode_keeps_the_voxel_and_grows_the_grid():
    with pytest.warns(kbgrid.LargeGridWarning, match="takes 9600 cells on each axis"):
        p = kbgrid.grid_parameters(64, 31.99, 4.0, 2.0, voxel=1 / 64)
    assert p.extent == (32.0,) * 3 and p.voxel == (1 / 64,) * 3
    q = p.grid_shape[0]
    assert q > 128 and keeps_weight(31.99, q, 32.0, 4.0) and not keeps_weight(31.99, q - 2, 32.0, 4.0)
    with pytest.raises(ValueError, match="more cells than allowed"):
        kbgrid.grid_parameters(64, 31.99, 4.0, 2.0, voxel=1 / 64, max_cells=2**33)
    # Up to twice alpha * n is no warning; past 2^43 cells is refused.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert kbgrid.grid_parameters(64, 30.0, 4.0, 2.0, voxel=1 / 64).grid_shape[0] <= 256
    with pytest.raises(ValueError, match="more cells than allowed"):
        kbgrid.grid_parameters(64, 31.999, 4.0, 2.0, voxel=1 / 64)
    # Too large a voxel: the advice is a smaller one.
    with pytest.raises(ValueError, match="smaller than"):
        kbgrid.grid_parameters(32, 16.0, 4.0, 2.0, voxel=1 / 32)


@pytest.mark.parametrize("args, kwargs, error", [
    ((2**30, 16, 4, 2), {}, ValueError),
    ((32, 16, 4, 1e9), {}, ValueError),
    ((32, 16, 1.0, 2), {}, ValueError),
    ((32, 16, 4, 0.5), {}, ValueError),
    ((32, 16, np.nan, 2), {}, ValueError),
    ((32, np.nan, 4, 2), {}, ValueError),
    ((32, np.array([[0.0, np.inf, 0.0], [1, 1, 1]]), 4, 2), {}, ValueError),
    ((32, 0.0, 4, 2), {}, ValueError),
    ((32, 16 + 1j, 4, 2), {}, TypeError),
    ((32 + 0j, 16, 4, 2), {}, TypeError),
    ((32, 16, 4 + 1j, 2), {}, TypeError),
    ((32, 16, 4, 2), {"voxel": -1.0}, ValueError),
    ((32, 16, 4, 2), {"voxel": np.nan}, ValueError),
    ((0, 16, 4, 2), {}, ValueError),
    ((32.5, 16, 4, 2), {}, ValueError),
    ((32, np.zeros((0, 3)), 4, 2), {}, ValueError),
    ((32, np.zeros((5, 2)), 4, 2), {}, ValueError),
    ((1, 1, 8, 1), {}, ValueError),
])
def test_grid_parameters_refuses(args, kwargs, error):
    with pytest.raises(error):
        kbgrid.grid_parameters(*args, **kwargs)


def test_kb_beta_and_the_rolloff_helpers():
    assert abs(kbgrid.kb_beta(4, 2) - 8.99615) < 1e-5
    assert kbgrid.kb_beta(np.int32(5), 1.5) == kbgrid.kb_beta(5.0, 1.5)
    p = kbgrid.rolloff_profile(16, 4.0, 9.0)
    assert p.shape == (16,) and np.all(p > 0)
    m = kbgrid.rolloff_scale((16, 8, 4), 4.0, 9.0)
    prof = [np.abs(kbgrid.rolloff_profile(n, 4.0, 9.0)).max() for n in (16, 8, 4)]
    assert abs(m - np.prod(prof)) < 1e-12 * m


def test_deapodize_stacks_and_layouts(rng):
    v = rng.standard_normal((3, 6, 5, 4)) + 1j * rng.standard_normal((3, 6, 5, 4))
    out = kbgrid.deapodize(v, 4.0, 9.0)
    from conftest import same_bits
    for c in range(3):
        assert same_bits(out[c], kbgrid.deapodize(v[c], 4.0, 9.0))
        assert same_bits(kbgrid.deapodize(np.asfortranarray(v[c]), 4.0, 9.0), out[c])
    r = v.real[0]
    assert same_bits(kbgrid.deapodize(r, 4.0, 9.0), kbgrid.deapodize(r + 0j, 4.0, 9.0))
    px, py, pz = (kbgrid.rolloff_profile(n, 4.0, 9.0) for n in (6, 5, 4))
    m = kbgrid.rolloff_scale((6, 5, 4), 4.0, 9.0)
    roll = (px[:, None, None] * py[None, :, None]) * pz[None, None, :]
    np.testing.assert_allclose(out[0], v[0] / roll * m, rtol=1e-14)
