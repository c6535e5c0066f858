"""kbgrid.grid_parameters: the grid that keeps every sample's whole kernel."""
import math
import warnings
from dataclasses import dataclass
from typing import Tuple

import numpy as np

from . import _arrays, _core
from ._errors import LargeGridWarning

# The most cells a grid may have, as for the Octave helpers: 2^43 complex
# doubles are 2^47 bytes, the whole user address space of a 64-bit process.
GRID_CELL_LIMIT = 2**43


@dataclass(frozen=True)
class GridParameters:
    """The grid for an image of `image_shape` voxels (see :func:`grid_parameters`).

    Attributes
    ----------
    grid_shape : (int, int, int)
        N per axis.
    extent : (float, float, float)
        s per axis, for :class:`Gridder`.
    beta : float
        ``kb_beta(width, min(N / n))``.
    width : float
        The kernel width the grid was chosen for.
    image_shape : (int, int, int)
        n per axis.
    crop : (slice, slice, slice)
        The image's cells of the grid: ``image = volume[p.crop]``.
    """

    grid_shape: Tuple[int, int, int]
    extent: Tuple[float, float, float]
    beta: float
    width: float
    image_shape: Tuple[int, int, int]
    crop: Tuple[slice, slice, slice]

    @property
    def voxel(self):
        """Voxel size 1/(2s) per axis, in the reciprocal units of k."""
        return tuple(1.0 / (2.0 * s) for s in self.extent)

    @property
    def fov(self):
        """Field of view n * voxel per axis."""
        return tuple(n * v for n, v in zip(self.image_shape, self.voxel))

    @property
    def oversampling(self):
        """N / n per axis, as used."""
        return tuple(q / n for q, n in zip(self.grid_shape, self.image_shape))

    def positions(self, axis):
        """The positions of the image's voxels on one axis (0, 1 or 2):
        ``(c - (N - 1) / 2) * voxel`` for the grid cells c of the crop, so
        that the image is centred on x = 0."""
        q = self.grid_shape[axis]
        c = np.arange(self.crop[axis].start, self.crop[axis].stop, dtype=np.float64)
        return (c - (q - 1) / 2.0) * self.voxel[axis]


def grid_parameters(image_shape, kmax, width, oversampling, voxel=None,
                    max_cells=GRID_CELL_LIMIT):
    r"""Grid size, k-space extent and beta that keep every sample's whole
    kernel weight (the rules of the Octave helper ``kb_grid``).

    Spreading cuts the kernel off at the grid's faces, so a sample within W/2
    cells of a face loses weight. Per axis this chooses the grid size N, the
    smallest number of cells >= alpha * n with N - n even (the crop is
    centred), and the smallest extent s, to rounding, with which no sample
    does: the positions 0 and N + 1 (one beyond each face) stay at least W/2
    from every sample's grid position :math:`g = ((k/2s) N + \lfloor N/2
    \rfloor) + 1/2`, in the plan's own arithmetic. For even N that is
    :math:`|k| \le s (N + 1 - W) / N`; for odd N,
    :math:`-s (N - W)/N \le k \le s (N + 2 - W)/N`. The voxel of the result
    is 1/(2s), slightly smaller than 1/(2 kmax).

    With `voxel` = dx instead, s = 1/(2 dx) and N grows in steps of 2 until
    the data fit; the data must then stay strictly below s, i.e. the voxel
    must be smaller than 1/(2 kmax), and N / n may exceed alpha.

    Parameters
    ----------
    image_shape : int or (int, int, int)
        n, image voxels per axis.
    kmax : float, (float, float, float) or array_like of shape (M, 3)
        The largest |k| of the data (the data may reach -kmax and +kmax),
        one value or per axis; or the (M, 3) coordinates themselves, whose
        reach is taken per axis for three image sizes and over all axes for
        one.
    width : float
        W, the kernel width in grid cells: finite, above 1.
    oversampling : float
        alpha, finite and at least 1 (2 is usual).
    voxel : float or (float, float, float), optional
        Keep this voxel size and grow the grid instead.
    max_cells : int, optional
        A grid of more cells is refused (default 2**43, as ``kb_grid``: its
        complex doubles would fill the 2**47-byte address space of a 64-bit
        process). Each axis has at most 2**31 - 1 cells.

    Returns
    -------
    GridParameters

    Raises
    ------
    ValueError
        Out-of-range or non-finite inputs, a grid too small for the kernel,
        data that do not leave k = 0, data reaching the extent of `voxel`, a
        grid of 2**31 or more cells on an axis or more than `max_cells`.
    TypeError
        Complex or non-numeric inputs.

    Warns
    -----
    LargeGridWarning
        With `voxel`, a grid more than twice the size of alpha * n on some
        axis, with the text of ``kb_grid``'s ``kbgrid:kb_grid:largeGrid``.
    """
    scalar_image = np.ndim(image_shape) == 0
    image = _arrays.grid_shape(image_shape, "image_shape")
    width = _arrays.real_scalar(width, "width")
    oversampling = _arrays.real_scalar(oversampling, "oversampling")
    k = np.asarray(kmax)
    if k.dtype.kind == "c":
        raise TypeError("kmax and the coordinates must be real")
    if k.dtype.kind not in "fiu":
        raise TypeError(f"kmax must be a number, three, or (M, 3) coordinates, got {kmax!r}")
    if k.ndim == 2:
        coords = _arrays.coordinates(k)
        if coords.shape[0] < 1:
            raise ValueError("the coordinates hold no sample, so they set no extent")
        reach = _core.measure_reach(coords)
        if scalar_image:
            below = max(r[0] for r in reach)
            above = max(r[1] for r in reach)
            reach = [(below, above)] * 3
    else:
        values = _arrays.triple(k, "kmax")
        for v in values:
            if not np.isfinite(v):
                raise ValueError(f"kmax must be finite, got {kmax!r}")
        reach = [(abs(v), abs(v)) for v in values]
    if voxel is None:
        voxels = (0.0, 0.0, 0.0)
    else:
        voxels = _arrays.triple(voxel, "voxel")
        for v in voxels:
            if not np.isfinite(v) or not v > 0:
                raise ValueError(f"voxel must be finite and above 0, got {voxel!r}")
    max_cells = int(max_cells)
    if max_cells < 0:
        raise ValueError("max_cells must not be negative")
    got = _core.choose_grid(image, reach, width, oversampling, voxels, min(max_cells, 2**64 - 1))
    if voxel is not None:
        one_axis = scalar_image and np.ndim(voxel) == 0 and (k.ndim == 2 or k.ndim == 0)
        _warn_large(tuple(got["shape"]), image, reach, voxels, width, oversampling, one_axis)
    crop = tuple(slice(c, c + n) for c, n in zip(got["crop_start"], image))
    return GridParameters(tuple(got["shape"]), tuple(got["extent"]), got["beta"], width, image,
                          crop)


def _bytes_text(b):
    units = ["bytes", "kB", "MB", "GB", "TB", "PB", "EB"]
    u = 0
    while b >= 1000 and u < len(units) - 1:
        b = b / 1000
        u += 1
    return f"{b:.3g} {units[u]}"


def _warn_large(shape, image, reach, voxels, width, oversampling, one_axis):
    """The voxel mode grew the grid beyond twice alpha * n on some axis: say
    how large it is, why, and what the default mode would give."""
    least = []
    for n in image:
        q = math.ceil(oversampling * n)
        least.append(q + (q - n) % 2)
    ratios = [q / m for q, m in zip(shape, least)]
    if not any(q > 2 * m for q, m in zip(shape, least)):
        return
    a = ratios.index(max(ratios))
    lo, hi = reach[a]
    top = max(lo, hi)
    s = 1.0 / (2.0 * voxels[a])
    other = ""
    try:
        d = _core.choose_grid((image[a],) * 3, [reach[a]] * 3, width, oversampling,
                              (0.0, 0.0, 0.0), 2**64 - 1)
        other = (f"; without 'voxel' kb_grid keeps {least[a]} cells with a voxel of "
                 f"{1.0 / (2.0 * d['extent'][0]):.6g}")
    except ValueError:
        pass
    axis = "each" if one_axis else "the " + "xyz"[a]
    cells = shape[0] * shape[1] * shape[2]
    warnings.warn(
        f"keeping the voxel of {voxels[a]:.6g} takes {shape[a]} cells on {axis} axis instead of "
        f"the {least[a]} of alpha*n ({shape[0]} x {shape[1]} x {shape[2]}, "
        f"{_bytes_text(16.0 * cells)} as complex double): the data reach |k| = {top:.6g}, "
        f"{100.0 * top / s:.4g}% of the extent {s:.6g}, and the kernel must stay W/2 cells "
        f"inside the grid{other}", LargeGridWarning, stacklevel=3)
