import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import EXAMPLES, import_example, same_bits

distributed = pytest.importorskip("distributed")
import kbgrid  # noqa: E402
import kbgrid.dask as kdask  # noqa: E402


# A busy machine may start worker processes slowly: generous timeouts for
# connecting, so that only a real failure fails.
TIMEOUTS = {"distributed.comm.timeouts.connect": "300s", "distributed.comm.timeouts.tcp": "300s"}


def test_dask_example_runs_on_two_worker_processes():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.dirname(kdask.__file__))] + sys.path),
        DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="300s",
        DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP="300s")
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, "dask_frames.py"), "--frames", "8",
                          "--n", "12", "--workers", "2"], capture_output=True, text=True, env=env,
                         timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "8 frames of 12^3 on 2 worker processes; identical to the local loop: True" in out.stdout


def test_reconstruct_equals_the_local_loop_for_both_methods():
    import dask

    ph = import_example("phantom")
    problems = []
    shared, _ = ph.radial_trajectory(60, 4.0, 0.5, frame=0, frames=2)
    for f in range(3):
        k = shared if f < 2 else ph.radial_trajectory(60, 4.0, 0.5, frame=1, frames=2)[0]
        d = np.exp(1j * f * k[:, 0]) * (1 + f)
        problems.append((k, d))
    local = {
        "adjoint": [kbgrid.Nufft(8, c, tol=1e-8).adjoint(d) for c, d in problems],
        "cg": [kbgrid.cg(kbgrid.Nufft(8, c, weights=np.ones(len(c))), d, iterations=3)
               for c, d in problems],
    }
    opts = {"adjoint": {"tol": 1e-8}, "cg": {"iterations": 3, "weights": np.ones(len(shared))}}
    with dask.config.set(TIMEOUTS), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        for method in ["adjoint", "cg"]:
            images = kdask.reconstruct(problems, 8, client=client, method=method, **opts[method])
            assert images.shape == (3, 8, 8, 8) and same_bits(images, np.stack(local[method]))
    with pytest.raises(TypeError, match="unknown option"):
        kdask.reconstruct(problems, 8, client=object(), method="cg", density_iterations=1)
    with pytest.raises(ValueError, match="method"):
        kdask.reconstruct(problems, 8, client=object(), method="gridding")
