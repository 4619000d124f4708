#pragma once
// The seeded generators of quiba and the per-thread generator seeded from the
// operating system. Seeded results must be reproducible bit for bit across
// runs and machines, so the stream and the way draws are formed are fixed here
// and nowhere else.
#include <array>
#include <bit>
#include <cstdint>

namespace quiba::random {

// PCG32 (XSH RR) as used to expand a 64-bit seed into key material: the state
// starts at the seed and is advanced before every output.
class Pcg32 {
 public:
  explicit Pcg32(uint64_t seed) : state_(seed) {}
  uint32_t next_u32();

 private:
  uint64_t state_;
};

// ChaCha with 12 rounds in the original 64-bit counter layout (block counter
// from 0, 64-bit nonce 0), yielding the keystream as 32-bit little-endian words.
class ChaCha12 {
 public:
  explicit ChaCha12(const std::array<uint8_t, 32>& key);
  // Keyed by eight PCG32 outputs of the seed, stored little-endian in order.
  static ChaCha12 from_seed(uint64_t seed);

  uint32_t next_u32() {
    if (pos_ == 16) refill();
    return block_[pos_++];
  }

 private:
  void refill();
  std::array<uint32_t, 8> key_{};
  uint64_t counter_ = 0;
  std::array<uint32_t, 16> block_{};
  unsigned pos_ = 16;
};

// The calling thread's generator, keyed once per thread from the operating
// system's random source. Results differ between runs.
ChaCha12& thread_generator();

// Draw helpers shared by every operation that adds random values.

// A value in [-s, s) from one word: two_s is 2s computed once by the caller.
inline float uniform_symmetric(uint32_t w, float two_s, float s) {
  // The float in [1, 2) whose mantissa bits are the word's top 23 bits.
  uint32_t bits = 0x3F800000u | (w >> 9);
  const float u = std::bit_cast<float>(bits);
  return two_s * (u - 1.0f) - s;
}

// A standard normal value by Box-Muller (cosine branch) from two draws.
template <typename Gen>
float standard_normal(Gen& gen);

}  // namespace quiba::random

#include "base/random_inl.h"
