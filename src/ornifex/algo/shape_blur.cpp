#include "ornifex/algo/shape_blur.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/parallel.h"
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
    prefix = blur2::Prefix::make_premultiplied(tile, alpha);
    result.resize(std::size_t(c * ow * oh));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }

  // One output row at a time, span by span: a span's prefix reads run along
  // one prefix row for all pixels of the output row, and every pixel still
  // sums its spans in their order (Prefix::mean, row-major over the spans).
  const int64_t w = int64_t(tw), x0 = out.x0 - int64_t(tile.rect.x0);
  auto rows = [&](std::size_t lo, std::size_t hi) {
    std::vector<double> acc(std::size_t(ow) * c);
    for (std::size_t oy = lo; oy < hi; ++oy) {
      const int64_t y = int64_t(out.y0) + int64_t(oy) - tile.rect.y0;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (const blur2::Span& s : spans.spans) {
        const int64_t row = y + s.dy;
        if (row < 0 || row >= int64_t(th)) continue;
        if (!prefix.restarts[std::size_t(row)].empty()) {
          for (uint64_t i = 0; i < ow; ++i) {
            const int64_t x = x0 + int64_t(i);
            prefix.add_span(row, std::clamp<int64_t>(x + s.x0, 0, w), std::clamp<int64_t>(x + s.x1 + 1, 0, w),
                            acc.data() + i * c);
          }
          continue;
        }
        const double* r = prefix.sums.data() + std::size_t(row) * (tw + 1) * c;
        for (uint64_t i = 0; i < ow; ++i) {
          const int64_t x = x0 + int64_t(i);
          const int64_t right = std::clamp<int64_t>(x + s.x1 + 1, 0, w), left = std::clamp<int64_t>(x + s.x0, 0, w);
          const double* a = r + std::size_t(right) * c;
          const double* b = r + std::size_t(left) * c;
          double* o = acc.data() + i * c;
          for (std::size_t k = 0; k < c; ++k) o[k] += a[k] - b[k];
        }
      }
      float* dst = result.data() + oy * ow * c;
      for (uint64_t i = 0; i < ow; ++i) {
        float* px = dst + i * c;
        for (std::size_t k = 0; k < c; ++k) px[k] = float(acc[i * c + k] / spans.area);
        fxutil::unpremul_px(px, c, alpha);
      }
    }
  };
  // A tile of much work (a wide aperture over a large tile: an image that is
  // one tile runs on one core otherwise) runs its rows side by side.
  if (ow * oh * spans.spans.size() * c > (uint64_t(1) << 26))
    quiba::pool::parallel_ranges(0, std::size_t(oh), 8, rows);
  else
    rows(0, std::size_t(oh));
  return result;
}

TilePixels Prepared::run(const Image& tile, const Rect& out, const TileContext& ctx) const {
  auto r = checked_run(tile, out, ctx);
  if (!r) return quiba::fail(kNoBuffers);
  return std::move(*r);
}

}  // namespace ornifex_algo::shape_blur
