/*
 * Copies the area out, then for each pixel measures how far each colour sample lies from the key,
 * relative to the room between the key and the bound on that side, and takes the largest of these
 * as the needed opacity. That opacity goes through the t0..t1 ramp, and the colour is unmixed from
 * the key to match.
 */
#include "ornifex/algo/color_to_alpha.h"

#include <algorithm>
#include <cmath>

#include "ornifex/raster/surface.h"

namespace ornifex_algo::color_to_alpha {

std::vector<float> color_to_alpha(const Image& image, const Rect& area, const TileContext& ctx,
                                  const std::array<float, 3>& key, float t0, float t1) {
  std::vector<float> out = Image::crop(image, area);
  const std::size_t ch = image.channels;
  if (ch < 2 || !ctx.has_alpha) return out;
  const std::size_t n = std::min<std::size_t>(ch - 1, 8);
  // The key in the surface's own samples.
  float K[8] = {};
  ornifex_raster::from_rgba_into(true, ctx.model, {key[0], key[1], key[2], 1.0f}, K);
  for (std::size_t i = 0; i + ch <= out.size(); i += ch) {
    float* p = out.data() + i;
    float a = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
      const float d = p[j], k = K[j];
      float r = 0.0f;
      // For example, key 0.2 and sample 0.6 give r = 0.4 / 0.8 = 0.5; a key of exactly 1 or 0
      // makes any sample that differs from it need full opacity.
      if (d > k) r = k < 1.0f ? (d - k) / (1.0f - k) : 1.0f;
      else if (d < k) r = k > 0.0f ? (k - d) / k : 1.0f;
      if (std::isfinite(r)) a = std::max(a, r);
    }
    a = std::clamp(a, 0.0f, 1.0f);
    float f;
    if (a <= t0) f = 0.0f;
    else if (a >= t1) f = 1.0f;
    else f = std::max((a - t0) / (t1 - t0), 0.0f);
    if (f >= 1.0f) continue;  // unchanged
    if (f <= 0.0f) {
      std::copy(K, K + n, p);
      p[ch - 1] *= 0.0f;
      continue;
    }
    // Solves p = K + f (c - K) for c, so laying the new colour at opacity f over the key gives
    // back the old pixel.
    for (std::size_t j = 0; j < n; ++j) p[j] = std::clamp(K[j] + (p[j] - K[j]) / f, 0.0f, 1.0f);
    p[ch - 1] *= f;
  }
  return out;
}

}  // namespace ornifex_algo::color_to_alpha
