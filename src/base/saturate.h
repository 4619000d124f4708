#pragma once
// The one way a float becomes an integer in this code base: saturating at the
// target type's limits, NaN giving 0. Truncates toward zero like a cast would.
// Also the narrowing of a double to a float that stays finite.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quiba {

template <typename I, typename F>
constexpr I sat_cast(F v) noexcept {
  static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
  if (v != v) return I{0};
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max() may not be representable; compare against 2^bits which is exact.
  constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max()) + F(1) == static_cast<F>(std::numeric_limits<I>::max())
                            ? static_cast<F>(std::numeric_limits<I>::max())
                            : static_cast<F>(std::numeric_limits<I>::max()) + F(1);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Round half away from zero, then saturate.
template <typename I, typename F>
inline I sat_round(F v) noexcept {
  return sat_cast<I>(std::round(v));
}

// A 64-bit value narrowed to a 32-bit float within the finite float range:
// values beyond it (the infinities included) become the largest finite float
// of their sign instead of infinite ones; NaN stays NaN.
constexpr float sat_float(double v) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(v);
}

}  // namespace quiba
