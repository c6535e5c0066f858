"""Conversions between the arrays users hold and the layouts the core takes.

The core reads C-contiguous complex128 (or float64, real) runs and writes
C-contiguous complex128 ones; a single precision plan reads complex64 (or
float32) and writes complex64. Arrays that already are so are passed without
a copy; any other layout, byte order or precision is copied once.
"""
import os

import numpy as np


def real_dtype(dtype):
    """float64 for complex128, float32 for complex64."""
    return np.float32 if np.dtype(dtype) == np.complex64 else np.float64


def samples_array(samples, count, what="samples", dtype=np.complex128, complex_dtype=None):
    """(sets, values) as the core reads them from a (count,) or (C, count)
    array: complex input as `dtype` (complex128 or complex64), real input as
    its real type (float64, float32); any input as `complex_dtype` when one
    is given."""
    a = np.asarray(samples)
    if a.dtype.kind not in "fiuc" and a.dtype != np.bool_:
        raise TypeError(f"{what} must be a real or complex numeric array, got dtype {a.dtype}")
    if complex_dtype is not None:
        a = np.ascontiguousarray(a, dtype=complex_dtype)
    elif a.dtype.kind == "c":
        a = np.ascontiguousarray(a, dtype=dtype)
    else:
        a = np.ascontiguousarray(a, dtype=real_dtype(dtype))
    if a.ndim == 1 and a.shape[0] == count:
        return None, a
    if a.ndim == 2 and a.shape[1] == count:
        return a.shape[0], a
    raise ValueError(
        f"{what} must have shape ({count},) or (C, {count}) for {count} coordinates, got {a.shape}")


def volumes_array(volume, shape, what="grid", dtype=np.complex128, complex_dtype=None):
    """(sets, values) of a (nx, ny, nz) or (C, nx, ny, nz) array in the
    core's order (x fastest within each volume, volumes one after another):
    complex input as `dtype`, real input as its real type; any input as
    `complex_dtype` when one is given."""
    a = np.asarray(volume)
    if complex_dtype is not None and (a.dtype.kind in "fiuc" or a.dtype == np.bool_):
        dtype = complex_dtype
    elif a.dtype.kind == "c":
        pass
    elif a.dtype.kind in "fiu" or a.dtype == np.bool_:
        dtype = real_dtype(dtype)
    else:
        raise TypeError(f"{what} must be a real or complex numeric array, got dtype {a.dtype}")
    shape = tuple(shape)
    if a.ndim == 3 and a.shape == shape:
        return None, np.ascontiguousarray(a.transpose(2, 1, 0), dtype=dtype)
    if a.ndim == 4 and a.shape[1:] == shape:
        return a.shape[0], np.ascontiguousarray(a.transpose(0, 3, 2, 1), dtype=dtype)
    raise ValueError(f"{what} must have shape {shape} or (C, {shape[0]}, {shape[1]}, {shape[2]}), "
                     f"got {a.shape}")


def new_volumes(sets, shape, out=None, dtype=np.complex128):
    """A complex128 (or `dtype`) buffer for `sets` volumes (None: one,
    unbatched) in the core's order, and the (nx, ny, nz) or (C, nx, ny, nz)
    view of it that callers index g[ix, iy, iz]. The core writes every cell,
    so the buffer is not cleared. With `out`, that array is the view: it must
    have the shape and the dtype, with x fastest (a Fortran-ordered volume,
    or a stack whose reversed axes are C-contiguous)."""
    nx, ny, nz = shape
    want = (nx, ny, nz) if sets is None else (sets, nx, ny, nz)
    dtype = np.dtype(dtype)
    if out is not None:
        if not isinstance(out, np.ndarray) or out.shape != want or out.dtype != dtype:
            raise ValueError(f"out must be a {dtype} array of shape {want}")
        buf = out.transpose(2, 1, 0) if sets is None else out.transpose(0, 3, 2, 1)
        if not buf.flags.c_contiguous or not out.flags.writeable:
            raise ValueError("out must be writeable with x fastest in memory "
                             "(np.zeros(shape, complex, order='F') for one volume)")
        return buf, out
    if sets is None:
        buf = np.empty((nz, ny, nx), dtype=dtype)
        return buf, buf.transpose(2, 1, 0)
    buf = np.empty((sets, nz, ny, nx), dtype=dtype)
    return buf, buf.transpose(0, 3, 2, 1)


def new_samples(sets, count, out=None, dtype=np.complex128):
    """A complex128 (or `dtype`) (sets, count) buffer (None: one, returned as
    (count,)), or `out` when given (C-contiguous, of the dtype and shape)."""
    want = (count,) if sets is None else (sets, count)
    dtype = np.dtype(dtype)
    if out is not None:
        if (not isinstance(out, np.ndarray) or out.shape != want or out.dtype != dtype
                or not out.flags.c_contiguous or not out.flags.writeable):
            raise ValueError(f"out must be a writeable C-contiguous {dtype} array of shape {want}")
        return out
    return np.empty(want, dtype=dtype)


def thread_count(threads):
    """Worker threads for a call: `threads` when positive, else
    KBGRID_NUM_THREADS when it holds a positive count, else OMP_NUM_THREADS
    (its first entry), else every CPU the process may use; never more than
    those CPUs."""
    threads = int(threads)
    if threads < 0:
        raise ValueError(f"threads must be 0 (from the environment) or positive, got {threads}")
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    if threads == 0:
        for name in ("KBGRID_NUM_THREADS", "OMP_NUM_THREADS"):
            text = os.environ.get(name, "").split(",")[0].strip()
            if text.isdigit() and int(text) > 0:
                threads = int(text)
                break
    if threads == 0:
        return cpus
    return min(threads, cpus)


def real_scalar(value, what, positive=False):
    """A finite real number (positive when asked) as a float."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{what} must be a real number, got {value!r}")
    if isinstance(value, (complex, np.complexfloating)) or (
            isinstance(value, np.ndarray) and value.dtype.kind == "c"):
        raise TypeError(f"{what} must be real, got {value!r}")
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be a real number, got {value!r}") from None
    if not np.isfinite(v):
        raise ValueError(f"{what} must be finite, got {v}")
    if positive and not v > 0:
        raise ValueError(f"{what} must be above 0, got {v}")
    return v


def triple(value, what, kind=float):
    """One value or three, as a tuple of three."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{what} must be a number or three, got {value!r}")
    a = np.asarray(value)
    if a.dtype.kind == "c":
        raise TypeError(f"{what} must be real, got {value!r}")
    if a.dtype.kind not in "fiub":
        raise TypeError(f"{what} must be a number or three, got {value!r}")
    if a.ndim == 0:
        a = np.repeat(a, 3)
    elif a.shape != (3,):
        raise ValueError(f"{what} must be a number or three, got shape {a.shape}")
    return tuple(kind(v) for v in a.tolist())


def grid_shape(value, what="grid_shape"):
    """Three positive whole sizes, each below 2^31."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{what} must be a whole number or three, got {value!r}")
    a = np.asarray(value)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{what} must be a whole number or three, got {value!r}")
    if a.ndim == 0:
        a = np.repeat(a, 3)
    if a.shape != (3,):
        raise ValueError(f"{what} must be a whole number or three, got shape {a.shape}")
    out = []
    for v in a.tolist():
        if not np.isfinite(v) or v != int(v):
            raise ValueError(f"{what} must hold whole numbers, got {value!r}")
        v = int(v)
        if v < 1:
            raise ValueError(f"{what} must be positive, got {value!r}")
        if v > 2**31 - 1:
            raise ValueError(f"{what} must stay below 2^31 per axis, got {value!r}")
        out.append(v)
    return tuple(out)


def coordinates(coords, dtype=np.float64):
    """An (M, 3) real array as the core's C-contiguous float64 (or `dtype`)
    copy."""
    a = np.asarray(coords)
    if a.dtype.kind == "c":
        raise TypeError("coords must be real, got a complex array")
    if a.dtype.kind not in "fiu":
        raise TypeError(f"coords must be a real array of shape (M, 3), got dtype {a.dtype}")
    if a.ndim != 2 or a.shape[1] != 3:
        raise ValueError(f"coords must have shape (M, 3) (rows kx, ky, kz), got {a.shape}"
                         + ("; pass coords.T" if a.ndim == 2 and a.shape[0] == 3 else ""))
    # Values beyond float32 become Inf, which the callers refuse.
    with np.errstate(over="ignore"):
        return np.ascontiguousarray(a, dtype=dtype)
