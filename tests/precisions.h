#pragma once

// The two real types a typed test runs over. CTest lists each such test as
// Suite.Test<double> and Suite.Test<float>.

#include <gtest/gtest.h>

namespace kbgrid::testing {

using Precisions = ::testing::Types<double, float>;

}  // namespace kbgrid::testing
