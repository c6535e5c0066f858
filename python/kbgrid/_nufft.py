"""kbgrid.Nufft: a non-uniform FFT plan for one trajectory and one image size."""
import threading

import numpy as np

from . import _arrays, _core

# The tolerances the kernels are chosen for (relative l2 error), per dtype:
# float rounding leaves a single-precision plan no room below 1e-5.
TOLERANCE_RANGE = (1e-12, 1e-2)
TOLERANCE_RANGES = {np.dtype(np.complex128): TOLERANCE_RANGE, np.dtype(np.complex64): (1e-5, 1e-2)}
# The default tolerance of each dtype.
DEFAULT_TOL = {np.dtype(np.complex128): 1e-6, np.dtype(np.complex64): 1e-5}


def _plan_dtype(dtype, coords):
    """The plan's complex dtype: as asked, else complex64 for float32
    coordinates and complex128 for any other."""
    if dtype is None:
        kind = getattr(np.asarray(coords), "dtype", None)
        return np.dtype(np.complex64 if kind == np.float32 else np.complex128)
    try:
        d = np.dtype(dtype)
    except TypeError:
        d = None
    if d not in TOLERANCE_RANGES:
        raise TypeError(f"dtype must be numpy.complex64 or numpy.complex128, got {dtype!r}")
    return d


def _real_dtype(dtype):
    return np.float32 if dtype == np.complex64 else np.float64


def _complex_samples(samples, count, dtype, what="samples"):
    return _arrays.samples_array(samples, count, what, complex_dtype=dtype)


def _complex_volumes(image, shape, dtype, what="image"):
    return _arrays.volumes_array(image, shape, what, complex_dtype=dtype)


def _weights(weights, count, real_dtype=np.float64):
    if weights is None:
        return None
    w = np.asarray(weights)
    if w.dtype.kind not in "fiub":
        raise TypeError(f"weights must be real, got dtype {w.dtype}")
    if w.shape != (count,):
        raise ValueError(f"weights must have shape ({count},), one per sample, got {w.shape}")
    with np.errstate(over="ignore"):  # beyond float32: Inf, refused below
        w = np.ascontiguousarray(w, dtype=real_dtype)
    if not np.all(np.isfinite(w)):
        raise ValueError("weights hold NaN or Inf")
    w.flags.writeable = False
    return w


def _check_out(out, data, what):
    if out is not None and np.may_share_memory(out, data):
        raise ValueError(f"out must not overlap the {what}")


class Nufft:
    r"""A non-uniform FFT plan: M sample positions and an image of
    (nx, ny, nz) voxels.

    Parameters
    ----------
    image_shape : int or (int, int, int)
        Voxels per axis, (nx, ny, nz); each at least 1.
    coords : array_like, shape (M, 3)
        Real, finite sample positions, one row (kx, ky, kz) per sample, in
        cycles per field of view: on an axis of n voxels, -n/2 .. n/2 spans
        the Nyquist range, and a position k + n is the same sample as k (the
        sums below are periodic in k). Copied to the plan's real dtype
        (float32 for a complex64 plan, else float64); never written.
    tol : float, optional
        The relative l2 error asked of :meth:`adjoint` and :meth:`forward`
        against the exact sums, 1e-12 .. 1e-2 (default 1e-6); for a
        complex64 plan 1e-5 .. 1e-2 (default 1e-5). It picks the kernel width
        and the grid's oversampling.
    threads : int, optional
        Worker threads per call: 0 (default) takes ``KBGRID_NUM_THREADS``,
        else ``OMP_NUM_THREADS``, else every CPU the process may use; never
        more than those CPUs. Results are the same bits for any count.
    sign : {+1, -1}, optional
        The sign s of the adjoint's exponent (the forward has -s).
    weights : array_like, shape (M,), optional
        Real sample weights W of :meth:`normal` (A^H W A); all 1 when None.
    width : int, optional
        An explicit kernel width in grid cells, 2 .. 16, instead of the one
        `tol` picks (then `tol` is not used and no accuracy is promised).
    beta : float, optional
        With `width`: the kernel's shape (0: the usual one).
    oversampling : float, optional
        With `width`: the grid's oversampling, 1.25 .. 3 (0: 2).
    dtype : numpy.complex64 or numpy.complex128, optional
        The plan's precision: samples and images are computed and returned
        in it, data of the other precision (or real) is converted to it, and
        coordinates and weights are held in its real type. Default:
        complex64 when `coords` is a float32 array, else complex128. A
        complex64 plan spreads, transforms and corrects in float (its kernel
        too); its positions on the grid are still formed in double, so
        sub-cell accuracy holds on large grids.

    Notes
    -----
    Voxel j (0-based) of an axis of n voxels lies at
    :math:`x_j = (j - \lfloor n/2 \rfloor) / n` (the plain FFT's centring:
    x = 0 at j = n // 2). With :math:`x_j` the position of voxel
    j = (ix, iy, iz) and s = `sign`,

    .. math::

        \text{adjoint:}\quad f_j = \sum_{p=0}^{M-1} c_p\, e^{+s\,2\pi i\, k_p \cdot x_j}

        \text{forward:}\quad c_p = \sum_j f_j\, e^{-s\,2\pi i\, k_p \cdot x_j}

    each within `tol` in relative l2 norm (:math:`\|f - f_\text{exact}\|_2
    \le \text{tol}\, \|f_\text{exact}\|_2`); forward is the adjoint of
    adjoint to rounding. :meth:`normal` is :math:`A^H W A` (A = forward)
    through a Toeplitz embedding, within the tolerance of
    ``adjoint(weights * forward(x))``.

    Images are indexed ``f[ix, iy, iz]`` as :class:`Gridder`'s grids, x
    fastest in memory (a single image comes back Fortran-ordered). A
    leading axis of samples (C, M) or images (C, nx, ny, nz) is a batch of
    coils, each the same bits as its single call.

    A plan pickles as its parameters, coordinates and weights and is planned
    again when loaded. One plan may serve several Python threads at once;
    every call releases the GIL.
    """

    def __init__(self, image_shape, coords, tol=None, threads=0, sign=+1, weights=None, *,
                 width=0, beta=0.0, oversampling=0.0, dtype=None):
        self._shape = _arrays.grid_shape(image_shape, "image_shape")
        self._dtype = _plan_dtype(dtype, coords)
        self._tol = DEFAULT_TOL[self._dtype] if tol is None else _arrays.real_scalar(tol, "tol")
        lo, hi = TOLERANCE_RANGES[self._dtype]
        if not lo <= self._tol <= hi:
            raise ValueError(f"tol must lie in {lo:g} .. {hi:g} for a {self._dtype} plan, "
                             f"got {self._tol!r}")
        if isinstance(sign, bool) or sign not in (1, -1):
            raise ValueError(f"sign must be +1 or -1, got {sign!r}")
        self._sign = int(sign)
        width_value = _arrays.real_scalar(width, "width")
        if width_value != int(width_value):
            raise ValueError(f"width must be a whole number of cells, 2 .. 16 (0: from tol), "
                             f"got {width!r}")
        self._width_asked = int(width_value)
        self._beta_asked = _arrays.real_scalar(beta, "beta")
        self._oversampling_asked = _arrays.real_scalar(oversampling, "oversampling")
        self._threads_asked = int(threads)
        threads = _arrays.thread_count(threads)
        real = _real_dtype(self._dtype)
        self._coords = _arrays.coordinates(coords, real)
        if not np.all(np.isfinite(self._coords)):
            raise ValueError("coords hold NaN or Inf (or values beyond float32 for a complex64 "
                             "plan); every sample needs a position")
        self._weights = _weights(weights, self._coords.shape[0], real)
        tol_core = self._tol if self._width_asked == 0 else DEFAULT_TOL[self._dtype]
        make = _core.NufftPlanF if self._dtype == np.complex64 else _core.NufftPlan
        self._plan = make(self._shape, self._coords, tol_core, self._width_asked,
                          self._beta_asked, self._oversampling_asked, threads, self._sign)
        self._normal = None
        self._normal_lock = threading.Lock()

    # Plan parameters -----------------------------------------------------
    @property
    def image_shape(self):
        """(nx, ny, nz), image voxels per axis."""
        return self._shape

    @property
    def grid_shape(self):
        """The oversampled grid the plan spreads onto, per axis."""
        return tuple(self._plan.grid_shape)

    @property
    def dtype(self):
        """The plan's precision, numpy.complex64 or numpy.complex128 (a dtype)."""
        return self._dtype

    @property
    def tol(self):
        """The tolerance asked (not used with an explicit width)."""
        return self._tol

    @property
    def sign(self):
        """The sign of the adjoint's exponent."""
        return self._sign

    @property
    def width(self):
        """The kernel's width in grid cells."""
        return self._plan.width

    @property
    def beta(self):
        """The kernel's shape."""
        return self._plan.beta

    @property
    def coords(self):
        """The (M, 3) coordinates of the plan, float32 or float64 as its dtype
        (a read-only view)."""
        v = self._coords.view()
        v.flags.writeable = False
        return v

    @property
    def weights(self):
        """The (M,) weights of :meth:`normal` in the plan's real dtype, or
        None (all 1)."""
        return self._weights

    @property
    def sample_count(self):
        """M, the number of samples."""
        return self._coords.shape[0]

    # Calls ---------------------------------------------------------------
    def adjoint(self, samples, out=None):
        r"""Samples to image: :math:`f_j = \sum_p c_p e^{+s 2\pi i k_p \cdot x_j}`.

        Parameters
        ----------
        samples : array_like, shape (M,) or (C, M)
            Real or complex (converted to the plan's dtype); a leading axis
            is a batch of coils.
        out : numpy.ndarray, optional
            Where to write: the plan's dtype, the result's shape, x fastest
            in memory (``np.empty(shape, plan.dtype, order="F")`` for one
            image).

        Returns
        -------
        numpy.ndarray of the plan's dtype, shape (nx, ny, nz) or (C, nx, ny, nz)
            Indexed f[ix, iy, iz].
        """
        sets, data = _complex_samples(samples, self.sample_count, self._dtype)
        buf, view = _arrays.new_volumes(sets, self._shape, out, self._dtype)
        _check_out(out, data, "samples")
        self._plan.adjoint(data, buf.reshape(-1), 1 if sets is None else sets)
        return view

    def forward(self, image, out=None):
        r"""Image to samples: :math:`c_p = \sum_j f_j e^{-s 2\pi i k_p \cdot x_j}`.

        Parameters
        ----------
        image : array_like, shape (nx, ny, nz) or (C, nx, ny, nz)
            Real or complex, any layout (copied when not x fastest already or
            not of the plan's dtype).
        out : numpy.ndarray, optional
            Where to write: C-contiguous, the plan's dtype, the result's shape.

        Returns
        -------
        numpy.ndarray of the plan's dtype, shape (M,) or (C, M)
        """
        sets, data = _complex_volumes(image, self._shape, self._dtype)
        result = _arrays.new_samples(sets, self.sample_count, out, self._dtype)
        _check_out(out, data, "image")
        self._plan.forward(data, result.reshape(-1), 1 if sets is None else sets)
        return result

    def _normal_class(self):
        return _core.NormalPlanF if self._dtype == np.complex64 else _core.NormalPlan

    def _normal_plan(self):
        with self._normal_lock:
            if self._normal is None:
                self._normal = self._normal_class()(self._plan, self._weights)
            return self._normal

    def normal_operator(self, weights):
        """A callable image -> image applying A^H W A for other weights than
        the plan's (shape (M,), real); it shares nothing with later calls."""
        plan = self._normal_class()(self._plan, _weights(weights, self.sample_count,
                                                         _real_dtype(self._dtype)))
        return lambda image, out=None: self._apply_normal(plan, image, out)

    def normal(self, image, out=None):
        r"""The normal operator :math:`A^H W A`, image to image:
        :math:`g_j = \sum_p w_p e^{+s 2\pi i k_p \cdot x_j}
        \sum_l f_l e^{-s 2\pi i k_p \cdot x_l}`, within the plan's tolerance
        of ``adjoint(weights * forward(image))``.

        Its point-spread kernel (on a grid of twice the image size) is made
        at the first call and kept by the plan.

        Parameters
        ----------
        image : array_like, shape (nx, ny, nz) or (C, nx, ny, nz)
        out : numpy.ndarray, optional
            As for :meth:`adjoint`.

        Returns
        -------
        numpy.ndarray of the plan's dtype, of the image's shape
        """
        return self._apply_normal(self._normal_plan(), image, out)

    def _apply_normal(self, plan, image, out):
        sets, data = _complex_volumes(image, self._shape, self._dtype)
        buf, view = _arrays.new_volumes(sets, self._shape, out, self._dtype)
        _check_out(out, data, "image")
        plan.apply(data, buf.reshape(-1), 1 if sets is None else sets)
        return view

    # Pickling: parameters, coordinates and weights, planned again on load
    def __reduce__(self):
        return (_rebuild, (self._shape, self._coords, self._tol, self._threads_asked, self._sign,
                           self._weights, self._width_asked, self._beta_asked,
                           self._oversampling_asked, self._dtype.name))

    def __repr__(self):
        return (f"kbgrid.Nufft(image_shape={self._shape}, coords=<{self.sample_count} x 3>, "
                f"tol={self._tol:g}, sign={self._sign:+d}, width={self.width}, "
                f"dtype={self._dtype.name})")


def _rebuild(shape, coords, tol, threads, sign, weights, width, beta, oversampling, dtype=None):
    return Nufft(shape, coords, tol, threads, sign, weights, width=width, beta=beta,
                 oversampling=oversampling, dtype=dtype)
