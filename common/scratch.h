#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kbgrid {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Scratch memory that the core obtains and releases within one call. It never
// throws: a null pointer tells the caller that the memory could not be had.
using ScratchBuffer = std::unique_ptr<double[], FreeDeleter>;

// Zero-filled (calloc gives +0.0 bits), or null when `count` doubles cannot be
// obtained. A zero count still yields a valid pointer.
inline ScratchBuffer make_zeroed_scratch(std::size_t count) {
  return ScratchBuffer(static_cast<double*>(std::calloc(count ? count : 1, sizeof(double))));
}

// Uninitialised, for buffers that are written in full before they are read.
inline ScratchBuffer make_scratch(std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(double)) return ScratchBuffer();
  return ScratchBuffer(static_cast<double*>(std::malloc((count ? count : 1) * sizeof(double))));
}

}  // namespace kbgrid
