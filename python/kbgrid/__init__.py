"""kbgrid: exact, fast Kaiser-Bessel gridding for 3-D non-Cartesian MRI.

The plans and calls of the C++ core with NumPy arrays in and out:

- :class:`Gridder` spreads samples onto a grid and interpolates them back,
  bit for bit as the Octave plug-ins ``Regridding`` and ``Degridding``;
- :class:`Nufft`, the non-uniform FFT (adjoint, forward, normal operator)
  to a tolerance;
- :func:`deapodize` (``Unapod``), :func:`rolloff_scale`, :func:`kb_beta` and
  :func:`grid_parameters` (``kb_grid``);
- :func:`centered_ifftn`, :func:`centered_fftn`,
  :func:`gridding_reconstruction`, :class:`GriddingOperator`,
  :func:`density_compensation` (``kb_density``) and :func:`cg` (``kb_cg``,
  with coil sensitivities);
- :mod:`kbgrid.io` (.cfl/.hdr, ISMRMRD) and :mod:`kbgrid.dask` (many
  reconstructions on a dask.distributed cluster).

Usage warnings come as :class:`KbgridWarning` subclasses.
"""
from ._deapodize import deapodize, kb_beta, rolloff_profile, rolloff_scale
from ._errors import (KbgridWarning, LargeGridWarning, NearFaceWarning, NoSampleOnGridWarning,
                      NonFiniteCoordinatesWarning, NonFiniteValuesWarning)
from ._fft import centered_fftn, centered_ifftn
from ._gridder import Gridder
from ._nufft import Nufft
from ._parameters import GridParameters, grid_parameters
from ._recon import GriddingOperator, cg, density_compensation, gridding_reconstruction

__version__ = "0.1.0"

__all__ = [
    "Gridder",
    "GridParameters",
    "GriddingOperator",
    "KbgridWarning",
    "LargeGridWarning",
    "NearFaceWarning",
    "NoSampleOnGridWarning",
    "NonFiniteCoordinatesWarning",
    "NonFiniteValuesWarning",
    "Nufft",
    "centered_fftn",
    "centered_ifftn",
    "cg",
    "deapodize",
    "density_compensation",
    "grid_parameters",
    "gridding_reconstruction",
    "kb_beta",
    "rolloff_profile",
    "rolloff_scale",
]
