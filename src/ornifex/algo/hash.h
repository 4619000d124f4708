#pragma once
// The 32-bit mixer behind every seeded pattern of the effect filters, and the
// multipliers that fold absolute integer coordinates and a seed into its key
// (combined by exclusive or, plus a salt per use). No generator keeps state,
// so a pixel's random values do not depend on the tile it falls in.
#include <cstdint>

namespace ornifex_algo {

inline constexpr uint32_t kKeyX = 0x8da6b343u;
inline constexpr uint32_t kKeyY = 0xd8163841u;
inline constexpr uint32_t kKeySeed = 0x9e3779b9u;

constexpr uint32_t hash_mix(uint32_t k) {
  k ^= k >> 16;
  k *= 0x7feb352du;
  k ^= k >> 15;
  k *= 0x846ca68bu;
  k ^= k >> 16;
  return k;
}

// A uniform value in [0, 1) with 24 bits.
constexpr float hash_unit(uint32_t k) { return float(hash_mix(k) >> 8) * (1.0f / 16777216.0f); }

}  // namespace ornifex_algo
