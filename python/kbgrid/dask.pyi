from typing import Any, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import Nufft

def make_plan(coords: npt.ArrayLike, image_shape: Union[int, Sequence[int]],
              **options: Any) -> Nufft: ...
def reconstruct_one(coords: npt.ArrayLike, data: npt.ArrayLike,
                    image_shape: Union[int, Sequence[int]], method: str = ...,
                    **options: Any) -> npt.NDArray[np.complex128]: ...
def reconstruct(problems: Sequence[Tuple[npt.ArrayLike, npt.ArrayLike]],
                image_shape: Union[int, Sequence[int]], *, client: Any = ...,
                method: str = ..., **options: Any) -> npt.NDArray[np.complex128]: ...
