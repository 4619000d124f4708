#pragma once
// Small per-value rules the pixel operations share.
namespace ops {

// Clamp to 0..1 as "first raised to 0, then lowered to 1"; NaN passes
// through unchanged, and so does -0.
inline float clamp01(float v) {
  v = v < 0.0f ? 0.0f : v;
  return v > 1.0f ? 1.0f : v;
}

}  // namespace ops
