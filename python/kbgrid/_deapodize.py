"""The kernel's roll-off correction, kb_beta and the grid choice."""
import numpy as np

from . import _arrays, _core


def deapodize(volume, width, beta, threads=0):
    r"""Divide a volume by the kernel's roll-off (the bits of ``Unapod``).

    Each cell (i, j, k) of an (nx, ny, nz) volume is divided by
    :math:`v = (p_x[i] \, p_y[j]) \, p_z[k]` and multiplied by m, the largest
    non-NaN :math:`|v|` over the grid: ``out = (in / v) * m``, the division
    rounded before the product. The profile of an axis of n cells is
    :math:`\sin\sqrt{h} / \sqrt{h}` at :math:`x = (i + 0.5)/n - 0.5` with
    :math:`h = \pi^2 W^2 x^2 - \beta^2` (sinh where h <= 0). Divide by
    :func:`rolloff_scale` to remove m.

    Parameters
    ----------
    volume : array_like, shape (nx, ny, nz) or (C, nx, ny, nz)
        The inverse-transformed grid (real or complex, any layout); a
        leading axis is a stack, each volume corrected on its own.
    width, beta : float
        The kernel of the gridding.
    threads : int, optional
        As for :class:`Gridder`.

    Returns
    -------
    numpy.ndarray of complex128, the shape of `volume`, x fastest in memory.
    """
    a = np.asarray(volume)
    if a.ndim not in (3, 4):
        raise ValueError(f"volume must have shape (nx, ny, nz) or (C, nx, ny, nz), got {a.shape}")
    shape = a.shape[-3:]
    width = _arrays.real_scalar(width, "width")
    beta = _arrays.real_scalar(beta, "beta")
    threads = _arrays.thread_count(threads)
    sets, data = _arrays.volumes_array(a, shape, "volume")
    buf, view = _arrays.new_volumes(sets, shape)
    if sets is None:
        _core.deapodize(data, buf, shape, width, beta, threads)
    else:
        for c in range(sets):
            _core.deapodize(data[c], buf[c], shape, width, beta, threads)
    return view


def rolloff_scale(shape, width, beta):
    """m of :func:`deapodize`: the largest non-NaN magnitude of the roll-off
    over an (nx, ny, nz) grid (``unapod_scale``)."""
    return _core.rolloff_scale(_arrays.grid_shape(shape), _arrays.real_scalar(width, "width"),
                               _arrays.real_scalar(beta, "beta"))


def rolloff_profile(n, width, beta):
    """The roll-off of one axis of n cells (float64, n values)."""
    n = _arrays.grid_shape(n, "n")[0]
    return _core.rolloff_profile(n, _arrays.real_scalar(width, "width"),
                                 _arrays.real_scalar(beta, "beta"))


def kb_beta(width, oversampling):
    r"""The usual Kaiser–Bessel shape for kernel width W and grid
    oversampling alpha (grid cells per image voxel along an axis):

    .. math:: \beta = \pi \sqrt{W^2 / \alpha^2 \, (\alpha - 1/2)^2 - 0.8}

    (Beatty, Nishimura and Pauly, IEEE TMI 24(6), 2005). ``kb_beta(4, 2)``
    is 8.99615...

    Raises
    ------
    ValueError
        W not finite and above 0, alpha not finite and above 1/2, or the
        square root's argument not positive (kernel too narrow).
    TypeError
        A complex or non-numeric input.
    """
    return _core.kaiser_bessel_beta(_arrays.real_scalar(width, "width"),
                                    _arrays.real_scalar(oversampling, "oversampling"))
