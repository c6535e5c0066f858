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

// At most `threads` workers, and no more than one per `per_worker` units of
// `work` (at least one): starting a thread costs about as much as a few
// thousand cell updates, which small calls do not repay.
inline int workers_for(int threads, std::uint64_t work, std::uint64_t per_worker) {
  const std::uint64_t most = work / per_worker + 1;
  return most < static_cast<std::uint64_t>(threads) ? static_cast<int>(most) : threads;
}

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
