#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/parallel.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kbgrid::detail {
namespace {

// Runs `items` items on `threads` workers and checks that each ran exactly
// once, on a worker index below the bound the caller sizes its scratch by.
::testing::AssertionResult runs_each_item_once(int threads, std::int64_t items) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(items));
  std::atomic<int> bad_worker{0};
  const int bound = std::min(threads, kMaxWorkers);
  parallel_for(threads, items, [&](std::int64_t item, int worker) {
    seen[static_cast<std::size_t>(item)].fetch_add(1, std::memory_order_relaxed);
    if (worker < 0 || worker >= bound) bad_worker.fetch_add(1, std::memory_order_relaxed);
  });
  for (std::int64_t i = 0; i < items; ++i)
    if (seen[static_cast<std::size_t>(i)].load() != 1)
      return ::testing::AssertionFailure() << "item " << i << " ran " << seen[i].load() << " times";
  if (bad_worker.load() != 0) return ::testing::AssertionFailure() << "a worker index beyond " << bound;
  return ::testing::AssertionSuccess();
}

TEST(Parallel, EveryItemOnceOnWorkersBelowTheBound) {
  const struct { int threads; std::int64_t items; } cases[] = {
      {1, 10}, {2, 1}, {3, 1000}, {8, 7}, {16, 5000}, {kMaxWorkers + 40, 3000}, {4, 0},
  };
  for (const auto& c : cases) EXPECT_TRUE(runs_each_item_once(c.threads, c.items)) << c.threads << " threads";
  EXPECT_EQ(workers_for(1000, 1u << 30, 1), kMaxWorkers);
  EXPECT_EQ(workers_for(8, 10, 4), 3);
}

// Several threads calling at once, each also calling from inside its items:
// every call completes with each of its items run once.
TEST(Parallel, ConcurrentAndNestedCallsAllFinish) {
  constexpr int kCallers = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        std::atomic<std::int64_t> inner_total{0};
        parallel_for(3 + c, 12, [&](std::int64_t item, int) {
          std::atomic<std::int64_t> sum{0};
          parallel_for(4, 50, [&](std::int64_t k, int) { sum.fetch_add(k + 1, std::memory_order_relaxed); });
          inner_total.fetch_add(sum.load() + item, std::memory_order_relaxed);
        });
        if (inner_total.load() != 12 * 1275 + 66) failures.fetch_add(1);
        if (!runs_each_item_once(2 + round % 5, 200)) failures.fetch_add(1);
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
// A child forked after the pool has run has none of its threads: its own
// calls still run every item.
TEST(Parallel, ForkedChildRunsItsOwnCalls) {
  ASSERT_TRUE(runs_each_item_once(4, 400));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(runs_each_item_once(4, 400) && runs_each_item_once(3, 50) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(runs_each_item_once(4, 400));
}
#endif

}  // namespace
}  // namespace kbgrid::detail
