#pragma once

#include <cstddef>

#include "common/split_complex.h"

namespace kbgrid {

// Complex element k at (re[k * stride], im[k * stride]). Separate planes have
// stride 1; interleaved data (re, im, re, im, ...), as both hosts now store
// complex arrays, is re = data, im = data + 1 with stride 2.
struct StridedComplex {
  double* re;
  double* im;
  std::ptrdiff_t stride;
};

struct ConstStridedComplex {
  const double* re;
  const double* im;
  std::ptrdiff_t stride;
};

inline StridedComplex strided(SplitComplex c) { return {c.re, c.im, 1}; }
inline ConstStridedComplex strided(ConstSplitComplex c) { return {c.re, c.im, 1}; }

}  // namespace kbgrid
