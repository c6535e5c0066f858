"""Many independent reconstructions (frames of a dynamic scan, subjects) on a
dask.distributed cluster, with the bits of the local loop.

Each problem is a pair (coords, data). On a worker, a trajectory is planned
once (the plan is kept for the problems that share it) by the plan factory
:func:`make_plan`, a :class:`kbgrid.Nufft`, and the method turns the plan
and the data into an image: its adjoint, or :func:`kbgrid.cg` on its normal
operator.
"""
import hashlib
import os
from collections import OrderedDict

import numpy as np

from ._nufft import Nufft
from ._recon import cg

__all__ = ["reconstruct", "reconstruct_one", "make_plan"]

# Options of the plan and of each method, with their defaults.
# tol None: the plan's default for its dtype (1e-6, or 1e-5 for complex64).
PLAN_OPTIONS = {"tol": None, "threads": 1, "sign": 1, "weights": None, "width": 0,
                "beta": 0.0, "oversampling": 0.0, "dtype": None}
METHOD_OPTIONS = {
    "adjoint": {},
    "cg": {"lam": 0.0, "iterations": 20, "tolerance": 1e-6, "maps": None},
}


def make_plan(coords, image_shape, **options):
    """The plan of one trajectory: ``kbgrid.Nufft(image_shape, coords,
    **options)`` (options ``tol``, ``threads``, ``sign``, ``weights``,
    ``width``, ``beta``, ``oversampling``, ``dtype``)."""
    return Nufft(image_shape, coords, **options)


def _adjoint(plan, data):
    return plan.adjoint(data)


def _cg(plan, data, lam, iterations, tolerance, maps):
    return cg(plan, data, maps=maps, lam=lam, iterations=iterations, tolerance=tolerance)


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
    # float32 coordinates stay float32: they choose a complex64 plan.
    c = np.asarray(coords)
    c = np.ascontiguousarray(c, dtype=np.float32 if c.dtype == np.float32 else np.float64)

    def digest(a):
        a = np.ascontiguousarray(a, dtype=np.float64)
        return hashlib.sha256(a.tobytes()).hexdigest(), a.shape

    key = (digest(c), c.dtype.str, repr(image_shape),
           tuple((name, digest(v) if isinstance(v, np.ndarray) else repr(v))
                 for name, v in sorted(plan_opts.items())))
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
    :func:`reconstruct` is ``[reconstruct_one(c, d, ...) for c, d in problems]``:
    ``Nufft(image_shape, c, **plan_options).adjoint(d)`` for "adjoint",
    ``cg(Nufft(image_shape, c, **plan_options), d, **cg_options)`` for "cg"."""
    plan_opts, method_opts = _split_options(method, options)
    plan = _plan_for(coords, image_shape, plan_opts)
    return METHODS[method](plan, data, **method_opts)


def reconstruct(problems, image_shape, *, client=None, method="adjoint", **options):
    """Reconstruct a series of independent problems on a dask.distributed
    cluster.

    Parameters
    ----------
    problems : sequence of (coords, data)
        coords (M, 3) in cycles per field of view (as for
        :class:`kbgrid.Nufft`), data (M,) or (C, M) (a batch of coils for
        "adjoint", with ``maps`` for "cg"). Problems may share a coords
        array: it is sent once.
    image_shape : int or (int, int, int)
    client : distributed.Client, optional
        A client of any scheduler; None starts a LocalCluster of worker
        processes (one thread each) for this call.
    method : {"adjoint", "cg"}
        "adjoint": :meth:`kbgrid.Nufft.adjoint` of the data (weight them by
        the k-space volume of each sample first for an image at the scale
        of the object). "cg": :func:`kbgrid.cg` on the plan's normal
        operator (options ``lam``, ``iterations``, ``tolerance``,
        ``maps``).
    **options
        Also the :class:`kbgrid.Nufft` options ``tol`` (1e-6; 1e-5 for
        complex64), ``sign``, ``weights`` (for "cg"), ``width``, ``beta``,
        ``oversampling``, ``dtype`` (complex64 for float32 coords) and
        ``threads`` per call (1).

    Returns
    -------
    numpy.ndarray of the plans' dtype (complex128 unless asked), shape (len(problems),) + the result's
    shape: the same bits as the local loop of :func:`reconstruct_one`, i.e.
    ``[Nufft(image_shape, c, **options).adjoint(d) for c, d in problems]``.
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
