"""Centred discrete Fourier transforms over the last three axes, the ones
the gridding chain needs between spreading and the roll-off correction."""
import numpy as np


def _ramps(q, sign):
    """Per-axis phase ramps (pre, post) of the centred transform on q cells.

    Inverse (sign -1): pre[c] = exp(-2 pi i ((c (q - 1)) mod 2q) / 2q),
    post[c] = exp(-2 pi i (((2h - 1)(2c - q + 1)) mod 4q) / 4q), h = q div 2;
    the forward transform uses the conjugates in the other order. The
    integer residues keep the phases exact before the one rounding of exp."""
    c = np.arange(q, dtype=np.int64)
    h = q // 2
    a = np.exp(-2j * np.pi * (np.mod(c * (q - 1), 2 * q) / (2 * q)))
    b = np.exp(-2j * np.pi * (np.mod((2 * h - 1) * (2 * c - q + 1), 4 * q) / (4 * q)))
    if sign < 0:
        return a, b
    return np.conj(b), np.conj(a)


def _apply(x, sign):
    x = np.asarray(x)
    if x.ndim < 3:
        raise ValueError(f"the transform runs over the last three axes; got shape {x.shape}")
    out = x.astype(np.complex128, copy=True)
    axes = (-3, -2, -1)
    for d in axes:
        pre, _ = _ramps(out.shape[d], sign)
        shape = [1] * out.ndim
        shape[d] = out.shape[d]
        out *= pre.reshape(shape)
    if sign < 0:
        out = np.fft.ifftn(out, axes=axes, norm="forward")
    else:
        out = np.fft.fftn(out, axes=axes, norm="backward")
    for d in axes:
        _, post = _ramps(out.shape[d], sign)
        shape = [1] * out.ndim
        shape[d] = out.shape[d]
        out *= post.reshape(shape)
    return out


def centered_ifftn(grid):
    r"""The unnormalised inverse DFT with k = 0 and x = 0 at the centres
    (``centered_ifftn`` of the Octave helpers): on each of the last three
    axes of q cells,

    .. math:: f[x] = \sum_{c=0}^{q-1} g[c] \, e^{2\pi i (c - c_0)(x - x_0)/q}

    with :math:`c_0 = \lfloor q/2 \rfloor - 1/2` the 0-based grid position of
    k = 0 (between the two middle cells of an even axis) and
    :math:`x_0 = (q - 1)/2` the image's centre, no 1/q factor. Applied to the
    output of :meth:`Gridder.spread`, it gives the gridded image at the voxel
    positions :math:`(x - x_0) / (2s)`.
    """
    return _apply(grid, -1)


def centered_fftn(image):
    r"""The forward counterpart of :func:`centered_ifftn` (its adjoint):

    .. math:: g[c] = \sum_{x=0}^{q-1} f[x] \, e^{-2\pi i (c - c_0)(x - x_0)/q}
    """
    return _apply(image, +1)
