#pragma once
// The stateless hash behind every seeded pattern of the effect filters. A
// random value is always hash_unit of a key built from absolute pixel (or
// cell) coordinates, the seed and a salt per use, so results never depend on
// how an image is cut into tiles or on the thread that computes a tile.
#include <cstdint>

namespace ornifex_algo {

// Key factors: a key is (x * kKeyX) ^ (y * kKeyY) ^ (seed * kKeySeed) ^ salt,
// the products wrapping modulo 2^32.
inline constexpr uint32_t kKeyX = 0x8da6b343u;
inline constexpr uint32_t kKeyY = 0xd8163841u;
inline constexpr uint32_t kKeySeed = 0x9e3779b9u;

// The 32-bit mixer; 0 maps to 0.
constexpr uint32_t hash_mix(uint32_t k) {
  k ^= k >> 16;
  k *= 0x7feb352du;
  k ^= k >> 15;
  k *= 0x846ca68bu;
  k ^= k >> 16;
  return k;
}

// A uniform value in [0, 1) with 24 bits.
constexpr float hash_unit(uint32_t k) { return float(hash_mix(k) >> 8) * 0x1p-24f; }

// The key of an absolute position and a seed; signed coordinates wrap.
constexpr uint32_t pixel_key(int64_t x, int64_t y, uint32_t seed) {
  return (uint32_t(uint64_t(x)) * kKeyX) ^ (uint32_t(uint64_t(y)) * kKeyY) ^ (seed * kKeySeed);
}

}  // namespace ornifex_algo
