/*
 * Forms a standard normal from two generator words by Box-Muller. The words are always drawn in
 * the same order, so seeded streams reproduce.
 */
#pragma once
// Template bodies of base/random.h.
#include <algorithm>
#include <cmath>

namespace quiba::random {

template <typename Gen>
float standard_normal(Gen& gen) {
  const uint32_t w1 = gen.next_u32();
  const uint32_t w2 = gen.next_u32();
  constexpr float kTwoPow24Inv = 1.0f / 16777216.0f;
  // The top 24 bits fit a float exactly. The floor keeps log(u1) finite when w1 < 256 would give
  // 0.
  const float u1 = std::max(static_cast<float>(w1 >> 8) * kTwoPow24Inv, 1e-7f);
  const float u2 = static_cast<float>(w2 >> 8) * kTwoPow24Inv;
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2);
}

}  // namespace quiba::random
