#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

// Where the helpers may outlive a call. A Windows DLL (a MEX file) runs its
// static destructors under the loader lock, where waiting for a thread to end
// deadlocks, and a thread left behind would run code that FreeLibrary has
// unmapped; there each call starts and joins its own helpers.
#if defined(_WIN32)
#define KBGRID_KEEP_WORKERS 0
#else
#define KBGRID_KEEP_WORKERS 1
#include <pthread.h>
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

// One call's items, handed out in increasing order to whoever asks next.
// Helpers join while the job is open; the caller closes it once it has run
// out of items and then waits only for the helpers that joined, which are
// finishing items already handed out. So no call ever waits for a thread
// that is busy elsewhere.
struct Job {
  std::atomic<std::int64_t> next{0};
  std::int64_t items = 0;
  WorkFunction work = nullptr;
  void* context = nullptr;
  // Guarded by the pool's lock:
  int places = 0;   // helpers it still takes
  int joined = 0;   // helpers that took a place: worker indices 1 .. joined
  int running = 0;  // of those, still working
  Job* next_open = nullptr;
  std::condition_variable finished;  // running fell to 0

  void drain(int worker) noexcept {
    for (;;) {
      const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
      if (item >= items) return;
      work(context, item, worker);
    }
  }
};

#if KBGRID_KEEP_WORKERS

// The process's helper threads, started on first demand and then kept. It
// holds as many threads as the largest call asked for (less the caller), so
// calls at the same time share them instead of multiplying them: a helper
// that runs out of items in one job takes a place in the next open one.
class Pool {
 public:
  // Runs the job on the caller (worker 0) and up to `helpers` pool threads.
  void run(Job& job, int helpers) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopping_) {
      grow(helpers);
      job.places = helpers;
      open(job);
      if (helpers >= idle_)
        wake_.notify_all();
      else
        for (int k = 0; k < helpers; ++k) wake_.notify_one();
    }
    lock.unlock();
    job.drain(0);
    lock.lock();
    close(job);
    job.finished.wait(lock, [&] { return job.running == 0; });
  }

  // Lets every helper finish its item and end, and waits for them; later
  // calls run on their callers alone.
  void stop() noexcept {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();  // stopped from inside an item: this thread ends by itself
      else
        t.join();
    }
  }

 private:
  // Starts threads until there are `helpers`; one that cannot be started
  // leaves the work to the others.
  void grow(int helpers) noexcept {
    try {
      if (threads_.capacity() < static_cast<std::size_t>(kMaxWorkers - 1)) threads_.reserve(kMaxWorkers - 1);
      while (threads_.size() < static_cast<std::size_t>(helpers))
        threads_.emplace_back([this] { serve(); });
    } catch (...) {
    }
  }

  void open(Job& job) {
    job.next_open = nullptr;
    if (last_open_)
      last_open_->next_open = &job;
    else
      first_open_ = &job;
    last_open_ = &job;
  }

  // Takes the job off the open list, if it is still there.
  void close(Job& job) {
    Job* before = nullptr;
    for (Job* j = first_open_; j; before = j, j = j->next_open) {
      if (j != &job) continue;
      (before ? before->next_open : first_open_) = j->next_open;
      if (last_open_ == j) last_open_ = before;
      break;
    }
    job.places = 0;
  }

  void serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!stopping_ && !first_open_) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
      }
      if (stopping_) return;
      Job& job = *first_open_;
      const int worker = ++job.joined;
      ++job.running;
      if (--job.places == 0) close(job);
      lock.unlock();
      job.drain(worker);
      lock.lock();
      // The caller may return as soon as the lock is released: the job is
      // not touched after this.
      if (--job.running == 0) job.finished.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  Job* first_open_ = nullptr;
  Job* last_open_ = nullptr;
  int idle_ = 0;
  bool stopping_ = false;
};

// The pool is made on first use and never freed: a caller may still hold it
// while the process winds down. After a fork the child has none of the
// parent's threads (and perhaps a lock a parent thread held), so it drops
// the parent's pool unused and makes its own on demand.
std::atomic<Pool*> shared_pool{nullptr};
std::atomic<bool> pool_closed{false};

void forget_pool_in_child() { shared_pool.store(nullptr, std::memory_order_relaxed); }

Pool* pool() noexcept {
  if (pool_closed.load(std::memory_order_acquire)) return nullptr;
  Pool* p = shared_pool.load(std::memory_order_acquire);
  if (p) return p;
  // Registered before any pool exists, by whichever thread comes first.
  static const bool fork_handler = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
  (void)fork_handler;
  Pool* fresh = new (std::nothrow) Pool;
  if (!fresh) return nullptr;
  if (shared_pool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;  // another thread made one first
  return p;
}

// At exit (or when the library is unloaded) the helpers are ended and joined,
// so that none is left running code that goes away.
struct PoolShutdown {
  ~PoolShutdown() {
    pool_closed.store(true, std::memory_order_release);
    if (Pool* p = shared_pool.load(std::memory_order_acquire)) p->stop();
  }
} pool_shutdown;

void run_job(Job& job, int helpers) noexcept {
  if (Pool* p = pool())
    p->run(job, helpers);
  else
    job.drain(0);
}

#else

void run_job(Job& job, int helpers) noexcept {
  std::unique_ptr<std::thread[]> threads(new (std::nothrow) std::thread[helpers]);
  int started = 0;
  for (; threads && started < helpers; ++started) {
    try {
      threads[started] = std::thread([&job, w = started + 1] { job.drain(w); });
    } catch (...) {
      break;  // no more threads to be had: the rest of the work stays here
    }
  }
  job.drain(0);
  for (int k = 0; k < started; ++k) threads[k].join();
}

#endif

}  // namespace

void run_parallel(int threads, std::int64_t items, WorkFunction work, void* context) noexcept {
  if (items <= 0) return;
  const int workers = static_cast<int>(std::min<std::int64_t>(std::clamp(threads, 1, kMaxWorkers), items));
  if (workers == 1) {
    for (std::int64_t i = 0; i < items; ++i) work(context, i, 0);
    return;
  }
  Job job;
  job.items = items;
  job.work = work;
  job.context = context;
  run_job(job, workers - 1);
}

}  // namespace kbgrid::detail
