#pragma once

// A host error waiting to be raised. It is a plain value with fixed-size text
// so that it can be filled deep inside a call and raised once every frame that
// owned memory has returned: the host's error call does not return, and on
// some hosts it does not unwind either.

#include <cstdarg>
#include <cstdio>

// The text is formatted by the C library's vsnprintf; under MinGW-w64 that
// is its own C99 one (%zu, %lld, %a), which __MINGW_PRINTF_FORMAT names to
// the format checker, rather than the Microsoft run-time's.
#if defined(__MINGW_PRINTF_FORMAT)
#define KBGRID_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define KBGRID_PRINTF_FORMAT printf
#endif

namespace kbgrid::host {

struct HostError {
  char id[64];     // "<Function>:<reason>"
  char text[400];  // what went wrong, naming the input by position
};

// Fills err with the identifier function:reason and the printf-formatted text.
// Always returns false, so that readers can `return fail(...)`.
[[gnu::format(KBGRID_PRINTF_FORMAT, 4, 5)]] bool fail(HostError& err, const char* function, const char* reason, const char* format, ...);

}  // namespace kbgrid::host
