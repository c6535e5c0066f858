"""Reconstructions built on Gridder and Nufft: the gridding chain as an
image-space operator, density compensation (Pipe and Menon) and conjugate
gradients (CGLS on a Gridder's model, CG on a Nufft's normal operator;
optionally with coil sensitivities)."""
import numpy as np

from . import _arrays
from ._deapodize import deapodize, rolloff_scale
from ._fft import centered_fftn, centered_ifftn
from ._gridder import Gridder
from ._nufft import Nufft


def _image_shape(image_shape, grid):
    n = _arrays.grid_shape(image_shape, "image_shape")
    for a in range(3):
        if n[a] > grid[a]:
            raise ValueError(f"image_shape {n} must not exceed the grid {grid} on any axis")
    return n


def _crop(n, q):
    """The central n of q cells per axis: lo + 0 .. lo + n - 1, lo = (q - n) div 2."""
    return tuple(slice((qa - na) // 2, (qa - na) // 2 + na) for na, qa in zip(n, q))


def gridding_reconstruction(plan, samples, image_shape=None):
    r"""The gridding chain: spread, centred inverse DFT, roll-off correction
    and crop, at the scale of the direct Fourier sum.

    ``image = deapodize(centered_ifftn(plan.spread(samples)), W, beta)
    / rolloff_scale(N, W, beta)``, cropped to the central `image_shape`
    voxels. With samples :math:`d_j` weighted by the k-space volume each
    stands for (analytic weights or :func:`density_compensation`), voxel x
    is about

    .. math:: \sum_j d_j \, e^{2\pi i k_j \cdot x}

    (x the voxel positions of :class:`GridParameters`, the units reciprocal
    to those of k), to the kernel's accuracy.

    Parameters
    ----------
    plan : Gridder
    samples : array_like, shape (M,) or (C, M)
    image_shape : int or (int, int, int), optional
        The crop (default: the whole grid).

    Returns
    -------
    numpy.ndarray of complex128, shape image_shape or (C,) + image_shape
    """
    q = plan.grid_shape
    n = q if image_shape is None else _image_shape(image_shape, q)
    volume = deapodize(centered_ifftn(plan.spread(samples)), plan.width, plan.beta)
    img = volume[(Ellipsis,) + _crop(n, q)] / rolloff_scale(q, plan.width, plan.beta)
    return img


class GriddingOperator:
    r"""The forward model of :func:`cg` on a plan's grid:

    .. math:: A = dV \cdot \mathrm{interpolate} \circ \mathrm{centered\_fftn}
              \circ \mathrm{zero\text{-}pad} \circ (\cdot / v)

    the image of `image_shape` voxels divided by the kernel's roll-off v
    (the profiles :func:`deapodize` divides by), zero-padded into the middle
    of the grid, transformed and interpolated at the samples, with
    :math:`dV = |\prod 1/(2s)|` the voxel volume. So
    :math:`(A x)_j \approx dV \sum_x x(x) e^{-2\pi i k_j \cdot x}`, the
    Riemann sum of the image's Fourier transform. :meth:`adjoint` is its
    exact adjoint (the gridding chain without weights, times dV).

    With `maps` (C, nx, ny, nz) coil sensitivities the model is SENSE:
    coil c sees :math:`A (S_c x)`, and the adjoint sums
    :math:`\bar S_c A^H y_c` over the coils.
    """

    def __init__(self, plan, image_shape, maps=None):
        if not isinstance(plan, Gridder):
            raise TypeError("plan must be a kbgrid.Gridder")
        self.plan = plan
        q = plan.grid_shape
        self.image_shape = _image_shape(image_shape, q)
        self._crop = _crop(self.image_shape, q)
        dv = abs(float(np.prod([1.0 / (2.0 * s) for s in plan.extent])))
        inverse = deapodize(np.ones(q), plan.width, plan.beta).real / rolloff_scale(
            q, plan.width, plan.beta)
        self._scale = np.ascontiguousarray(inverse[self._crop]) * dv
        if maps is None:
            self.maps = None
        else:
            m = np.asarray(maps)
            if m.ndim != 4 or m.shape[1:] != self.image_shape:
                raise ValueError(f"maps must have shape (C, {self.image_shape[0]}, "
                                 f"{self.image_shape[1]}, {self.image_shape[2]}), got {m.shape}")
            if m.dtype.kind not in "fiucb":
                raise TypeError(f"maps must be numeric, got dtype {m.dtype}")
            self.maps = m.astype(np.complex128)

    @property
    def coils(self):
        return None if self.maps is None else self.maps.shape[0]

    def forward(self, image):
        """A x: samples (M,), or (C, M) with maps."""
        x = np.asarray(image, dtype=np.complex128)
        if x.shape != self.image_shape:
            raise ValueError(f"image must have shape {self.image_shape}, got {x.shape}")
        x = x * self._scale
        if self.maps is not None:
            x = self.maps * x
        grid = np.zeros(x.shape[:-3] + self.plan.grid_shape, dtype=np.complex128)
        grid[(Ellipsis,) + self._crop] = x
        return self.plan.interpolate(centered_fftn(grid))

    def adjoint(self, samples):
        """A^H y: an image of image_shape."""
        g = centered_ifftn(self.plan.spread(samples))
        x = g[(Ellipsis,) + self._crop] * self._scale
        if self.maps is not None:
            if x.ndim != 4:
                raise ValueError("with maps the samples must have shape (C, M)")
            x = np.sum(np.conj(self.maps) * x, axis=0)
        return x


def density_compensation(plan, iterations=10, return_deviation=False):
    r"""Density-compensation weights by the fixed point of Pipe and Menon
    (Magn Reson Med 41:179, 1999), as the Octave helper ``kb_density``:

    .. math:: w \leftarrow w / \mathrm{Re}(\mathrm{interpolate}(\mathrm{spread}(w)))

    from w = 1 over the samples that reach the grid (the others get 0).
    Its fixed point makes the kernel-smoothed weight density 1 at every
    sample. The result is scaled by the cell volume
    :math:`\prod 2 s / N` times :math:`(\sinh\beta / \beta)^6` (the
    integral of the kernel's autocorrelation in cells³), so that w is the
    k-space volume each sample stands for, in the units of the coordinates
    cubed: ``gridding_reconstruction(plan, w * d)`` is then the image at the
    scale of the direct Fourier sum, as with analytic weights.

    Parameters
    ----------
    plan : Gridder
        The trajectory and grid (use the reconstruction's, 2x oversampled).
    iterations : int, optional
        Number of updates (default 10); the deviation falls about as
        1/updates.
    return_deviation : bool, optional
        Also return, per update, the root mean square of
        ``interpolate(spread(w)) - 1`` over the samples that reach the grid
        (one more pair of calls).

    Returns
    -------
    w : numpy.ndarray of float64, shape (M,)
    deviation : numpy.ndarray of float64, shape (iterations,), if asked
    """
    if not isinstance(plan, Gridder):
        raise TypeError("plan must be a kbgrid.Gridder")
    if isinstance(iterations, bool) or not float(iterations).is_integer() or iterations < 0:
        raise ValueError(f"iterations must be a whole number of at least 0, got {iterations!r}")
    iterations = int(iterations)

    def smoothed(w):
        return plan.interpolate(plan.spread(w)).real

    w = np.ones(plan.sample_count)
    c = smoothed(w)
    reached = c > 0
    w[~reached] = 0.0
    deviation = np.zeros(iterations)
    for i in range(iterations):
        w[reached] = w[reached] / c[reached]
        if i < iterations - 1 or return_deviation:
            c = smoothed(w)
        if return_deviation:
            deviation[i] = np.sqrt(np.mean((c[reached] - 1.0) ** 2)) if reached.any() else 0.0
    beta = plan.beta
    p0 = 1.0 if beta == 0 else np.sinh(beta) / beta
    cell_volume = abs(float(np.prod([2.0 * s / n for s, n in zip(plan.extent, plan.grid_shape)])))
    w = w * (cell_volume * p0**6)
    return (w, deviation) if return_deviation else w


def _iterations(iterations):
    if isinstance(iterations, bool) or not float(iterations).is_integer() or iterations < 0:
        raise ValueError(f"iterations must be a whole number of at least 0, got {iterations!r}")
    return int(iterations)


def _data(data, want, maps, dtype=np.complex128):
    d = np.asarray(data)
    if d.dtype.kind not in "fiucb":
        raise TypeError(f"data must be numeric, got dtype {d.dtype}")
    if d.shape != want:
        raise ValueError(f"data must have shape {want}, got {d.shape}"
                         + ("; several coils need maps" if maps is None and d.ndim == 2 else ""))
    d = d.astype(dtype)
    if not np.all(np.isfinite(d)):
        raise ValueError("data hold non-finite values")
    return d


def _maps(maps, image_shape, dtype=np.complex128):
    if maps is None:
        return None
    m = np.asarray(maps)
    if m.ndim != 4 or m.shape[1:] != tuple(image_shape):
        raise ValueError(f"maps must have shape (C, {image_shape[0]}, {image_shape[1]}, "
                         f"{image_shape[2]}), got {m.shape}")
    if m.dtype.kind not in "fiucb":
        raise TypeError(f"maps must be numeric, got dtype {m.dtype}")
    return m.astype(dtype)


def cg(plan, data, image_shape=None, *, maps=None, weights=None, lam=0.0, iterations=20,
       tolerance=1e-6, return_residuals=False):
    r"""Iterative reconstruction by conjugate gradients on the normal
    equations :math:`(A^H W A + \lambda I) x = A^H W d`, with coil
    sensitivities :math:`S_c` (SENSE) when `maps` are given:
    :math:`(\sum_c S_c^H A^H W A S_c + \lambda I) x = \sum_c S_c^H A^H W d_c`.

    With a :class:`Gridder`, A is :class:`GriddingOperator` and W = 1: the
    image is the object at the scale of gridding with k-space volume
    weights (as the Octave helper ``kb_cg``, plus coil sensitivities); CGLS
    applies A and A^H in turn. With a :class:`Nufft`, A is its
    :meth:`Nufft.forward` (the exact sum :math:`(Ax)_p = \sum_j x_j
    e^{-s 2\pi i k_p \cdot x_j}` to the plan's tolerance) and CG runs on
    its normal operator :meth:`Nufft.normal` (two FFTs of twice the image
    per iteration, no gridding), W the plan's weights or `weights`.

    Both start from x = 0. The data are scaled to a largest magnitude of 1
    for the iteration and the image scaled back, so tiny or huge data
    neither underflow nor overflow the norms.

    Parameters
    ----------
    plan : Gridder or Nufft
        Trajectory and operator; no density compensation for a Gridder.
    data : array_like, shape (M,), or (C, M) with maps
    image_shape : int or (int, int, int)
        A Gridder's image, at most the grid per axis (its central voxels;
        2x oversampling and ``kb_beta(W, 2)`` are usual). A Nufft's image
        is its own (None, or the same shape).
    maps : array_like, shape (C,) + image_shape, optional
        Coil sensitivities (SENSE).
    weights : array_like, shape (M,), optional
        With a Nufft: the sample weights W (at least 0; density
        compensation weights speed convergence), instead of the plan's.
    lam : float, optional
        Tikhonov weight λ >= 0, in the units of :math:`A^H W A`. For a
        Gridder this acts on a frequency k about as multiplication by
        dV ρ(k), ρ the samples per unit k-volume near k (1/w for volume
        weights w); ``dV / max(w) / 2`` damps little beyond the sparsest
        sampled shell. For a Nufft, :math:`A^H W A` has the scale of
        :math:`\sum_p w_p`.
    iterations : int, optional
        At most this many (default 20).
    tolerance : float, optional
        Stop once the relative residual falls to this (default 1e-6).
    return_residuals : bool, optional
        Also return ``residual`` (after iteration i,
        ``||b - (A^H W A + λ) x_i|| / ||b||``, b the right-hand side) and
        ``data_residual``
        (``sqrt(||W^(1/2) (d - A x_i)||^2 + λ ||x_i||^2) / ||W^(1/2) d||``;
        for a Nufft one more forward call per iteration).

    Returns
    -------
    image : numpy.ndarray of complex128 (a Nufft's dtype with a Nufft), shape image_shape
    residual, data_residual : numpy.ndarray of float64, if asked
    """
    lam = _arrays.real_scalar(lam, "lam")
    if lam < 0:
        raise ValueError(f"lam must be at least 0, got {lam}")
    iterations = _iterations(iterations)
    tolerance = float(tolerance)
    if not tolerance >= 0:
        raise ValueError(f"tolerance must be at least 0, got {tolerance}")
    if isinstance(plan, Nufft):
        return _cg_nufft(plan, data, image_shape, maps, weights, lam, iterations, tolerance,
                         return_residuals)
    if not isinstance(plan, Gridder):
        raise TypeError("plan must be a kbgrid.Gridder or a kbgrid.Nufft")
    if image_shape is None:
        raise TypeError("cg with a Gridder needs the image_shape")
    if weights is not None:
        raise ValueError("weights need a kbgrid.Nufft plan; with a Gridder, weight the data")
    op = GriddingOperator(plan, image_shape, maps)
    want = (plan.sample_count,) if maps is None else (op.coils, plan.sample_count)
    d = _data(data, want, maps)
    img = np.zeros(op.image_shape, dtype=np.complex128)
    residual, data_residual = [], []

    def done():
        r = np.asarray(residual, dtype=np.float64)
        dr = np.asarray(data_residual, dtype=np.float64)
        return (img, r, dr) if return_residuals else img

    peak = float(np.max(np.abs(d))) if d.size else 0.0
    if peak == 0.0:
        return done()
    d = d / peak
    r = d.copy()
    g = op.adjoint(r)
    gamma = np.vdot(g, g).real
    norm_b = np.sqrt(gamma)
    norm_d = np.sqrt(np.vdot(d, d).real)
    if norm_b == 0:
        return done()
    x = np.zeros_like(img)
    p = g
    for _ in range(iterations):
        ap = op.forward(p)
        delta = np.vdot(ap, ap).real + lam * np.vdot(p, p).real
        alpha = gamma / delta
        x = x + alpha * p
        r = r - alpha * ap
        g = op.adjoint(r) - lam * x
        gamma_next = np.vdot(g, g).real
        residual.append(np.sqrt(gamma_next) / norm_b)
        data_residual.append(np.sqrt(np.vdot(r, r).real + lam * np.vdot(x, x).real) / norm_d)
        if residual[-1] <= tolerance:
            break
        p = g + (gamma_next / gamma) * p
        gamma = gamma_next
    img = x * peak
    return done()


def _cg_nufft(plan, data, image_shape, maps, weights, lam, iterations, tolerance,
              return_residuals):
    shape = plan.image_shape
    if image_shape is not None and _arrays.grid_shape(image_shape, "image_shape") != shape:
        raise ValueError(f"image_shape must be the plan's {shape} (or None), got {image_shape!r}")
    # Everything in the plan's precision: data, maps, weights and iterates.
    dtype = plan.dtype
    maps = _maps(maps, shape, dtype)
    if weights is None:
        w = plan.weights
        normal = plan.normal
    else:
        normal = plan.normal_operator(weights)
        w = np.ascontiguousarray(weights, dtype=np.float32 if dtype == np.complex64 else np.float64)
    if w is not None and np.any(w < 0):
        raise ValueError("weights must be at least 0 for cg")
    m = plan.sample_count
    d = _data(data, (m,) if maps is None else (maps.shape[0], m), maps, dtype)
    wd = d if w is None else d * w

    def system(x):
        if maps is None:
            return normal(x) + lam * x
        return np.sum(np.conj(maps) * normal(maps * x), axis=0) + lam * x

    def misfit(x):
        """sqrt(||W^(1/2) (d - A x)||^2 + lam ||x||^2)"""
        e = d - plan.forward(x if maps is None else maps * x)
        a = np.abs(e) ** 2
        return np.sqrt(np.sum(a if w is None else a * w) + lam * np.vdot(x, x).real)

    img = np.zeros(shape, dtype=dtype)
    residual, data_residual = [], []

    def done():
        r = np.asarray(residual, dtype=np.float64)
        dr = np.asarray(data_residual, dtype=np.float64)
        return (img, r, dr) if return_residuals else img

    peak = float(np.max(np.abs(d))) if d.size else 0.0
    if peak == 0.0:
        return done()
    d, wd = (d / peak).astype(dtype, copy=False), (wd / peak).astype(dtype, copy=False)
    b = plan.adjoint(wd)
    if maps is not None:
        b = np.sum(np.conj(maps) * b, axis=0)
    rr = np.vdot(b, b).real
    norm_b = np.sqrt(rr)
    if norm_b == 0:
        return done()
    norm_d = np.sqrt(np.sum(np.abs(d) ** 2 if w is None else np.abs(d) ** 2 * w))
    x = np.zeros_like(img)
    r = b.copy()
    p = r
    for _ in range(iterations):
        q = system(p)
        alpha = rr / np.vdot(p, q).real
        x = x + alpha * p
        r = r - alpha * q
        rr_next = np.vdot(r, r).real
        residual.append(np.sqrt(rr_next) / norm_b)
        if return_residuals:
            data_residual.append(misfit(x) / norm_d if norm_d > 0 else 0.0)
        if residual[-1] <= tolerance:
            break
        p = r + (rr_next / rr) * p
        rr = rr_next
    img = x * peak
    return done()
