#include "common/scratch.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kbgrid::detail {

void* allocate_scratch(std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes >= 2 * kHugePage) {
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
    // Advice only: without huge pages the block works all the same.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
  }
#endif
  return std::malloc(bytes);
}

}  // namespace kbgrid::detail
