#pragma once
// The evaluating thread's random generator for operations that take no seed
// (colour jitter, film grain). Each thread owns one generator, seeded once from
// the system's random source; scripts cannot seed it, so results differ from
// run to run.
#include <cstdint>
#include <random>

namespace quiba::rng {

inline std::mt19937& thread_generator() {
  thread_local std::mt19937 gen = [] {
    std::random_device dev;
    std::seed_seq seq{dev(), dev(), dev(), dev(), dev(), dev(), dev(), dev()};
    return std::mt19937(seq);
  }();
  return gen;
}

// One 32-bit word from the calling thread's generator.
inline uint32_t thread_word() { return static_cast<uint32_t>(thread_generator()()); }

}  // namespace quiba::rng
