#pragma once

// The C++ interface of kbgrid: gridding of non-Cartesian 3-D samples with a
// Kaiser-Bessel kernel, its adjoint, and the matching roll-off correction;
// the non-uniform FFT between images and samples.
#include "kbgrid/complex.h"
#include "kbgrid/deapodize.h"
#include "kbgrid/geometry.h"
#include "kbgrid/gridder.h"
#include "kbgrid/kernel.h"
#include "kbgrid/nufft.h"
#include "kbgrid/parameters.h"
#include "kbgrid/status.h"
