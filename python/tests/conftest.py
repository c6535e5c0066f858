import os
import sys
import threading

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KBGRID_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
EXAMPLES = os.path.join(SOURCE, "examples", "python")


def same_bits(a, b):
    """Same shape, dtype and bytes (NaNs and signed zeros included)."""
    a, b = np.asarray(a), np.asarray(b)
    return (a.shape == b.shape and a.dtype == b.dtype
            and np.ascontiguousarray(a).tobytes() == np.ascontiguousarray(b).tobytes())


def kernel_table(width, beta, count=10000):
    """The tabulated kernel, entry k at u = (k + 1) / (count - 1) half-widths,
    with the same I0 approximation (Abramowitz & Stegun 9.8.1 and 9.8.2)."""
    u = np.arange(1, count + 1) / (count - 1)
    t = 1.0 - u * u
    x = np.sqrt(np.maximum(t, 0.0)) * beta
    a = np.abs(x)
    y = (x / 3.75) ** 2
    small = 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (
        0.2659732 + y * (0.0360768 + y * 0.0045813)))))
    q = 3.75 / np.maximum(a, 3.75)
    large = np.exp(a) / np.sqrt(np.maximum(a, 1e-300)) * (0.39894228 + q * (0.01328592 + q * (
        0.00225319 + q * (-0.00157565 + q * (0.00916281 + q * (-0.02057706 + q * (
            0.02635537 + q * (-0.01647633 + q * 0.00392377))))))))
    v = np.where(a < 3.75, small, large) / width
    return np.where(t > 0, v, 1.0 / width)


def direct_weights(coords, shape, extent, width, beta, periodic=False):
    """For each sample, (cell indices (flat, x fastest), weights) of the plan's
    sum, worked out sample by sample. periodic: every integer position near
    the sample counts, wrapped onto the grid (a cell may come up twice)."""
    table = kernel_table(width, beta)
    half = width * 0.5
    step = half / 9999
    out = []
    for k in coords:
        axes = []
        for a in range(3):
            n, s = shape[a], extent[a]
            g = ((k[a] / (s * 2.0)) * n + (n // 2)) + 0.5
            if periodic:
                cells = np.arange(np.floor(g - half) - 1, np.ceil(g + half) + 2)
            else:
                cells = np.arange(1, n + 1)
            d = np.abs(cells - g)
            keep = half > d
            idx = (d[keep] / step).astype(np.int64)
            axes.append(((cells[keep] - 1).astype(np.int64) % n, table[idx]))
        (ix, wx), (iy, wy), (iz, wz) = axes
        w = (wy[None, :, None] * wx[:, None, None]) * wz[None, None, :]
        flat = ix[:, None, None] + shape[0] * (iy[None, :, None] + shape[1] * iz[None, None, :])
        out.append((flat.ravel(), w.ravel()))
    return out


def random_case(rng, shape=(9, 8, 7), extent=(3.0, 2.5, 4.0), m=60, width=3.5, beta=7.0,
                spill=1.15):
    """Coordinates over the whole grid and a little beyond its faces."""
    coords = rng.uniform(-spill, spill, (m, 3)) * np.array(extent)
    return dict(grid_shape=shape, extent=extent, coords=coords, width=width, beta=beta)


def positions(n):
    """The NUFFT's voxel positions on an axis of n voxels, in fields of view."""
    return (np.arange(n) - n // 2) / n


def direct_matrix(shape, coords, sign=+1):
    """E[j, p] = exp(+s 2 pi i k_p . x_j), j over the voxels in g[ix, iy, iz]
    order (x fastest when flattened in Fortran order)."""
    x = np.stack(np.meshgrid(*[positions(n) for n in shape], indexing="ij"), -1)
    phase = np.einsum("ijka,pa->ijkp", x, coords)
    return np.exp(sign * 2j * np.pi * phase).reshape(-1, coords.shape[0], order="F")


@pytest.fixture
def rng():
    return np.random.default_rng(20261218)


def import_example(name):
    sys.path.insert(0, EXAMPLES)
    try:
        return __import__(name)
    finally:
        sys.path.remove(EXAMPLES)


def runs_beside_another_thread(call, arg, repeats=200):
    """Whether this thread gets to run while another repeats the call. With
    the switch interval far above any call, it can only do so when the call
    releases the GIL; the other thread repeats the call until this one has
    run, so a busy machine that wakes this thread late does not matter."""
    state = {"stop": False, "calls": 0}
    started = threading.Event()

    def work():
        started.set()
        while not state["stop"] and state["calls"] < repeats:
            call(arg)
            state["calls"] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        t = threading.Thread(target=work)
        t.start()
        started.wait()
        state["stop"] = True
        t.join()
    finally:
        sys.setswitchinterval(old)
    return state["calls"] < repeats
