#pragma once

#include "kbgrid/complex.h"

namespace kbgrid {

// Strided views are the public spans: element k at (re[k * stride],
// im[k * stride]); stride 1 for separate planes, 2 for interleaved data.
using StridedComplex = ComplexSpan;
using ConstStridedComplex = ConstComplexSpan;

inline StridedComplex strided(SplitComplex c) { return ComplexSpan::planes(c); }
inline ConstStridedComplex strided(ConstSplitComplex c) { return ConstComplexSpan::planes(c); }

}  // namespace kbgrid
