"""Where a trajectory's samples meet the grid, decided as the core decides
which cells a sample reaches, and the warnings that follow from it.

Everything the warnings need is worked out by grid_reach alone, so it can be
replaced by the core's own classification without touching its callers.
"""
import warnings

import numpy as np

from ._errors import NearFaceWarning, NoSampleOnGridWarning


def _axis(g, half, n):
    """Per sample: some cell 1..n lies strictly within half of the grid
    position g (inside), some position <= 0 or >= n + 1 does (outside).

    Rounded, |i - g| still falls as i nears g and rises after, so the one or
    two integers nearest to g decide."""
    with np.errstate(invalid="ignore"):
        f = np.floor(g)
        lo = np.clip(f, 1, n)
        hi = np.clip(f + 1, 1, n)
        inside = (half > np.abs(lo - g)) | (half > np.abs(hi - g))
        top = float(n) + 1.0
        between = (g >= 0.0) & (g <= top)
        at_faces = (half > np.abs(0.0 - g)) | (half > np.abs(top - g))
        beyond = (half > np.abs(f - g)) | (half > np.abs((f + 1.0) - g))
        outside = np.where(between, at_faces, beyond)
    return inside, outside


def grid_reach(coords, shape, extent, width):
    """Counts over the (M, 3) float64 coordinates: samples that reach a cell
    (on_grid), that would also reach a cell beyond a face if the grid went on
    without end (cut_at_face; samples outside the grid are among them), and
    of those, the ones that reach no cell inside (cut_off_entirely)."""
    half = width * 0.5
    inside_all = np.ones(coords.shape[0], dtype=bool)
    somewhere = np.ones(coords.shape[0], dtype=bool)
    beyond_any = np.zeros(coords.shape[0], dtype=bool)
    for a in range(3):
        n, s = shape[a], extent[a]
        g = ((coords[:, a] / (s * 2.0)) * float(n) + float(n // 2)) + 0.5
        inside, outside = _axis(g, half, n)
        inside_all &= inside
        somewhere &= inside | outside
        beyond_any |= outside
    cut = somewhere & beyond_any
    return {
        "on_grid": int(np.count_nonzero(inside_all)),
        "cut_at_face": int(np.count_nonzero(cut)),
        "cut_off_entirely": int(np.count_nonzero(cut & ~inside_all)),
    }


def _format_value(v):
    """A double as the messages print it: up to 15 significant digits."""
    if np.isnan(v):
        return "NaN"
    if np.isinf(v):
        return "Inf" if v > 0 else "-Inf"
    return f"{v:.15g}"


def usage_warnings(reach, count, shape, width, nothing):
    """The (category, text) warnings one call deserves; `nothing` says what
    an empty result is ("the grid is all zero", "every sample is zero")."""
    if count == 0:
        return []
    nx, ny, nz = shape
    if reach["on_grid"] == 0:
        return [(NoSampleOnGridWarning,
                 f"none of the {count} samples reaches a cell of the {nx} x {ny} x {nz} grid, so "
                 f"{nothing}: the coordinates must be in the units of the extents and lie within "
                 f"-s .. +s")]
    cut = reach["cut_at_face"]
    if cut > count // 100:
        outside = ""
        if reach["cut_off_entirely"]:
            outside = f" ({reach['cut_off_entirely']} of them reach no cell at all)"
        share = 100.0 * cut / count
        return [(NearFaceWarning,
                 f"{cut} of {count} samples ({share:.3g}%) lie within W/2 = "
                 f"{_format_value(width * 0.5)} cells of a face of the {nx} x {ny} x {nz} grid or "
                 f"beyond it and lose kernel weight there{outside}; kb_grid chooses a grid size "
                 f"and extent that keep every sample inside the face margin")]
    return []


def issue(found, stacklevel):
    for category, text in found:
        warnings.warn(text, category, stacklevel=stacklevel + 1)
