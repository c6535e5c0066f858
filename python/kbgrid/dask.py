"""Many independent reconstructions (frames of a dynamic scan, subjects) on a
dask.distributed cluster, with the bits of the local loop.

Each problem is a pair (coords, data). On a worker, a trajectory is planned
once (the plan is kept for the problems that share it) by the plan factory,
and the method turns the plan and the data into an image. Both are plain
functions of this module, so a different plan (a NUFFT) is a change of
:func:`make_plan` alone.
"""
import hashlib
import os
from collections import OrderedDict

import numpy as np

from ._gridder import Gridder
from ._parameters import grid_parameters
from ._recon import cg, density_compensation, gridding_reconstruction

__all__ = ["reconstruct", "reconstruct_one", "make_plan"]

# Options of the plan and of each method, with their defaults.
PLAN_OPTIONS = {"width": 4.0, "oversampling": 2.0, "threads": 1}
METHOD_OPTIONS = {
    "adjoint": {"density_iterations": 0},
    "cg": {"lam": 0.0, "iterations": 20, "tolerance": 1e-6, "maps": None},
}


def make_plan(coords, image_shape, width=4.0, oversampling=2.0, threads=1):
    """The plan of one trajectory: the grid of :func:`kbgrid.grid_parameters`
    (every sample inside the face margin) and a :class:`kbgrid.Gridder`."""
    p = grid_parameters(image_shape, coords, width, oversampling)
    return Gridder(p.grid_shape, p.extent, coords, width, p.beta, threads=threads)


def _adjoint(plan, data, image_shape, density_iterations):
    """The gridding chain; with density_iterations > 0 the data are first
    weighted by :func:`kbgrid.density_compensation` of that many updates."""
    if density_iterations:
        data = np.asarray(data) * density_compensation(plan, density_iterations)
    return gridding_reconstruction(plan, data, image_shape)


def _cg(plan, data, image_shape, lam, iterations, tolerance, maps):
    return cg(plan, data, image_shape, maps=maps, lam=lam, iterations=iterations,
              tolerance=tolerance)


METHODS = {"adjoint": _adjoint, "cg": _cg}

# Plans a worker keeps, by trajectory and plan options (most recent last).
_PLANS = OrderedDict()
_PLANS_KEPT = 4


def _split_options(method, options):
    if method not in METHODS:
        raise ValueError(f'method must be "adjoint" or "cg", got {method!r}')
    plan_opts = dict(PLAN_OPTIONS)
    method_opts = dict(METHOD_OPTIONS[method])
    for name, value in options.items():
        if name in plan_opts:
            plan_opts[name] = value
        elif name in method_opts:
            method_opts[name] = value
        else:
            known = sorted(set(PLAN_OPTIONS) | set(METHOD_OPTIONS[method]))
            raise TypeError(f"unknown option {name!r} for method {method!r}; the options are "
                            f"{', '.join(known)}")
    return plan_opts, method_opts


def _plan_for(coords, image_shape, plan_opts):
    c = np.ascontiguousarray(coords, dtype=np.float64)
    key = (hashlib.sha256(c.tobytes()).hexdigest(), c.shape, repr(image_shape),
           tuple(sorted(plan_opts.items())))
    plan = _PLANS.get(key)
    if plan is None:
        plan = make_plan(c, image_shape, **plan_opts)
        _PLANS[key] = plan
        while len(_PLANS) > _PLANS_KEPT:
            _PLANS.popitem(last=False)
    else:
        _PLANS.move_to_end(key)
    return plan


def reconstruct_one(coords, data, image_shape, method="adjoint", **options):
    """One problem as a worker reconstructs it; the local loop of
    :func:`reconstruct` is ``[reconstruct_one(c, d, ...) for c, d in problems]``."""
    plan_opts, method_opts = _split_options(method, options)
    plan = _plan_for(coords, image_shape, plan_opts)
    return METHODS[method](plan, data, image_shape, **method_opts)


def reconstruct(problems, image_shape, *, client=None, method="adjoint", **options):
    """Reconstruct a series of independent problems on a dask.distributed
    cluster.

    Parameters
    ----------
    problems : sequence of (coords, data)
        coords (M, 3) in the units of k, data (M,) (or (C, M) with ``maps``
        for "cg"). Problems may share a coords array: it is sent once.
    image_shape : int or (int, int, int)
    client : distributed.Client, optional
        A client of any scheduler; None starts a LocalCluster of worker
        processes (one thread each) for this call.
    method : {"adjoint", "cg"}
        "adjoint": :func:`kbgrid.gridding_reconstruction` on the grid of
        :func:`kbgrid.grid_parameters` (options ``density_iterations``: 0
        for data already weighted, else Pipe–Menon weights first).
        "cg": :func:`kbgrid.cg` (options ``lam``, ``iterations``,
        ``tolerance``, ``maps``).
    **options
        Also ``width`` (4), ``oversampling`` (2) and ``threads`` per call
        (1).

    Returns
    -------
    numpy.ndarray of complex128, shape (len(problems),) + image shape:
    the same bits as the local loop of :func:`reconstruct_one`.
    """
    from distributed import Client, LocalCluster

    problems = list(problems)
    _split_options(method, options)  # refuse unknown options before any work
    if client is None:
        try:
            cpus = len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            cpus = os.cpu_count() or 1
        workers = max(1, min(len(problems), cpus, 4))
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as own:
            return reconstruct(problems, image_shape, client=own, method=method, **options)
    if not problems:
        raise ValueError("no problems to reconstruct")
    # Keys of their own (hash=False): a key named by the content would be
    # shared with an earlier call's copy, which may be being released.
    sent = {}
    futures = []
    for coords, data in problems:
        if id(coords) not in sent:
            sent[id(coords)] = (coords, client.scatter(np.asarray(coords), hash=False))
        futures.append(client.submit(reconstruct_one, sent[id(coords)][1], data, image_shape,
                                     method, pure=False, **options))
    return np.stack(client.gather(futures))
