import os
from typing import Optional, Union

import numpy as np
import numpy.typing as npt

PathLike = Union[str, os.PathLike]

def write_cfl(path: PathLike, array: npt.ArrayLike) -> None: ...
def read_cfl(path: PathLike) -> npt.NDArray[np.complex64]: ...

class IsmrmrdData:
    data: npt.NDArray[np.complex128]
    trajectory: npt.NDArray[np.float64]
    acquisitions: int
    xml: Optional[str]

def read_ismrmrd(path: PathLike, dataset: str = ..., include_noise: bool = ...) -> IsmrmrdData: ...
