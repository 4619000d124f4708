#include "ornifex/algo/pixelate/facet.h"

#include <algorithm>
#include <cstdint>

#include "ornifex/algo/fxutil.h"

namespace ornifex_algo::pixelate {

namespace {

// The source around a tile: its samples and lumas over the tile grown by 2,
// zeros where the source has no pixel.
struct Window {
  int64_t x0 = 0, y0 = 0;
  std::size_t w = 0, ch = 0;
  std::vector<float> samples, luma;

  // The window whose top-left pixel is (wx, wy); sums row by row, each left
  // to right.
  Quadrant quadrant(int64_t wx, int64_t wy) const {
    Quadrant q;
    const std::size_t n = std::min<std::size_t>(ch, q.mean.size());
    float s = 0.0f, sq = 0.0f;
    for (int64_t y = wy; y < wy + 3; ++y) {
      for (int64_t x = wx; x < wx + 3; ++x) {
        const std::size_t at = std::size_t(y - y0) * w + std::size_t(x - x0);
        const float* px = samples.data() + at * ch;
        for (std::size_t c = 0; c < n; ++c) q.mean[c] += px[c];
        s += luma[at];
        sq += luma[at] * luma[at];
      }
    }
    for (std::size_t c = 0; c < n; ++c) q.mean[c] /= 9.0f;
    q.variance = sq / 9.0f - (s / 9.0f) * (s / 9.0f);
    return q;
  }
};

}  // namespace

std::vector<float> facet(const Image& source, const Rect& tile, const TileContext& ctx) {
  const std::size_t ch = source.channels;
  const std::size_t tw = tile.width(), th = tile.height();
  std::vector<float> out(tw * th * ch, 0.0f);
  if (out.empty()) return out;

  Window win;
  win.x0 = int64_t(tile.x0) - 2, win.y0 = int64_t(tile.y0) - 2;
  win.w = tw + 4, win.ch = ch;
  const std::size_t wh = th + 4;
  win.samples.assign(win.w * wh * ch, 0.0f);
  win.luma.assign(win.w * wh, 0.0f);
  for (std::size_t y = 0; y < wh; ++y) {
    for (std::size_t x = 0; x < win.w; ++x) {
      const int64_t sx = win.x0 + int64_t(x), sy = win.y0 + int64_t(y);
      if (sx < source.rect.x0 || sx >= source.rect.x1 || sy < source.rect.y0 || sy >= source.rect.y1) continue;
      const float* px = source.px(int32_t(sx), int32_t(sy));
      std::copy_n(px, ch, win.samples.data() + (y * win.w + x) * ch);
      win.luma[y * win.w + x] = fxutil::luma(ctx.model, ctx.has_alpha != 0, px);
    }
  }

  // Three rows of windows, one per window column tile.x0 - 2 .. tile.x1 - 1:
  // those whose top row is y - 2, y - 1 and y while row y is produced.
  const std::size_t cols = tw + 2;
  std::array<std::vector<Quadrant>, 3> rows;
  auto fill = [&](std::vector<Quadrant>& r, int64_t top) {
    r.resize(cols);
    for (std::size_t i = 0; i < cols; ++i) r[i] = win.quadrant(win.x0 + int64_t(i), top);
  };
  fill(rows[0], win.y0);
  fill(rows[1], win.y0 + 1);
  fill(rows[2], win.y0 + 2);
  const std::size_t n = std::min<std::size_t>(ch, Quadrant{}.mean.size());
  for (std::size_t row = 0; row < th; ++row) {
    if (row > 0) {
      std::rotate(rows.begin(), rows.begin() + 1, rows.end());
      fill(rows[2], int64_t(tile.y0) + int64_t(row));
    }
    for (std::size_t col = 0; col < tw; ++col) {
      // Top-left, top-right, bottom-left, bottom-right; ties go to the earlier.
      const Quadrant* order[4] = {&rows[0][col], &rows[0][col + 2], &rows[2][col], &rows[2][col + 2]};
      const Quadrant* best = nullptr;
      float least = 3.4028235e38f;
      for (const Quadrant* q : order) {
        if (q->variance < least) {
          least = q->variance;
          best = q;
        }
      }
      if (best) std::copy_n(best->mean.begin(), n, out.data() + (row * tw + col) * ch);
    }
  }
  return out;
}

}  // namespace ornifex_algo::pixelate
