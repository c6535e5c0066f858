#pragma once

// The whole C++ interface of kbgrid: gridding of non-Cartesian samples with a
// Kaiser-Bessel kernel and the matching roll-off correction.
#include "common/split_complex.h"
#include "deapodization/deapodize_volume.h"
#include "deapodization/rolloff_profile.h"
#include "gridding/grid_engine.h"
#include "gridding/kernel_table.h"
