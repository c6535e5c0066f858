"""The usage warnings of a Gridder's calls, with the texts of the Octave
plug-ins. Where the samples meet the grid comes from the plan itself (the
core counts it while it works out each sample's cells); the data's
non-finite values are counted here, once per call."""
import warnings

import numpy as np

from . import _core
from ._errors import (NearFaceWarning, NoSampleOnGridWarning, NonFiniteCoordinatesWarning,
                      NonFiniteValuesWarning)

# What a call's words differ in: the values it reads and what their NaN or
# Inf does, what becomes of samples at no position, what an empty result is.
SPREAD = {
    "values": "samples",
    "effect": "every cell they reach is NaN or Inf, and so is all of the image after the Fourier "
              "transform; leave them out (isfinite) or set them to zero",
    "dropped": "so they are left out of the grid",
    "nothing": "the grid is all zero",
}
INTERPOLATE = {
    "values": "elements of the volume",
    "effect": "every sample that reaches one of them is NaN or Inf",
    "dropped": "so their values are zero",
    "nothing": "every sample is zero",
}


def _format_value(v):
    """A double as the messages print it: up to 15 significant digits."""
    if np.isnan(v):
        return "NaN"
    if np.isinf(v):
        return "Inf" if v > 0 else "-Inf"
    return f"{v:.15g}"


def non_finite_count(data, threads):
    """Values of a C-contiguous complex128 or float64 array with a NaN or Inf
    (in either part), counted by the core on `threads` workers; of a
    complex64 or float32 array, counted by NumPy."""
    if data.dtype in (np.complex64, np.float32):
        flat = data.reshape(-1)
        if flat.dtype.kind == "c":
            return int(np.count_nonzero(~(np.isfinite(flat.real) & np.isfinite(flat.imag))))
        return int(np.count_nonzero(~np.isfinite(flat)))
    return _core.count_non_finite(data.reshape(-1), threads)


def value_warnings(words, bad, read, count):
    """The warning about `bad` NaN or Inf among the `read` values of a call
    on a plan of `count` samples."""
    if count == 0 or bad == 0:
        return []
    verb = "is" if bad == 1 else "are"
    return [(NonFiniteValuesWarning,
             f"{bad} of the {read} {words['values']} {verb} NaN or Inf: {words['effect']}")]


def plan_warnings(words, reach, count, shape, width):
    """The warnings a plan's reach deserves, in the plug-ins' order."""
    if count == 0:
        return []
    found = []
    nx, ny, nz = shape
    bad = reach["non_finite"]
    if bad:
        found.append((NonFiniteCoordinatesWarning,
                      f"{bad} of the {count} samples {'has' if bad == 1 else 'have'} a NaN or Inf "
                      f"coordinate: they lie at no position and reach no cell, "
                      f"{words['dropped']}"))
    if reach["on_grid"] == 0:
        found.append((NoSampleOnGridWarning,
                      f"none of the {count} samples reaches a cell of the {nx} x {ny} x {nz} "
                      f"grid, so {words['nothing']}: the coordinates must be in the units of the "
                      f"extents and lie within -s .. +s"))
        return found
    cut = reach["cut_at_face"]
    if cut > count // 100:
        outside = ""
        if reach["cut_off_entirely"]:
            outside = f" ({reach['cut_off_entirely']} of them reach no cell at all)"
        share = 100.0 * cut / count
        found.append((NearFaceWarning,
                      f"{cut} of {count} samples ({share:.3g}%) lie within W/2 = "
                      f"{_format_value(width * 0.5)} cells of a face of the {nx} x {ny} x {nz} "
                      f"grid or beyond it and lose kernel weight there{outside}; kb_grid chooses "
                      f"a grid size and extent that keep every sample inside the face margin"))
    return found


def issue(found, stacklevel):
    for category, text in found:
        warnings.warn(text, category, stacklevel=stacklevel + 1)
