#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bits.h"
#include "gridding/kernel_table.h"
#include "reference_data.h"

namespace kbgrid {
namespace {

using testing::SameBits;

std::vector<double> table_for(double width, double beta) {
  std::vector<double> t(kKernelTableSize);
  build_kernel_table(t.data(), width, beta, kKernelTableSize);
  return t;
}

// Bit for bit where this C library's pow and exp answer as the reference's
// did; within the bound of docs/accuracy.md where they do not.
TEST(KernelTable, MatchesReferenceTables) {
  for (const auto& r : testing::reference_records("table")) {
    SCOPED_TRACE(::testing::Message() << "W=" << r.header[0] << " beta=" << r.header[1] << ", "
                                      << r.libm.differing << " calls differ");
    EXPECT_TRUE(testing::MatchesReference(r.libm, table_for(r.header[0], r.header[1]), r.arrays.at("values"),
                                          testing::kernel_table_relative_bound(r.libm, r.header[1])));
  }
}

// I0 from its power series, in long double: exact to far below the table's
// error for the arguments here.
long double bessel_i0(long double x) {
  long double term = 1.0L, sum = 1.0L;
  const long double q = x * x / 4.0L;
  for (int k = 1; k < 200 && term > sum * 1e-21L; ++k) {
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
  }
  return sum;
}

// Every entry within the error bound of its Abramowitz & Stegun formula:
// 1.6e-7 (9.8.1, on I0 >= 1) below 3.75, 1.9e-7 on sqrt(x) e^-x I0(x) >= 0.3989
// (9.8.2) above, relative 4.8e-7; the table runs at 3.3e-8 and 8.4e-8.
::testing::AssertionResult follows_bessel(const std::vector<double>& t, double width, double beta) {
  for (int k = 0; k < kKernelTableSize; ++k) {
    const long double u = static_cast<long double>(k + 1) / (kKernelTableSize - 1);
    if (!(u < 1.0L)) continue;
    const long double x = beta * std::sqrt(1.0L - u * u), exact = bessel_i0(x) / width;
    const double bound = x < 3.75L ? 1.6e-7 : 4.8e-7;
    if (std::fabs(static_cast<long double>(t[k]) - exact) > bound * exact)
      return ::testing::AssertionFailure() << "entry " << k << ": " << t[k] << " vs " << static_cast<double>(exact);
  }
  return ::testing::AssertionSuccess();
}

TEST(KernelTable, WorkedExamples) {
  const auto t4 = table_for(4.0, 10.0);
  EXPECT_TRUE(follows_bessel(t4, 4.0, 10.0));  // entry 0 close to I0(10) / 4
  EXPECT_TRUE(follows_bessel(table_for(6.0, 13.9), 6.0, 13.9));
  EXPECT_TRUE(follows_bessel(table_for(2.5, 3.0), 2.5, 3.0));
  EXPECT_LT(t4[1], t4[0]);
  for (int k = 1; k < kKernelTableSize; ++k) ASSERT_LE(t4[k], t4[k - 1]) << k;
  EXPECT_GT(t4[9997], 0.25);
  EXPECT_EQ(t4[9998], 0.25);
  EXPECT_EQ(t4[9999], 0.25);

  const auto t3 = table_for(3.0, 5.0);
  EXPECT_TRUE(follows_bessel(t3, 3.0, 5.0));
  EXPECT_EQ(t3[9998], 1.0 / 3.0);
  EXPECT_EQ(t3[9999], 1.0 / 3.0);
}

TEST(KernelTable, DegenerateParameters) {
  for (double v : table_for(6.0, 0.0)) ASSERT_EQ(v, 1.0 / 6.0);
  for (double v : table_for(0.0, 8.0)) ASSERT_EQ(v, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(SameBits(table_for(4.0, -10.0), table_for(4.0, 10.0)));
  const auto nan_beta = table_for(4.0, std::nan(""));
  EXPECT_TRUE(std::isnan(nan_beta[0]));
  EXPECT_EQ(nan_beta[9999], 0.25);  // outside the support nothing reads beta
}

TEST(KernelTable, NonPositiveCountWritesNothing) {
  std::vector<double> t(4, -7.0);
  build_kernel_table(t.data(), 4.0, 10.0, 0);
  build_kernel_table(t.data(), 4.0, 10.0, -3);
  for (double v : t) EXPECT_EQ(v, -7.0);
}

TEST(KernelTable, ArgumentOfExactly375UsesTheLargeFormula) {
  // A three-entry table puts entry 0 at u = 0.5, so t = 0.75 and
  // x = sqrt(0.75) * beta, which this beta makes exactly 3.75.
  const double beta = 3.75 / std::sqrt(0.75);
  ASSERT_EQ(std::sqrt(0.75) * beta, 3.75);
  double t[3];
  build_kernel_table(t, 2.0, beta, 3);
  const double q = 3.75 / 3.75;
  const double p = ((((((((0.00392377 * q - 0.01647633) * q + 0.02635537) * q - 0.02057706) * q +
                        0.00916281) * q - 0.00157565) * q + 0.00225319) * q + 0.01328592) * q +
                    0.39894228);
  EXPECT_EQ(t[0], ((std::exp(3.75) / std::sqrt(3.75)) * p) / 2.0);
}

}  // namespace
}  // namespace kbgrid
