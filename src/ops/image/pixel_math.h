#pragma once
// Small per-value rules the pixel operations share.
#include <cmath>

#include "base/saturate.h"

namespace ops {

// Clamp to 0..1 as "first raised to 0, then lowered to 1"; NaN passes
// through unchanged, and so does -0.
inline float clamp01(float v) {
  v = v < 0.0f ? 0.0f : v;
  return v > 1.0f ? 1.0f : v;
}

// A formula's result r, computed in 32-bit floats, when it is finite;
// otherwise the same formula computed by `wide` in 64 bits, where products
// and sums of a few floats cannot overflow, and narrowed within the float
// range. Results that fit keep their 32-bit bits, and finite values and
// arguments never give an infinite or NaN result through an overflow on the
// way (NaN values still give NaN).
template <typename Wide>
inline float finite_or(float r, Wide&& wide) {
  if (std::isfinite(r)) [[likely]] return r;
  return quiba::sat_float(wide());
}

}  // namespace ops
