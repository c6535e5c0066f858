#pragma once

// Decisions the entry points take on host values, kept free of the host API so
// that they can be tested without a host.

#include <cstddef>
#include <cstdint>

#include "kbgrid/gridder.h"
#include "kbgrid/status.h"

namespace kbgrid::host {

// The normalise flag is the lowest 8 bits of the value truncated toward zero
// to a signed 64-bit integer: 257 and -1 are on, 256 and 0.9 are off. A value
// that has no such integer (NaN, +-Inf, magnitude 2^63 or more) is off.
bool decode_normalise_flag(double value);

enum class GridSizeStatus { ok, not_finite, negative, too_large };

// A grid size is the value truncated toward zero; it must land in
// 0 .. 2^31 - 1 (so -0.7 is 0 and fine). `size` is written only on ok.
GridSizeStatus grid_size_from_double(double value, std::int32_t& size);

// Largest number of cells per plane that the plug-ins accept: the two planes
// of a complex volume together must stay within the largest object size
// (PTRDIFF_MAX bytes) so that no byte count anywhere can wrap.
constexpr std::uint64_t kMaxCells = static_cast<std::uint64_t>(PTRDIFF_MAX) / (2 * sizeof(double));

// nx*ny*nz when it does not exceed kMaxCells; false when the product is larger
// or cannot even be represented. Sizes must be non-negative.
bool grid_cell_count(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::uint64_t& cells);

// Number of samples the gridding uses: one per complete x, y, z triple.
inline std::uint64_t sample_count_from_coords(std::uint64_t coord_elements) {
  return coord_elements / 3;
}

// More samples than one plan takes.
inline bool too_many_samples(std::uint64_t samples) { return samples > Gridder::max_samples; }

// Worker threads for one plug-in call, from the environment's values (null
// when a variable is unset): KBGRID_NUM_THREADS if it holds a positive count,
// else OMP_NUM_THREADS (its first entry, as in "8,2"), else `cpus`, the CPUs
// the process may run on; never more than `cpus` (at least 1). Values that
// are not a positive count are passed over. Results are the same bits for
// any count.
int thread_count_from_environment(const char* kbgrid_num_threads, const char* omp_num_threads,
                                  int cpus);

// The reason in a plug-in's error identifier for a failure the core reports
// on inputs the plug-in has checked: "outOfMemory" where memory could not be
// had, "internal" for a refusal, which the plug-in's own checks are there to
// rule out (so it is a fault of the plug-in).
const char* failure_reason(StatusCode code);

// Writes a double the way the hosts print it in messages ("NaN", "Inf",
// "-Inf", otherwise up to 15 significant digits) into buf, always
// NUL-terminated. Returns buf.
const char* format_value(double value, char* buf, std::size_t size);

}  // namespace kbgrid::host
