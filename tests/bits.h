#pragma once

// Bit-for-bit comparison of double (or float) arrays for the tests. Two values match when
// their bits are identical or both are NaN (a NaN's sign and payload carry no
// meaning and are not reproduced by the reference data).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kbgrid::testing {

inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof a);
  std::memcpy(&ub, &b, sizeof b);
  return ua == ub;
}

inline bool same_bits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint32_t ua, ub;
  std::memcpy(&ua, &a, sizeof a);
  std::memcpy(&ub, &b, sizeof b);
  return ua == ub;
}

// Reports the first mismatch (index and both values in hex) and the count.
template <typename Real>
::testing::AssertionResult SameBits(const Real* actual, const std::vector<Real>& expected, std::size_t n) {
  if (n != expected.size())
    return ::testing::AssertionFailure() << "length " << n << " vs " << expected.size();
  std::size_t bad = 0, first = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!same_bits(actual[i], expected[i]) && bad++ == 0) first = i;
  if (bad == 0) return ::testing::AssertionSuccess();
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu of %zu differ; first at %zu: %a vs expected %a", bad, n, first,
                static_cast<double>(actual[first]), static_cast<double>(expected[first]));
  return ::testing::AssertionFailure() << buf;
}

inline ::testing::AssertionResult SameBits(const std::vector<double>& actual,
                                           const std::vector<double>& expected) {
  return SameBits(actual.data(), expected, actual.size());
}

inline ::testing::AssertionResult SameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  return SameBits(actual.data(), expected, actual.size());
}

}  // namespace kbgrid::testing
