"""A dynamic phantom reconstructed frame by frame on a cluster of worker
processes with kbgrid.dask.reconstruct.

Each frame is the 3-D Shepp-Logan-like phantom with one small ellipsoid
that moves and brightens over time (a bolus), sampled on its own share of a
golden-angle radial trajectory (the frames' spokes interleave over the
sphere). Each frame's image is the NUFFT adjoint of its density-weighted
samples (kbgrid.Nufft, coordinates in cycles per field of view), computed on
a dask.distributed LocalCluster of worker processes (each plans its frames'
trajectories) and once more in a local loop; the two must agree bit for
bit.

    PYTHONPATH=build/python python3 examples/python/dask_frames.py [--frames 8] [--n 24] [--workers 2]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kbgrid  # noqa: E402
import kbgrid.dask  # noqa: E402
from phantom import phantom_image, phantom_kspace, radial_trajectory, shepp_logan_3d  # noqa: E402


def frame_phantom(t):
    """The ellipsoids at time t in 0..1."""
    e = shepp_logan_3d()
    e.append({"rho": 0.2 + 0.6 * t, "axes": np.array([0.06, 0.06, 0.06]),
              "centre": np.array([-0.15 + 0.3 * t, 0.1, 0.0]), "R": np.eye(3)})
    return e


def problems(frames, n, spokes_per_frame):
    kmax, dr = n / 2, 0.5
    out, truths = [], []
    for f in range(frames):
        k, w = radial_trajectory(spokes_per_frame, kmax, dr, frame=f, frames=frames)
        e = frame_phantom(f / max(frames - 1, 1))
        out.append((k, w * phantom_kspace(e, k)))
        truths.append(e)
    return out, truths


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--frames", type=int, default=8)
    ap.add_argument("--n", type=int, default=24, help="image size per axis")
    ap.add_argument("--spokes", type=int, default=0, help="spokes per frame (default 4 pi (n/2)^2, one per unit area at kmax)")
    ap.add_argument("--workers", type=int, default=2)
    args = ap.parse_args(argv)
    from distributed import Client, LocalCluster

    spokes = args.spokes or round(4 * np.pi * (args.n / 2) ** 2)
    probs, truths = problems(args.frames, args.n, spokes)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        images = kbgrid.dask.reconstruct(probs, args.n, client=client, method="adjoint")
    local = np.stack([kbgrid.Nufft(args.n, c).adjoint(d) for c, d in probs])
    identical = (images.shape == local.shape and images.dtype == local.dtype
                 and np.ascontiguousarray(images).tobytes() == np.ascontiguousarray(local).tobytes())

    x = (np.arange(args.n) - args.n // 2) / args.n  # the NUFFT's voxel positions
    for f, img in enumerate(images):
        truth = phantom_image(truths[f], x, 2)
        nrmse = np.linalg.norm(img - truth) / np.linalg.norm(truth)
        print(f"frame {f}: {probs[f][0].shape[0]} samples, nrmse {nrmse:.4f}")
    print(f"{len(images)} frames of {args.n}^3 on {args.workers} worker processes; "
          f"identical to the local loop: {identical}")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
