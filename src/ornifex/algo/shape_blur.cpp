#include "ornifex/algo/shape_blur.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ornifex/algo/fxutil.h"

namespace ornifex_algo::shape_blur {

namespace {
constexpr uint64_t kMaxSamples = uint64_t(1) << 29;
}

Prepared Prepared::make(uint8_t shape, float radius) {
  const float r = std::isnan(radius) ? 0.0f : std::clamp(radius, 0.0f, 1000.0f);
  return Prepared{blur2::Spans::make(blur2::shape_inside(shape), r)};
}

std::optional<std::vector<float>> Prepared::checked_run(const Image& tile, const Rect& out,
                                                        const TileContext& ctx) const {
  const std::size_t c = tile.channels;
  if (c == 0 || c > 8 || out.empty()) return std::vector<float>{};
  const uint64_t tw = tile.rect.width(), th = tile.rect.height();
  if (tile.data.size() != c * tw * th) return std::nullopt;
  const uint64_t ow = out.width(), oh = out.height();
  if (c * ow * oh > kMaxSamples || c * (tw + 1) * th > kMaxSamples) return std::nullopt;

  const bool alpha = ctx.has_alpha != 0 && c > 1;
  blur2::Prefix prefix;
  std::vector<float> result;
  try {
    prefix = blur2::Prefix::make(fxutil::premul_window(tile, tile.rect, alpha), tw, th, c);
    result.reserve(std::size_t(c * ow * oh));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }

  double m[8];
  float px[8];
  for (int64_t y = out.y0; y < out.y1; ++y) {
    for (int64_t x = out.x0; x < out.x1; ++x) {
      prefix.mean(spans, x - tile.rect.x0, y - tile.rect.y0, m);
      for (std::size_t k = 0; k < c; ++k) px[k] = float(m[k]);
      fxutil::unpremul_px(px, c, alpha);
      result.insert(result.end(), px, px + c);
    }
  }
  return result;
}

TilePixels Prepared::run(const Image& tile, const Rect& out, const TileContext& ctx) const {
  auto r = checked_run(tile, out, ctx);
  if (!r) return quiba::fail(kNoBuffers);
  return std::move(*r);
}

}  // namespace ornifex_algo::shape_blur
