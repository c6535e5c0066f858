// A build without FFTW3 has no NUFFT: making a plan is refused with a
// sentence that says why, and the plan stays empty.
#include <gtest/gtest.h>

#include <string>

#include "kbgrid/nufft.h"

namespace kbgrid {
namespace {

TEST(NufftWithoutFftw, PlansAreRefused) {
  const double coords[3] = {0.0, 0.0, 0.0};
  Nufft plan;
  const Status st = Nufft::create({8, 8, 8}, coords, 1, {}, plan);
  EXPECT_EQ(st.code, StatusCode::invalid_argument);
  EXPECT_NE(std::string(st.what).find("FFTW3"), std::string::npos) << st.what;
  EXPECT_TRUE(plan.empty());
}

}  // namespace
}  // namespace kbgrid
