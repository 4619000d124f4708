#pragma once
// QUIBA_BENCH_THREADS limits the pool, so the comparison script can give
// every tool the same thread count; all cores without it.
#include <cstdlib>
#include <thread>

inline int bench_threads() {
  const char* env = std::getenv("QUIBA_BENCH_THREADS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : int(std::thread::hardware_concurrency());
}
