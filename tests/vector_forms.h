#pragma once

// The interpolation's vector forms as a plan's tuning forces them, which of
// them this processor runs, and grids of ordinary values with special ones
// among them for the comparisons with the oracle.

#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "gridding/detail/interpolate_simd.h"
#include "gridding/detail/spread_block.h"
#include "random_cases.h"

namespace kbgrid::testing {

struct Form {
  const char* name;
  bool allow_avx2, allow_avx512;
  detail::InterpolationForm form;
};

inline constexpr Form kForms[] = {
    {"plain", false, false, detail::InterpolationForm::plain},
    {"AVX2", true, false, detail::InterpolationForm::avx2},
    {"AVX-512", true, true, detail::InterpolationForm::avx512},
};

inline bool cpu_runs(detail::InterpolationForm form) {
  switch (form) {
    case detail::InterpolationForm::avx2: return detail::cpu_has_avx2();
    case detail::InterpolationForm::avx512: return detail::cpu_has_avx2() && detail::cpu_has_avx512();
    default: return true;
  }
}

// Ordinary values with a few NaNs, infinities, huge values, subnormals and
// negative zeros among them, so that most samples stay finite and some meet
// every special value.
template <typename Real>
std::vector<Real> sparse_specials(CaseGenerator& gen, std::size_t n) {
  using limits = std::numeric_limits<Real>;
  const Real huge = std::is_same_v<Real, double> ? Real(1e300) : Real(3e38);
  const Real specials[] = {limits::quiet_NaN(), limits::infinity(), -limits::infinity(), huge, -huge,
                           limits::denorm_min(), -Real(0)};
  std::vector<Real> v(n);
  for (Real& x : v) x = static_cast<Real>(gen.value(-2.0, 2.0)) * (gen.pick(50) ? Real(1) : Real(0)) + Real(0);
  for (std::size_t k = 0; k < n / 500 + 1; ++k) v[gen.pick(n)] = specials[gen.pick(std::size(specials))];
  return v;
}

}  // namespace kbgrid::testing
