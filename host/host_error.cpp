/*
 * Formats an error's identifier and message into its fixed buffers, where over-long text is cut
 * but stays NUL-terminated.
 */
#include "host/host_error.h"

#include <cstdio>

namespace kbgrid::host {

bool fail(HostError& err, const char* function, const char* reason, const char* format, ...) {
  std::snprintf(err.id, sizeof err.id, "%s:%s", function, reason);
  va_list args;
  va_start(args, format);
  std::vsnprintf(err.text, sizeof err.text, format, args);
  va_end(args);
  return false;
}

}  // namespace kbgrid::host
