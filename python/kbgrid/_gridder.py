"""kbgrid.Gridder: a plan for one trajectory on one grid with one kernel."""
import numpy as np

from . import _arrays, _core, _usage


class Gridder:
    r"""A gridding plan: M sample positions on one grid with one kernel.

    Parameters
    ----------
    grid_shape : int or (int, int, int)
        Grid cells per axis, (nx, ny, nz); each at least 1 and below 2**31.
    extent : float or (float, float, float)
        k-space extent s per axis, finite and above 0: coordinates from -s to
        +s span the n cells of an axis, so a cell is 2s/n wide in the units of
        the coordinates.
    coords : array_like, shape (M, 3)
        Real sample positions, one row (kx, ky, kz) per sample, in the units
        of the extents. Its memory (C order) is the 3 x M layout of the
        Octave plug-ins. Copied (to float64, or float32 for a complex64
        plan) when needed; never written.
    width : float
        Kernel width W in grid cells, finite and above 0.
    beta : float
        Kernel shape (:func:`kb_beta` gives the usual choice).
    threads : int, optional
        Worker threads per call: 0 (default) takes ``KBGRID_NUM_THREADS``,
        else ``OMP_NUM_THREADS``, else every CPU the process may use; never
        more than those CPUs. Results are the same bits for any count.
    boundary : {"cut", "periodic"}, optional
        ``"cut"`` (default): the kernel is cut off at the grid's faces;
        nothing wraps. ``"periodic"``: it wraps around them, as if the grid
        repeated without end (kernels at most 4096 cells wide).
    dtype : {numpy.complex64, numpy.complex128}, optional
        The plan's precision: the dtype of what it returns, and the one its
        inputs are converted to. Default complex64 when `coords` is a
        float32 array, else complex128. A complex64 plan keeps float32
        coordinates (others are rounded to float32), places each on the grid
        in double and then works in single precision: the float arithmetic
        of the C++ ``GridderF``, the same bits at any thread count, within a
        relative error of a few 1e-7 of the complex128 results.

    Notes
    -----
    On an axis of n cells and extent s, a coordinate k lies at the 1-based
    grid position

    .. math:: g = ((k / 2s) \cdot n + \lfloor n/2 \rfloor) + 1/2

    and reaches the cells c with :math:`|c - g| < W/2` on all three axes that
    lie inside the grid. Each such pair has the weight
    :math:`w(c, p) = (T(d_y) T(d_x)) T(d_z)`, T the tabulated kernel
    :math:`I_0(\beta \sqrt{1 - (2d/W)^2}) / W` (10000 entries, read at the far
    edge of each distance bin), every product rounded on its own. These are
    the sums of the Octave plug-ins ``Regridding`` and ``Degridding``, with the
    same bits.

    Grids are indexed ``g[ix, iy, iz]`` (0-based) as the plug-ins'
    ``g(ix+1, iy+1, iz+1)``; their memory is x fastest (a single grid comes
    back Fortran-ordered, a batch as a transposed view of a C-ordered
    (C, nz, ny, nx) buffer).

    A plan pickles as its parameters and coordinates and is planned again
    when loaded. One plan may serve several Python threads at once; every
    call releases the GIL.
    """

    def __init__(self, grid_shape, extent, coords, width, beta, threads=0, boundary="cut",
                 dtype=None):
        self._dtype = _plan_dtype(dtype, coords)
        if not isinstance(boundary, str) or boundary not in ("cut", "periodic"):
            raise ValueError(f'boundary must be "cut" or "periodic", got {boundary!r}')
        self._boundary = boundary
        self._shape = _arrays.grid_shape(grid_shape)
        extent = _arrays.triple(extent, "extent")
        for s in extent:
            if not np.isfinite(s) or not s > 0:
                raise ValueError(f"extent must be finite and above 0, got {extent}")
        self._extent = extent
        self._width = _arrays.real_scalar(width, "width", positive=True)
        self._beta = _arrays.real_scalar(beta, "beta")
        self._threads_asked = int(threads)
        threads = _arrays.thread_count(threads)
        self._threads = threads
        self._coords = _arrays.coordinates(coords, _arrays.real_dtype(self._dtype))
        cells = self._shape[0] * self._shape[1] * self._shape[2]
        if cells > 2**59:
            raise ValueError(f"the grid {self._shape} has more than 2^59 cells")
        self._plan = self._make_plan(self._coords)
        self._warned = set()

    # Plan parameters -----------------------------------------------------
    @property
    def grid_shape(self):
        """(nx, ny, nz), grid cells per axis."""
        return self._shape

    @property
    def extent(self):
        """(sx, sy, sz), the k-space extent per axis."""
        return self._extent

    @property
    def width(self):
        """Kernel width W in grid cells."""
        return self._width

    @property
    def beta(self):
        """Kernel shape beta."""
        return self._beta

    @property
    def dtype(self):
        """The plan's precision, numpy.complex64 or numpy.complex128 (a dtype)."""
        return self._dtype

    @property
    def boundary(self):
        """``"cut"`` or ``"periodic"``."""
        return self._boundary

    @property
    def coords(self):
        """The (M, 3) float64 (float32 for a complex64 plan) coordinates of
        the plan (a read-only view)."""
        v = self._coords.view()
        v.flags.writeable = False
        return v

    @property
    def sample_count(self):
        """M, the number of samples."""
        return self._coords.shape[0]

    @property
    def samples_reaching_grid(self):
        """Samples that reach at least one cell."""
        return self._plan.samples_reaching_grid

    def grid_reach(self):
        """The plan's counts of where its samples meet the grid: samples that
        reach a cell (``on_grid``), that would also reach a position beyond a
        face if the grid went on without end and so lose kernel weight there
        (``cut_at_face``; samples outside the grid whose kernel would reach
        somewhere are among them), of those the ones that reach no cell at
        all (``cut_off_entirely``), and samples with a NaN or Inf coordinate
        (``non_finite``, reaching nothing)."""
        return dict(self._plan.reach())

    def _warn(self, words, data, read):
        """The plug-ins' usage warnings for one call: NaN or Inf among the
        values on every call, the plan's own ones once per plan and call."""
        found = _usage.value_warnings(words, _usage.non_finite_count(data, self._threads), read,
                                      self.sample_count)
        if words["nothing"] not in self._warned:
            self._warned.add(words["nothing"])
            found += _usage.plan_warnings(words, self.grid_reach(), self.sample_count,
                                          self._shape, self._width)
        _usage.issue(found, stacklevel=3)

    def set_coords(self, coords):
        """Plan new sample positions on the same grid, kernel and options.

        The plan is then the one ``Gridder(grid_shape, extent, coords, ...)``
        would make, to the bit, but keeps its kernel table and reuses its
        memory where that is large enough: the way to follow a trajectory
        that changes from frame to frame without planning from scratch.
        Calls from other threads wait while it runs.

        Parameters
        ----------
        coords : array_like, shape (M, 3)
            As for the constructor (any M, converted to the plan's real
            precision).

        Raises
        ------
        ValueError, TypeError
            Coordinates of the wrong shape; the plan is left as it was.
        MemoryError
            The room could not be had: the plan is planned again from its
            earlier coordinates before the error is raised.
        """
        new = _arrays.coordinates(coords, _arrays.real_dtype(self._dtype))
        try:
            self._plan.set_points(new)
        except MemoryError:
            if self._plan.empty:
                self._plan = self._make_plan(self._coords)
            raise
        self._coords = new
        self._warned = set()

    def _make_plan(self, coords):
        core_plan = _core.PlanF if self._dtype == np.complex64 else _core.Plan
        return core_plan(self._shape, self._extent, coords, self._width, self._beta,
                         self._threads, self._boundary)

    # Calls ---------------------------------------------------------------
    def spread(self, samples, normalise=False, out=None):
        r"""Spread samples onto the grid (the adjoint of :meth:`interpolate`).

        Every cell is written with

        .. math:: G[c] = \sum_p w(c, p) \, S[p]

        summed in increasing p (+0.0 where no sample reaches), the bits of
        ``Regridding(S, ..., 0)``. With ``normalise=True`` each cell whose
        weight sum :math:`A[c] = \sum_p w(c, p)` is non-zero is then divided
        by it (``Regridding(..., 1)``).

        Parameters
        ----------
        samples : array_like, shape (M,) or (C, M)
            Real or complex values (any numeric dtype, layout or strides;
            converted to the plan's precision: complex64 is widened for a
            complex128 plan, complex128 rounded for a complex64 one). A
            leading axis is a batch of coils, each exactly what a single call
            gives.
        normalise : bool, optional
        out : numpy.ndarray, optional
            Where to write: of the plan's dtype and the result's shape with x
            fastest in memory (``np.empty(shape, plan.dtype, order="F")`` for
            one grid). Every cell is written; reusing it spares the
            allocation.

        Returns
        -------
        numpy.ndarray of the plan's dtype, shape (nx, ny, nz) or (C, nx, ny, nz)
            Indexed g[ix, iy, iz], x fastest in memory.

        Warns
        -----
        NonFiniteValuesWarning
            NaN or Inf among the samples (counted over every coil).
        NonFiniteCoordinatesWarning, NoSampleOnGridWarning, NearFaceWarning
            The plan's usage warnings, once per plan and kind of call.

        All with the texts of the Octave plug-ins, given after the call's
        work is done (a warning turned into an error leaves `out` written).
        """
        sets, data = _arrays.samples_array(samples, self.sample_count, dtype=self._dtype)
        buf, view = _arrays.new_volumes(sets, self._shape, out, self._dtype)
        if out is not None and np.may_share_memory(out, data):
            raise ValueError("out must not overlap the samples")
        self._plan.spread(data, buf.reshape(-1), 1 if sets is None else sets, bool(normalise))
        self._warn(_usage.SPREAD, data, data.size)
        return view

    def interpolate(self, grid, out=None):
        r"""Interpolate the grid at the samples (the adjoint of :meth:`spread`).

        .. math:: S[p] = \sum_c w(c, p) \, G[c]

        summed over the cells that p reaches in storage order (x fastest,
        then y, then z) from +0.0; +0.0 where p reaches nothing. The bits of
        ``Degridding``.

        Parameters
        ----------
        grid : array_like, shape (nx, ny, nz) or (C, nx, ny, nz)
            Real or complex, any layout (copied when not x fastest already,
            or not of the plan's precision).
        out : numpy.ndarray, optional
            Where to write: C-contiguous, of the plan's dtype and the
            result's shape.

        Returns
        -------
        numpy.ndarray of the plan's dtype, shape (M,) or (C, M)

        Warns
        -----
        NonFiniteValuesWarning
            NaN or Inf among the grid's cells (of any coil).
        NonFiniteCoordinatesWarning, NoSampleOnGridWarning, NearFaceWarning
            As for :meth:`spread`.
        """
        sets, data = _arrays.volumes_array(grid, self._shape, dtype=self._dtype)
        result = _arrays.new_samples(sets, self.sample_count, out, self._dtype)
        if out is not None and np.may_share_memory(out, data):
            raise ValueError("out must not overlap the grid")
        self._plan.interpolate(data, result.reshape(-1), 1 if sets is None else sets)
        self._warn(_usage.INTERPOLATE, data, data.size)
        return result

    # Pickling: parameters and coordinates, planned again on load ---------
    def __reduce__(self):
        return (Gridder, (self._shape, self._extent, self._coords, self._width, self._beta,
                          self._threads_asked, self._boundary, self._dtype))

    def __repr__(self):
        return (f"kbgrid.Gridder(grid_shape={self._shape}, extent={self._extent}, "
                f"coords=<{self.sample_count} x 3>, width={self._width}, beta={self._beta}"
                + (f", boundary={self._boundary!r}" if self._boundary != "cut" else "")
                + (", dtype=complex64)" if self._dtype == np.complex64 else ")"))


def _plan_dtype(dtype, coords):
    """The plan's dtype: complex64 or complex128 as asked, else complex64 for
    float32 coordinates and complex128 for any others."""
    if dtype is None:
        given = getattr(coords, "dtype", None)
        return np.dtype(np.complex64 if given == np.float32 else np.complex128)
    try:
        d = np.dtype(dtype)
    except TypeError:
        raise TypeError(f"dtype must be numpy.complex64 or numpy.complex128, got {dtype!r}") from None
    if d in (np.complex64, np.complex128):
        return d
    raise TypeError(f"dtype must be numpy.complex64 or numpy.complex128, got {dtype!r}")
