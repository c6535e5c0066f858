"""Files: the .cfl/.hdr pair of the BART toolbox and ISMRMRD raw data.

.cfl/.hdr: the header file holds the line ``# Dimensions`` followed by one
line of sizes; the data file holds the complex values as float32 pairs
(real, imaginary), native byte order (little-endian on the machines BART
runs on), first dimension fastest (column-major).

ISMRMRD: an HDF5 file whose group (``/dataset`` by default) holds ``data``,
one compound record per acquisition with the fields ``head`` (the
acquisition header), ``traj`` (float32, trajectory_dimensions values per
sample, sample after sample) and ``data`` (float32 pairs, all the samples
of channel 0, then channel 1, ...), and ``xml``, the header document.
"""
import os
from dataclasses import dataclass
from typing import Optional

import numpy as np

__all__ = ["read_cfl", "write_cfl", "IsmrmrdData", "read_ismrmrd"]


def _base(path):
    path = os.fspath(path)
    for ext in (".cfl", ".hdr"):
        if path.endswith(ext):
            return path[: -len(ext)]
    return path


def write_cfl(path, array):
    """Write `array` as ``path.cfl`` and ``path.hdr`` (complex float32,
    column-major; ``path`` may end in .cfl or .hdr or in neither).

    Values are rounded to complex64; a 0-d array is written as one value."""
    base = _base(path)
    a = np.asarray(array)
    if a.dtype.kind not in "fiucb":
        raise TypeError(f"array must be numeric, got dtype {a.dtype}")
    a = np.atleast_1d(a)
    dims = list(a.shape)
    with open(base + ".hdr", "w", encoding="ascii") as h:
        h.write("# Dimensions\n")
        h.write(" ".join(str(d) for d in dims) + "\n")
    np.asfortranarray(a, dtype="<c8").ravel(order="F").tofile(base + ".cfl")


def read_cfl(path):
    """Read ``path.cfl`` with the sizes of ``path.hdr``.

    Returns
    -------
    numpy.ndarray of complex64, Fortran-ordered, with trailing sizes of 1
    dropped (at least one dimension kept)."""
    base = _base(path)
    with open(base + ".hdr", "r", encoding="ascii") as h:
        lines = h.read().splitlines()
    dims = None
    for i, line in enumerate(lines):
        if line.strip() == "# Dimensions":
            if i + 1 >= len(lines):
                break
            try:
                dims = [int(v) for v in lines[i + 1].split()]
            except ValueError:
                raise ValueError(f"{base}.hdr: the sizes are not whole numbers") from None
            break
    if not dims or any(d < 0 for d in dims):
        raise ValueError(f"{base}.hdr: no '# Dimensions' line with sizes")
    count = int(np.prod(dims, dtype=np.int64))
    data = np.fromfile(base + ".cfl", dtype="<c8")
    if data.size != count:
        raise ValueError(f"{base}.cfl holds {data.size} values where its header's sizes "
                         f"{dims} need {count}")
    while len(dims) > 1 and dims[-1] == 1:
        dims.pop()
    return data.reshape(dims, order="F").astype(np.complex64, copy=False)


# ISMRMRD flag bit (1-based) of noise measurements.
_NOISE_FLAG = 19


@dataclass
class IsmrmrdData:
    """Raw data read by :func:`read_ismrmrd`.

    Attributes
    ----------
    data : numpy.ndarray of complex128, shape (coils, samples)
        The kept samples of every acquisition, one after another.
    trajectory : numpy.ndarray of float64, shape (samples, dimensions)
        The trajectory of each sample (dimensions 0 when the file has none).
    acquisitions : int
        Acquisitions read (noise measurements left out unless asked).
    xml : str or None
        The header document.
    """

    data: np.ndarray
    trajectory: np.ndarray
    acquisitions: int
    xml: Optional[str]


def read_ismrmrd(path, dataset="dataset", include_noise=False):
    """Read the acquisitions of an ISMRMRD HDF5 file (needs h5py).

    Each acquisition contributes its samples without the ``discard_pre``
    first and ``discard_post`` last ones. All acquisitions must have the
    same number of active channels and trajectory dimensions.

    Parameters
    ----------
    path : str or path-like
    dataset : str, optional
        The group holding ``data`` (and ``xml``).
    include_noise : bool, optional
        Keep noise measurements (flag 19); left out by default.

    Returns
    -------
    IsmrmrdData
    """
    import h5py

    with h5py.File(os.fspath(path), "r") as f:
        if dataset not in f or "data" not in f[dataset]:
            raise ValueError(f"{path}: no {dataset}/data acquisitions")
        group = f[dataset]
        records = group["data"][()]
        xml = None
        if "xml" in group:
            raw = group["xml"][()]
            if isinstance(raw, np.ndarray):
                raw = raw.reshape(-1)[0]
            xml = raw.decode("utf-8") if isinstance(raw, bytes) else str(raw)
    channels = None
    dims = None
    data_parts, traj_parts = [], []
    for rec in np.atleast_1d(records):
        head = rec["head"]
        flags = int(head["flags"])
        if not include_noise and flags & (1 << (_NOISE_FLAG - 1)):
            continue
        ns = int(head["number_of_samples"])
        nc = int(head["active_channels"])
        nd = int(head["trajectory_dimensions"])
        pre, post = int(head["discard_pre"]), int(head["discard_post"])
        if channels is None:
            channels, dims = nc, nd
        elif (nc, nd) != (channels, dims):
            raise ValueError(f"{path}: acquisitions with {nc} channels and {nd} trajectory "
                             f"dimensions after ones with {channels} and {dims}")
        values = np.asarray(rec["data"], dtype=np.float32)
        if values.size != 2 * ns * nc:
            raise ValueError(f"{path}: an acquisition holds {values.size} data values where "
                             f"2 x {ns} samples x {nc} channels are needed")
        samples = values.view(np.complex64).reshape(nc, ns)
        traj = np.asarray(rec["traj"], dtype=np.float32)
        if traj.size != nd * ns:
            raise ValueError(f"{path}: an acquisition holds {traj.size} trajectory values where "
                             f"{nd} dimensions x {ns} samples are needed")
        traj = traj.reshape(ns, nd)
        keep = slice(pre, ns - post)
        data_parts.append(samples[:, keep])
        traj_parts.append(traj[keep])
    if channels is None:
        return IsmrmrdData(np.zeros((0, 0), np.complex128), np.zeros((0, 0)), 0, xml)
    data = np.concatenate(data_parts, axis=1).astype(np.complex128)
    trajectory = np.concatenate(traj_parts, axis=0).astype(np.float64)
    return IsmrmrdData(data, trajectory, len(data_parts), xml)
