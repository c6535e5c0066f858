#pragma once

namespace kbgrid {

// Complex data as two planes of doubles, the way the hosts hand out complex
// arrays: element k is (re[k], im[k]).
struct SplitComplex {
  double* re;
  double* im;
};

// Read-only counterpart, for inputs that the core must never write.
struct ConstSplitComplex {
  const double* re;
  const double* im;
};

}  // namespace kbgrid
