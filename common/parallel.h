#pragma once

#include <cstdint>

namespace kbgrid::detail {

// Worker count for a requested `threads`: 0 means every CPU this process may
// run on, anything else is taken as asked (at least 1).
int resolve_threads(int threads);

// Runs work(item, worker) for item = 0 .. items-1, each exactly once, on up to
// `threads` workers (the calling thread is worker 0; worker < threads).
// Items are handed out in increasing order as workers become free, so
// callers list the heavy ones first. If a worker thread cannot be started,
// the ones that did start (and the caller) do all the work: the outcome never
// depends on how many run. `work` must not throw.
template <typename Work>
void parallel_for(int threads, std::int64_t items, Work&& work);

// Type-erased core of parallel_for.
using WorkFunction = void (*)(void* context, std::int64_t item, int worker);
void run_parallel(int threads, std::int64_t items, WorkFunction work, void* context) noexcept;

template <typename Work>
void parallel_for(int threads, std::int64_t items, Work&& work) {
  auto call = [](void* context, std::int64_t item, int worker) {
    (*static_cast<Work*>(context))(item, worker);
  };
  run_parallel(threads, items, call, &work);
}

}  // namespace kbgrid::detail
