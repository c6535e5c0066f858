#pragma once

#include <cstdint>
#include <type_traits>

namespace kbgrid::detail {

// The most workers one parallel call uses, the calling thread included.
// Per-worker scratch is sized from workers_for (or min(threads, kMaxWorkers)),
// never from this constant alone.
inline constexpr int kMaxWorkers = 256;

// Worker count for a requested `threads`: 0 means every CPU this process may
// run on, anything else is taken as asked (at least 1).
int resolve_threads(int threads);

// Runs work(item, worker) for item = 0 .. items-1, each exactly once, on up to
// min(threads, kMaxWorkers) workers: the calling thread is worker 0, and
// every worker index is below that bound. Items are handed out in increasing
// order as workers become free, so callers list the heavy ones first.
//
// The helpers come from one pool shared by the whole process and kept between
// calls. The caller always works on its own items, so a call finishes however
// busy the pool is: calls from several threads at once, and calls made from
// inside a work item, all make progress (a worker that cannot be had leaves
// its share to the others). The outcome never depends on how many workers
// run. `work` must not throw.
template <typename Work>
void parallel_for(int threads, std::int64_t items, Work&& work);

// At most `threads` (and kMaxWorkers) workers, and no more than one per
// `per_worker` units of `work` (at least one): handing a share to another
// thread costs about as much as a few thousand cell updates, which small
// calls do not repay.
inline int workers_for(int threads, std::uint64_t work, std::uint64_t per_worker) {
  const std::uint64_t most = work / per_worker + 1;
  const int cap = threads < kMaxWorkers ? threads : kMaxWorkers;
  return most < static_cast<std::uint64_t>(cap) ? static_cast<int>(most) : cap;
}

// Type-erased core of parallel_for.
using WorkFunction = void (*)(void* context, std::int64_t item, int worker);
void run_parallel(int threads, std::int64_t items, WorkFunction work, void* context) noexcept;

template <typename Work>
void parallel_for(int threads, std::int64_t items, Work&& work) {
  auto call = [](void* context, std::int64_t item, int worker) {
    (*static_cast<std::remove_reference_t<Work>*>(context))(item, worker);
  };
  run_parallel(threads, items, call, const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace kbgrid::detail
