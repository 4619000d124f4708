#pragma once
// Four floats side by side (one RGBA pixel, or four neighbouring samples).
// Lane-wise arithmetic keeps each lane's own order of evaluation, so results
// equal the scalar formula; with -ffp-contract=off no product is fused.
#include <cstring>

namespace quiba {

typedef float v4f __attribute__((vector_size(16)));
inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof(v)); }
inline v4f splat4(float w) { return v4f{w, w, w, w}; }

}  // namespace quiba
