"""Warning categories of kbgrid."""


class KbgridWarning(UserWarning):
    """A call that runs but is almost certainly not what was meant.

    The result is the same, bit for bit, with or without the warning. Silence
    one kind with ``warnings.simplefilter("ignore", kbgrid.NearFaceWarning)``
    or all of them with ``kbgrid.KbgridWarning``.
    """


class NoSampleOnGridWarning(KbgridWarning):
    """There are samples and none reaches a cell of the grid (coordinates in
    other units than the extents)."""


class NearFaceWarning(KbgridWarning):
    """More than 1 % of the samples lie within W/2 cells of a face of the grid
    or beyond it and lose kernel weight there."""


class NonFiniteValuesWarning(KbgridWarning):
    """Some of the values a call reads (samples to spread, a grid to
    interpolate) are NaN or Inf: every result they reach is too."""


class NonFiniteCoordinatesWarning(KbgridWarning):
    """Some samples have a NaN or Inf coordinate: they lie at no position and
    reach no cell (left out of a spread grid, zero when interpolated)."""


class LargeGridWarning(KbgridWarning):
    """:func:`grid_parameters` with a fixed voxel grew the grid beyond twice
    alpha * n on an axis (the result is the same with the warning off)."""
