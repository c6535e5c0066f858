#pragma once

#include <cstdint>

#include "gridding/detail/axis_footprint.h"

namespace kbgrid::detail {

// axis_run with the candidates' distances, tests and table indices taken
// eight lanes at a time in 256-bit registers where the processor has AVX2:
// the same operations per candidate, so the same run and entries. Falls back
// to axis_run for ranges of more than eight candidates, and everywhere on
// builds without the AVX2 form.
AxisRun axis_run_wide(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                      std::int32_t capacity);

}  // namespace kbgrid::detail
