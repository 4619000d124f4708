/*
 * Implements the seeded generators and the per-thread one. Pcg32 steps a 64-bit state and permutes
 * it into a 32-bit word. ChaCha12 turns a 32-byte key and a block counter into sixteen-word
 * blocks, which the inline next_u32 hands out one at a time before calling refill. from_seed keys
 * ChaCha12 from eight Pcg32 words, so one 64-bit seed fixes the whole stream. thread_generator
 * keys one ChaCha12 per thread from getrandom, or from the clock and thread identity when that
 * fails.
 */
#include "base/random.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace quiba::random {

namespace {

constexpr uint64_t kPcgMul = 6364136223846793005ull;
constexpr uint64_t kPcgInc = 11634580027462260723ull;

// Only called with n of 7, 8, 12 or 16, so the right shift by 32 - n never reaches 32.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

uint32_t Pcg32::next_u32() {
  state_ = state_ * kPcgMul + kPcgInc;
  const uint32_t xorshifted = static_cast<uint32_t>(((state_ >> 18) ^ state_) >> 27);
  const unsigned rot = static_cast<unsigned>(state_ >> 59);
  // The top five state bits pick the rotation; masking with 31 keeps the left shift below 32 when
  // rot is 0.
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

ChaCha12::ChaCha12(const std::array<uint8_t, 32>& key) {
  for (int i = 0; i < 8; ++i) key_[i] = load_le32(key.data() + 4 * i);
}

ChaCha12 ChaCha12::from_seed(uint64_t seed) {
  Pcg32 pcg(seed);
  std::array<uint8_t, 32> key{};
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = pcg.next_u32();
    // Bytes are stored low first, and the constructor's load_le32 reads them back the same way, so
    // the key words do not depend on host byte order.
    key[4 * i + 0] = uint8_t(v);
    key[4 * i + 1] = uint8_t(v >> 8);
    key[4 * i + 2] = uint8_t(v >> 16);
    key[4 * i + 3] = uint8_t(v >> 24);
  }
  return ChaCha12(key);
}

void ChaCha12::refill() {
  const uint32_t in[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                           key_[0], key_[1], key_[2], key_[3],
                           key_[4], key_[5], key_[6], key_[7],
                           uint32_t(counter_), uint32_t(counter_ >> 32), 0u, 0u};
  uint32_t x[16];
  std::memcpy(x, in, sizeof(x));
  // Six passes of a column round followed by a diagonal round make the twelve rounds.
  for (int r = 0; r < 12; r += 2) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) block_[i] = x[i] + in[i];
  // The counter moves on so that the next refill yields a new block, and pos_ = 0 restarts the
  // reads at its first word.
  ++counter_;
  pos_ = 0;
}

namespace {

std::array<uint8_t, 32> os_key() {
  std::array<uint8_t, 32> key{};
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
    // An error or a zero return stops the loop and leaves the key partly filled; the fallback
    // below then covers it.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < key.size()) {
    // No system randomness: fall back to the clock and the thread identity,
    // which still differ between runs.
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    t ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) * kPcgMul;
    Pcg32 pcg(t);
    // XOR keeps any bytes getrandom did deliver and mixes the clock-derived words over them.
    for (size_t i = 0; i < key.size(); ++i) key[i] ^= uint8_t(pcg.next_u32());
  }
  return key;
}

}  // namespace

ChaCha12& thread_generator() {
  // Keyed on each thread's first call; threads never share generator state, so drawing needs no
  // lock.
  thread_local ChaCha12 gen(os_key());
  return gen;
}

}  // namespace quiba::random
