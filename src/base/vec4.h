#pragma once
// Four floats side by side (one RGBA pixel, or four neighbouring samples).
// Lane-wise arithmetic keeps each lane's own order of evaluation, so results
// equal the scalar formula; with -ffp-contract=off no product is fused.
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quiba {

typedef float v4f __attribute__((vector_size(16)));
inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof(v)); }
inline v4f splat4(float w) { return v4f{w, w, w, w}; }

typedef int32_t v4i __attribute__((vector_size(16)));

// sat_cast<int32_t> lane by lane: truncation toward zero, saturating at the
// type's limits, NaN giving 0.
inline v4i sat_cast4_i32(v4f v) {
  const v4f hi = splat4(2147483648.0f);
#if defined(__SSE2__)
  // The instruction gives the lowest value for every lane it cannot
  // represent; the lanes at or above 2^31 flip it to the highest.
  v4i t = v4i(_mm_cvttps_epi32(__m128(v)));
  t ^= v >= hi;
#else
  const v4f top = splat4(2147483520.0f);  // the largest float below 2^31
  const v4f lo = splat4(-2147483648.0f);
  v4f c = v < top ? v : top;
  c = c > lo ? c : lo;
  v4i t = __builtin_convertvector(c, v4i);
  t = v >= hi ? v4i{} + std::numeric_limits<int32_t>::max() : t;
#endif
  return t & (v == v);
}

}  // namespace quiba
