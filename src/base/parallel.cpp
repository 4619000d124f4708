#include "base/parallel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quiba::pool {

int start_all_threads() {
  const int wanted = tbb::this_task_arena::max_concurrency();
  if (wanted <= 1) return 1;
  // Each piece of work waits until all have begun, so that every thread of
  // the pool must take one; a pool that cannot have them all (a machine
  // busy elsewhere) is not waited for beyond a few seconds.
  std::atomic<int> arrived{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  tbb::parallel_for(tbb::blocked_range<int>(0, wanted, 1),
                    [&](const tbb::blocked_range<int>&) {
                      arrived.fetch_add(1);
                      while (arrived.load() < wanted && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                    },
                    tbb::simple_partitioner());
  return arrived.load();
}

}  // namespace quiba::pool
