#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "reference_data.h"

namespace kbgrid::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LibmAgreement differing(std::uint64_t ulps, double smallest_exp_argument = kInf) {
  return LibmAgreement{10, 1, ulps, smallest_exp_argument};
}

// The comparison the reference tests rest on: the bit where every call
// agrees, the bound (and no further) where one does not, and non-finite
// values only against themselves either way.
TEST(ReferenceComparison, BitWhereCallsAgreeBoundWhereNot) {
  const double one_ulp_up = std::nextafter(1.0, 2.0);
  struct Case {
    const char* what;
    bool calls_agree;
    double actual, expected, allowed;
    bool matches;
  };
  const Case cases[] = {
      {"same bits", true, 1.5, 1.5, 0.0, true},
      {"one ulp, calls agree", true, one_ulp_up, 1.0, 1.0, false},
      {"one ulp, within the bound", false, one_ulp_up, 1.0, DBL_EPSILON, true},
      {"just past the bound", false, one_ulp_up, 1.0, DBL_EPSILON / 2, false},
      {"NaN against NaN", false, kNaN, -kNaN, 0.0, true},
      {"NaN against a number", false, kNaN, 1.0, kInf, false},
      {"infinity against a number", false, kInf, 1e308, kInf, false},
      {"infinity against itself", false, -kInf, -kInf, 0.0, true},
      {"zeros of either sign, calls agree", true, 0.0, -0.0, 1.0, false},
  };
  for (const auto& c : cases) {
    const LibmAgreement libm = c.calls_agree ? LibmAgreement{10, 0, 0, kInf} : differing(1);
    EXPECT_EQ(static_cast<bool>(MatchesReference(libm, {2.0, c.actual}, {2.0, c.expected}, {0.0, c.allowed})),
              c.matches)
        << c.what;
  }
  EXPECT_FALSE(MatchesReference(differing(1), {1.0}, {1.0, 2.0}, 1.0)) << "lengths";
}

// The bounds grow with the ulps and with the condition of each computation,
// and never vanish.
TEST(ReferenceComparison, BoundsScaleWithUlpsAndCondition) {
  EXPECT_EQ(kernel_table_relative_bound(differing(4), 10.0), 4.0 * kernel_table_relative_bound(differing(1), 10.0));
  EXPECT_GT(kernel_table_relative_bound(differing(1), 14.0), kernel_table_relative_bound(differing(1), 4.0));
  EXPECT_GT(kernel_table_relative_bound(differing(1), 0.0), 0.0);
  // sinh from two exponentials: ill-conditioned for a small argument.
  EXPECT_GT(rolloff_relative_bound(differing(1, 1e-3)), 300.0 * rolloff_relative_bound(differing(1)));
  EXPECT_GT(deapodization_relative_bound(differing(1)), 6.0 * rolloff_relative_bound(differing(1)));
  const auto cells = gridding_absolute_bounds(differing(1), 10.0, 20, {0.0, 2.0, kInf});
  EXPECT_EQ(cells[0], 0.0);
  EXPECT_GT(cells[1], 2.0 * 3.0 * kernel_table_relative_bound(differing(1), 10.0));
  EXPECT_EQ(cells[2], kInf);
}

}  // namespace
}  // namespace kbgrid::testing
