#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kbgrid::detail {

int resolve_threads(int threads) {
  if (threads > 0) return threads;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

struct Shared {
  std::atomic<std::int64_t> next{0};
  std::int64_t items;
  WorkFunction work;
  void* context;

  void drain(int worker) {
    for (;;) {
      const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
      if (item >= items) return;
      work(context, item, worker);
    }
  }
};

}  // namespace

void run_parallel(int threads, std::int64_t items, WorkFunction work, void* context) noexcept {
  if (items <= 0) return;
  const int workers = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), items));
  if (workers == 1) {
    for (std::int64_t i = 0; i < items; ++i) work(context, i, 0);
    return;
  }
  Shared shared;
  shared.items = items;
  shared.work = work;
  shared.context = context;
  constexpr int kMaxWorkers = 256;
  std::thread pool[kMaxWorkers - 1];
  int started = 0;
  for (int w = 1; w < std::min(workers, kMaxWorkers); ++w) {
    try {
      pool[started] = std::thread([&shared, w] { shared.drain(w); });
      ++started;
    } catch (...) {
      break;  // no more threads to be had: the rest of the work stays here
    }
  }
  shared.drain(0);
  for (int k = 0; k < started; ++k) pool[k].join();
}

}  // namespace kbgrid::detail
