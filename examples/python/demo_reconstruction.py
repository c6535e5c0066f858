"""Gridding reconstruction of a 3-D phantom from radial k-space data (the
Python counterpart of examples/demo_reconstruction.m, `make demo`).

A 3-D Shepp-Logan-like phantom of ellipsoids is sampled on a 3-D radial
trajectory; its k-space is the closed-form Fourier transform of the
ellipsoids, so no gridding goes into making the data. The data, weighted by
the analytic density compensation, are reconstructed with
    Gridder.spread -> centered_ifftn -> deapodize -> crop
on the grid kbgrid.grid_parameters chooses (oversampling 2, every sample
inside the face margin). Prints the time of each step, "nrmse <value>"
against the true phantom and the relative error against the direct Fourier
sum at 7^3 voxels; writes a PNG of three orthogonal slices: truth (top row),
reconstruction, difference.

    PYTHONPATH=build/python python3 examples/python/demo_reconstruction.py [png] [--n 64] [--width 4]
"""
import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kbgrid  # noqa: E402
from phantom import phantom_image, phantom_kspace, radial_trajectory, shepp_logan_3d  # noqa: E402


def write_slices(path, truth, recon):
    """Rows truth, reconstruction, difference; columns axial, coronal,
    sagittal slices through the centre; grey from 0 to 0.5, the difference
    centred on mid-grey."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    m = round(truth.shape[0] / 2)

    def slices(v):
        return [np.rot90(v[:, :, m]), np.rot90(v[:, m, :]), np.rot90(v[m, :, :])]

    rows = [slices(truth), slices(recon), slices(recon - truth + 0.25)]
    pad, zoom = 4, 3
    tile = zoom * truth.shape[0]
    out = np.ones((3 * tile + 4 * pad, 3 * tile + 4 * pad))
    for r in range(3):
        for c in range(3):
            t = np.kron(rows[r][c], np.ones((zoom, zoom)))
            y = pad + r * (tile + pad)
            x = pad + c * (tile + pad)
            out[y:y + tile, x:x + tile] = t
    plt.imsave(path, np.clip(out / 0.5, 0, 1), cmap="gray", vmin=0, vmax=1)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("png", nargs="?", default="demo_reconstruction.png")
    ap.add_argument("--n", type=int, default=64, help="image size per axis (default 64)")
    ap.add_argument("--width", type=float, default=4.0, help="kernel width W (default 4)")
    args = ap.parse_args(argv)
    n, width = args.n, args.width

    kmax = n / 2
    dr = 0.5
    spokes = round(4 * np.pi * kmax**2)
    ellipsoids = shepp_logan_3d()

    t0 = time.perf_counter()
    k, dcf = radial_trajectory(spokes, kmax, dr)
    d = dcf * phantom_kspace(ellipsoids, k)
    t_data = time.perf_counter() - t0

    p = kbgrid.grid_parameters(n, k, width, 2)
    t0 = time.perf_counter()
    plan = kbgrid.Gridder(p.grid_shape, p.extent, k, width, p.beta)
    t_plan = time.perf_counter() - t0
    t0 = time.perf_counter()
    g = plan.spread(d)
    t_grid = time.perf_counter() - t0
    t0 = time.perf_counter()
    vol = kbgrid.centered_ifftn(g)
    t_fft = time.perf_counter() - t0
    t0 = time.perf_counter()
    vol = kbgrid.deapodize(vol, width, p.beta)
    t_deapod = time.perf_counter() - t0
    img = vol[p.crop] / kbgrid.rolloff_scale(p.grid_shape, width, p.beta)

    x = p.positions(0)
    t0 = time.perf_counter()
    truth = phantom_image(ellipsoids, x, 4)
    nrmse = np.linalg.norm(img - truth) / np.linalg.norm(truth)
    t_truth = time.perf_counter() - t0

    # The direct Fourier sum of the same weighted data at 7^3 voxels.
    rng = np.random.default_rng(11)
    pick = [np.sort(rng.choice(n, 7, replace=False)) for _ in range(3)]
    e = [np.exp(2j * np.pi * np.outer(x[pick[a]], k[:, a])) for a in range(3)]
    direct = np.einsum("im,jm,km,m->ijk", e[0], e[1], e[2], d, optimize=True)
    at = img[np.ix_(*pick)]
    direct_err = np.linalg.norm(at - direct) / np.linalg.norm(direct)

    q = p.grid_shape[0]
    print(f"grid {q}^3 (image {n}^3), W = {width:g}, beta = {p.beta:.4f}, {spokes} spokes, "
          f"{d.size} samples")
    print(f"extent s = {p.extent[0]:.4f} (kmax {kmax:g}), voxel {p.voxel[0]:.5f}, "
          f"field of view {p.fov[0]:.4f}")
    print(f"time k-space data (analytic)  {t_data:7.2f} s")
    print(f"time plan                     {t_plan:7.2f} s")
    print(f"time spread                   {t_grid:7.2f} s")
    print(f"time centered_ifftn           {t_fft:7.2f} s")
    print(f"time deapodize                {t_deapod:7.2f} s")
    print(f"time true phantom (analytic)  {t_truth:7.2f} s")
    print(f"nrmse {nrmse:.4f}")
    print(f"direct-sum relative error {direct_err:.3g} at {direct.size} voxels")
    write_slices(args.png, truth, img.real)
    print(f"wrote {args.png}")
    return {"nrmse": nrmse, "direct_error": direct_err, "image": img, "truth": truth}


if __name__ == "__main__":
    main()
