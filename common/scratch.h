#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kbgrid::detail {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Scratch memory that the core obtains and releases within one call. It never
// throws: a null pointer tells the caller that the memory could not be had.
template <typename T>
using Scratch = std::unique_ptr<T[], FreeDeleter>;
using ScratchBuffer = Scratch<double>;

// Room for `bytes` from the C heap; large blocks are asked to be backed by
// huge pages where the system offers them (Linux), which spares the first
// touch of a plan's or a grid's worth of scratch thousands of page faults.
// Released with std::free; null when it cannot be obtained.
void* allocate_scratch(std::size_t bytes) noexcept;

// Uninitialised room for `count` values of T, for buffers that are written in
// full before they are read; null when it cannot be obtained (a count whose
// byte size does not fit included). A zero count still yields a valid pointer.
template <typename T>
Scratch<T> make_scratch_array(std::uint64_t count) {
  if (count > SIZE_MAX / sizeof(T)) return Scratch<T>();
  return Scratch<T>(static_cast<T*>(allocate_scratch((count ? count : 1) * sizeof(T))));
}

// Zero-filled (calloc gives +0.0 bits), or null when `count` doubles cannot be
// obtained. A zero count still yields a valid pointer.
inline ScratchBuffer make_zeroed_scratch(std::size_t count) {
  return ScratchBuffer(static_cast<double*>(std::calloc(count ? count : 1, sizeof(double))));
}

inline ScratchBuffer make_scratch(std::size_t count) { return make_scratch_array<double>(count); }

}  // namespace kbgrid::detail
