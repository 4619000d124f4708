#pragma once
// The one shared work-stealing pool (oneTBB) that every pixel operation uses.
// Nested parallel loops are allowed. Kernels never start threads of their own.
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace quiba::pool {

// Calls f(i) for every i in [begin, end), in parallel. The result must not
// depend on the order (each index writes only its own output).
template <typename F>
void parallel_for(std::size_t begin, std::size_t end, F&& f) {
  if (begin >= end) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                    });
}

// Calls f(lo, hi) for sub-ranges of [begin, end) with at least `grain` items.
template <typename F>
void parallel_ranges(std::size_t begin, std::size_t end, std::size_t grain, F&& f) {
  if (begin >= end) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain ? grain : 1),
                    [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

// Copies n values from `from` to `to` (not overlapping) in pieces on the
// pool: a large image copies at the memory's speed, not one core's.
template <typename T>
void copy(const T* from, T* to, std::size_t n) {
  static_assert(std::is_trivially_copyable_v<T>);
  parallel_ranges(0, n, (std::size_t(1) << 20) / sizeof(T), [&](std::size_t lo, std::size_t hi) {
    std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(T));
  });
}

// Runs the functions, possibly at the same time, and returns when all are done.
template <typename... F>
void invoke(F&&... fns) {
  tbb::parallel_invoke(std::forward<F>(fns)...);
}

// Starts every thread of the pool now, which the pool otherwise does when
// work first comes: under an address-space limit a thread that cannot be
// started later ends the process from inside the pool. Returns the number of
// threads that took part (the caller's own included).
int start_all_threads();

// Runs fn with at most n threads; tests use it to check that results do not
// depend on the thread count.
template <typename F>
decltype(auto) with_threads(int n, F&& fn) {
  tbb::task_arena arena(n < 1 ? 1 : n);
  return arena.execute(std::forward<F>(fn));
}

}  // namespace quiba::pool
