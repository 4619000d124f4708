#include "ornifex/algo/blur2.h"

#include <algorithm>
#include <cmath>

#include "base/saturate.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::blur2 {

std::vector<std::pair<int32_t, int32_t>> smart_offsets(float radius, uint8_t quality) {
  const float r = std::clamp(radius, 0.1f, 100.0f);
  const int32_t g = quiba::sat_cast<int32_t>(std::ceil(r));
  const int32_t q = kSmartQuality[std::min<uint8_t>(quality, 2)];
  const int32_t step = std::max(1, (g + q - 1) / q);
  const float limit = r * r + 0.5f;
  std::vector<std::pair<int32_t, int32_t>> offsets;
  for (int32_t dy = -g; dy <= g; dy += step)
    for (int32_t dx = -g; dx <= g; dx += step)
      if (float(dx * dx + dy * dy) <= limit) offsets.emplace_back(dx, dy);
  return offsets;
}

std::vector<float> smart_blur(const Image& tile, const Rect& out, uint8_t model, bool has_alpha, uint8_t quality,
                              uint8_t mode, float radius, float threshold) {
  std::vector<float> result = Image::crop(tile, out);
  const std::size_t c = tile.channels;
  if (c == 0 || c > 8 || result.empty()) return result;
  const float w = std::clamp(threshold, 0.1f, 100.0f) / 255.0f;
  const std::size_t colours = has_alpha ? c - 1 : c;
  const float zero[8] = {};
  auto sample = [&](int64_t x, int64_t y) -> const float* {
    const float* p = tile.find(x, y);
    return p ? p : zero;
  };
  auto similar = [&](const float* v, const float* own) {
    for (std::size_t k = 0; k < colours; ++k)
      if (!(std::fabs(v[k] - own[k]) <= w)) return false;
    return true;
  };
  const std::size_t ow = out.width();

  if (mode == 1 || mode == 2) {
    float white[8] = {}, black[8] = {};
    ornifex_raster::from_rgba_into(has_alpha, model, {1.0f, 1.0f, 1.0f, 1.0f}, white);
    ornifex_raster::from_rgba_into(has_alpha, model, {0.0f, 0.0f, 0.0f, 1.0f}, black);
    constexpr int kNeighbours[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (std::size_t i = 0; i * c < result.size(); ++i) {
      const int64_t x = int64_t(out.x0) + int64_t(i % ow), y = int64_t(out.y0) + int64_t(i / ow);
      const float* own = sample(x, y);
      bool edge = false;
      for (const auto& n : kNeighbours)
        if (!similar(sample(x + n[0], y + n[1]), own)) {
          edge = true;
          break;
        }
      float* o = result.data() + i * c;
      if (edge) std::copy(white, white + colours, o);
      else if (mode == 1) std::copy(black, black + colours, o);
    }
    return result;
  }

  const auto offsets = smart_offsets(radius, quality);
  for (std::size_t i = 0; i * c < result.size(); ++i) {
    const int64_t x = int64_t(out.x0) + int64_t(i % ow), y = int64_t(out.y0) + int64_t(i / ow);
    const float* own = sample(x, y);
    float sums[8] = {};
    float count = 0.0f;
    for (const auto& [dx, dy] : offsets) {
      const float* v = sample(x + dx, y + dy);
      if (!similar(v, own)) continue;
      if (has_alpha) {
        const float a = v[c - 1];
        for (std::size_t k = 0; k < colours; ++k) sums[k] += v[k] * a;
        sums[c - 1] += a;
      } else {
        for (std::size_t k = 0; k < c; ++k) sums[k] += v[k];
      }
      count += 1.0f;
    }
    if (!(count > 0.0f)) continue;
    float* o = result.data() + i * c;
    for (std::size_t k = 0; k < c; ++k) o[k] = sums[k] / count;
    if (has_alpha && c > 1) {
      const float a = o[c - 1];
      for (std::size_t k = 0; k < colours; ++k) o[k] = a > 1e-7f ? o[k] / a : 0.0f;
    }
  }
  return result;
}

}  // namespace ornifex_algo::blur2
