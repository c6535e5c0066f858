"""The ellipsoid phantom of the examples (the modified 3-D Shepp-Logan), its
closed-form k-space and golden-angle radial trajectories.

The phantom lies in the unit cube [-1/2, 1/2]^3 and k is in cycles per unit
length.
"""
import numpy as np

_TABLE = np.array([
    # rho    a      b      c      x0     y0     z0    phi  theta
    [1.0, .6900, .920, .810, 0, 0, 0, 0, 0],
    [-0.8, .6624, .874, .780, 0, -.0184, 0, 0, 0],
    [-0.2, .1100, .310, .220, .22, 0, 0, -18, 10],
    [-0.2, .1600, .410, .280, -.22, 0, 0, 18, 10],
    [0.1, .2100, .250, .410, 0, .35, -.15, 0, 0],
    [0.1, .0460, .046, .050, 0, .1, .25, 0, 0],
    [0.1, .0460, .046, .050, 0, -.1, .25, 0, 0],
    [0.1, .0460, .023, .020, -.08, -.605, 0, 0, 0],
    [0.1, .0230, .023, .020, 0, -.606, 0, 0, 0],
    [0.1, .0230, .046, .020, .06, -.605, 0, 0, 0],
])


def shepp_logan_3d():
    """The ten ellipsoids: list of dicts rho, axes (3,), centre (3,), R (3, 3)."""
    out = []
    for row in _TABLE:
        a, u = np.deg2rad(row[7]), np.deg2rad(row[8])
        rz = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
        rx = np.array([[1, 0, 0], [0, np.cos(u), -np.sin(u)], [0, np.sin(u), np.cos(u)]])
        out.append({"rho": row[0], "axes": 0.5 * row[1:4], "centre": 0.5 * row[4:7], "R": rz @ rx})
    return out


def phantom_kspace(ellipsoids, k):
    """F(k) = integral of the phantom times exp(-2 pi i k.x) at (M, 3) positions."""
    f = np.zeros(k.shape[0], dtype=np.complex128)
    for e in ellipsoids:
        q = (k @ e["R"]) * e["axes"]
        qn = np.sqrt(np.sum(q**2, axis=1))
        z = 2 * np.pi * qn
        with np.errstate(divide="ignore", invalid="ignore"):
            b = (np.sin(z) - z * np.cos(z)) / (2 * np.pi**2 * qn**3)
        small = z < 1e-3  # series, free of cancellation
        b[small] = 4 * np.pi / 3 * (1 - z[small] ** 2 / 10)
        f += e["rho"] * np.prod(e["axes"]) * np.exp(-2j * np.pi * (k @ e["centre"])) * b
    return f


def phantom_image(ellipsoids, x, sub=1):
    """The phantom on the grid x (per axis) averaged over sub^3 points per voxel."""
    h = x[1] - x[0]
    off = (np.arange(1, sub + 1) - (sub + 1) / 2) * h / sub
    n = x.size
    f = np.zeros((n, n, n))
    for e in ellipsoids:
        a = np.diag(1 / e["axes"]) @ e["R"].T
        inside = np.zeros((n, n, n))
        for ox in off:
            for oy in off:
                for oz in off:
                    p = np.stack(np.meshgrid(x + ox, x + oy, x + oz, indexing="ij"), axis=-1)
                    u = (p - e["centre"]) @ a.T
                    inside += np.sum(u**2, axis=-1) <= 1
        f += e["rho"] * inside / sub**3
    return f


def radial_trajectory(spokes, kmax, dr, frame=0, frames=1):
    """Centre-out 3-D radial spokes along a golden-angle spiral over the
    sphere, and their analytic density compensation.

    With frames > 1 the spiral has spokes * frames directions and frame f
    takes every frames-th of them from f on, so each frame covers the whole
    sphere and the frames interleave. Sample i of a spoke lies at radius
    i * dr. Returns (k (M, 3), w (M,)): each sample stands for its share of
    the spherical shell it sits in among the frame's spokes."""
    total = spokes * frames
    j = frame + frames * np.arange(spokes)
    cz = 1 - (2 * j + 1) / total
    phi = j * np.pi * (3 - np.sqrt(5))
    dirs = np.stack([np.sqrt(1 - cz**2) * np.cos(phi), np.sqrt(1 - cz**2) * np.sin(phi), cz], 1)
    r = np.arange(0, kmax + dr / 2, dr)
    k = (dirs[:, None, :] * r[None, :, None]).reshape(-1, 3)
    shell = 4 / 3 * np.pi * ((r + dr / 2) ** 3 - np.maximum(r - dr / 2, 0) ** 3) / spokes
    w = np.tile(shell, spokes)
    return k, w
