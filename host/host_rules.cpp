#include "host/host_rules.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "kbgrid/geometry.h"

namespace kbgrid::host {

bool decode_normalise_flag(double value) {
  // 2^63 is exact in double; anything at or beyond it in magnitude (and NaN,
  // for which the comparison is false) has no 64-bit integer to truncate to.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(std::fabs(value) < kTwo63)) return false;
  const std::int64_t truncated = static_cast<std::int64_t>(value);
  return (static_cast<std::uint64_t>(truncated) & 0xffu) != 0;
}

GridSizeStatus grid_size_from_double(double value, std::int32_t& size) {
  if (!std::isfinite(value)) return GridSizeStatus::not_finite;
  const double truncated = std::trunc(value);
  if (truncated < 0.0) return GridSizeStatus::negative;
  if (truncated > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return GridSizeStatus::too_large;
  size = static_cast<std::int32_t>(truncated);
  return GridSizeStatus::ok;
}

bool grid_cell_count(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::uint64_t& cells) {
  if (nx < 0 || ny < 0 || nz < 0) return false;
  // The core's count, which never wraps (kTooManyCells beyond its own limit).
  const std::uint64_t n = cell_count(GridSize{nx, ny, nz});
  if (n > kMaxCells) return false;
  cells = n;
  return true;
}

const char* format_value(double value, char* buf, std::size_t size) {
  if (size == 0) return buf;
  if (std::isnan(value))
    std::snprintf(buf, size, "NaN");
  else if (std::isinf(value))
    std::snprintf(buf, size, value > 0 ? "Inf" : "-Inf");
  else
    std::snprintf(buf, size, "%.15g", value);
  return buf;
}

namespace {

// A positive decimal count at the start of `text` (leading blanks allowed,
// ending at the end, a comma or a blank), capped at 4096; 0 when there is none.
int positive_count(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  long long value = 0;
  const char* digits = text;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text - '0');
    if (value > 4096) value = 4096;
    ++text;
  }
  if (text == digits) return 0;
  if (*text != '\0' && *text != ',' && *text != ' ' && *text != '\t') return 0;
  return static_cast<int>(value);
}

}  // namespace

int thread_count_from_environment(const char* kbgrid_num_threads, const char* omp_num_threads,
                                  int cpus) {
  const int most = cpus > 0 ? cpus : 1;
  int n = positive_count(kbgrid_num_threads);
  if (n == 0) n = positive_count(omp_num_threads);
  return n == 0 || n > most ? most : n;
}

const char* failure_reason(StatusCode code) {
  return code == StatusCode::out_of_memory ? "outOfMemory" : "internal";
}

}  // namespace kbgrid::host
