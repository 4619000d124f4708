/*
 * Implements the stylize filters, which copy the source over the tile and then rewrite its colour
 * samples. Solarize, Invert and Find Edges work per channel in the surface's model. Desaturate and
 * Emboss instead take a Rec. 601 luma through an RGBA reading, and set_gray converts the grey back
 * into the model. Mosaic builds its output from zeros, with cells anchored to the context bounds
 * so that neighbouring tiles agree.
 */
#include "ornifex/algo/stylize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/saturate.h"
#include "ornifex/color/convert.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::stylize {

namespace {

// Prints the message on stderr and aborts, so it never returns.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "stylize: %s\n", what);
  std::abort();
}

std::size_t channels_of(const Image& image) {
  if (image.channels == 0) die("source without channels");
  return image.channels;
}

// Describes a float-sample pixel of the context's model, with one alpha sample when the context
// has alpha.
ornifex_color::PixelFormat float_format(const TileContext& ctx) {
  return {uint8_t(ctx.has_alpha ? 1 : 0), ornifex_color::SampleType::F32, ctx.model};
}

// Rec. 601 luma of a pixel of the format, through its RGBA reading.
float rgba_luma(const ornifex_color::PixelFormat& f, const float* pixel) {
  const auto rgba = ornifex_raster::to_rgba(f, pixel);
  return ornifex_color::luma601(rgba[0], rgba[1], rgba[2]);
}

}  // namespace

std::vector<float> per_pixel(const Image& image, const Rect& tile, const TileContext& ctx, PixelRule rule) {
  std::vector<float> out = Image::crop(image, tile);
  const std::size_t ch = image.channels;
  if (ch == 0) return out;
  const std::size_t colour = ch - (ctx.has_alpha && ch > 0 ? 1 : 0);
  const std::size_t pixels = out.size() / ch;
  for (std::size_t i = 0; i < pixels; ++i) {
    float* px = out.data() + i * ch;
    for (std::size_t c = 0; c < colour; ++c) {
      const float v = px[c];
      // Solarize inverts only samples above 0.5, so 0.8 becomes 0.2 and 0.3 stays.
      if (rule == PixelRule::Invert) px[c] = 1.0f - v;
      else if (v > 0.5f) px[c] = 1.0f - v;
    }
  }
  return out;
}

void set_gray(uint8_t model, bool has_alpha, float* pixel, std::size_t channels, float value) {
  const float a = has_alpha && channels > 0 ? pixel[channels - 1] : 1.0f;
  float buf[8];
  const std::size_t n = ornifex_raster::from_rgba_into(has_alpha, model, {value, value, value, a}, buf);
  // A conversion that gives fewer samples than the pixel holds aborts, and any extra samples are
  // dropped.
  if (n < channels) die("grey conversion gives fewer samples than the pixel holds");
  std::copy(buf, buf + channels, pixel);
}

std::vector<float> desaturate(const Image& image, const Rect& tile, const TileContext& ctx) {
  const std::size_t ch = channels_of(image);
  std::vector<float> out = Image::crop(image, tile);
  const auto f = float_format(ctx);
  // Each pixel's luma is read from the copied samples before set_gray overwrites them.
  for (std::size_t i = 0; i + ch <= out.size(); i += ch)
    set_gray(ctx.model, ctx.has_alpha != 0, out.data() + i, ch, rgba_luma(f, out.data() + i));
  return out;
}

std::vector<float> find_edges(const Image& image, const Rect& tile, const TileContext& ctx) {
  const std::size_t ch = channels_of(image);
  std::vector<float> out = Image::crop(image, tile);
  const std::size_t colour = ch - (ctx.has_alpha ? 1 : 0);
  const std::size_t w = tile.width();
  // Reads the source rather than the copy, and positions outside the source rect read as 0.
  auto P = [&](int64_t x, int64_t y, std::size_t k) {
    const float* p = image.find(x, y);
    return p ? p[k] : 0.0f;
  };
  for (int64_t y = tile.y0; y < tile.y1; ++y) {
    for (int64_t x = tile.x0; x < tile.x1; ++x) {
      float* px = out.data() + (std::size_t(y - tile.y0) * w + std::size_t(x - tile.x0)) * ch;
      for (std::size_t k = 0; k < colour; ++k) {
        const float gx = (P(x + 1, y - 1, k) + 2.0f * P(x + 1, y, k) + P(x + 1, y + 1, k)) -
                         (P(x - 1, y - 1, k) + 2.0f * P(x - 1, y, k) + P(x - 1, y + 1, k));
        const float gy = (P(x - 1, y + 1, k) + 2.0f * P(x, y + 1, k) + P(x + 1, y + 1, k)) -
                         (P(x - 1, y - 1, k) + 2.0f * P(x, y - 1, k) + P(x + 1, y - 1, k));
        // Flat areas give 1, while a vertical step from 0 to 1 gives gx = 4 and so v = 0.
        const float v = std::sqrt(gx * gx + gy * gy) * -0.25f + 1.0f;
        px[k] = std::clamp(v, 0.0f, 1.0f);
      }
    }
  }
  return out;
}

std::vector<float> emboss(const Image& image, const Rect& tile, const TileContext& ctx, float angle, float height,
                          float amount) {
  const std::size_t ch = channels_of(image);
  std::vector<float> out = Image::crop(image, tile);
  // The y offset is negated because rows grow downwards. With angle 45 and height 3, dx =
  // round(2.12) = 2 and dy = -2.
  const float rad = angle * 0.017453292f;
  const float s = std::sin(rad), c = std::cos(rad);
  const float h = height >= 1.0f ? height : 1.0f;  // NaN counts as 1
  const int64_t dx = quiba::sat_round<int32_t>(c * h), dy = quiba::sat_round<int32_t>(-(s * h));
  const float k = amount / 100.0f;
  const auto f = float_format(ctx);
  // Positions the source lacks read as an all-zero pixel, and their luma is taken from that.
  const std::vector<float> zeros(ch, 0.0f);
  auto luma_at = [&](int64_t x, int64_t y) {
    const float* p = image.find(x, y);
    return rgba_luma(f, p ? p : zeros.data());
  };
  const std::size_t w = tile.width();
  for (int64_t y = tile.y0; y < tile.y1; ++y) {
    for (int64_t x = tile.x0; x < tile.x1; ++x) {
      // For example, amount 200 with lumas 0.6 and 0.4 gives 0.2 × 2 + 0.5 = 0.9.
      float v = (luma_at(x + dx, y + dy) - luma_at(x - dx, y - dy)) * k + 0.5f;
      if (v < 0.0f) v = 0.0f;
      if (v > 1.0f) v = 1.0f;
      float* px = out.data() + (std::size_t(y - tile.y0) * w + std::size_t(x - tile.x0)) * ch;
      set_gray(ctx.model, ctx.has_alpha != 0, px, ch, v);
    }
  }
  return out;
}

namespace {

// Floor division for a positive divisor.
int64_t floor_div(int64_t a, int64_t n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }

}  // namespace

std::vector<float> mosaic(const Image& image, const Rect& tile, const TileContext& ctx, float cell_size) {
  // An empty tile or a channel-less source gives an empty vector rather than a copy.
  if (tile.empty() || image.channels == 0) return {};
  const std::size_t ch = image.channels;
  const bool alpha = ctx.has_alpha != 0;
  const std::size_t colour = ch - (alpha ? 1 : 0);
  const int64_t n = quiba::sat_round<int32_t>(cell_size >= 1.0f ? cell_size : 1.0f);  // NaN counts as 1
  // The output starts from zeros, so tile pixels outside the bounds, which no cell reaches, stay
  // at 0.
  std::vector<float> out(*ornifex_geom::sample_count(tile, ch), 0.0f);
  const Rect& b = ctx.bounds;
  const std::size_t w = tile.width();
  std::vector<float> sum(ch);
  // Finds the cell indices the tile meets, counted from the bounds' origin. With bounds from x 0,
  // n = 10 and a tile from 25 to 47, these are cells 2 to 4.
  const int64_t i0 = floor_div(int64_t(tile.x0) - b.x0, n), i1 = floor_div(int64_t(tile.x1) - 1 - b.x0, n);
  const int64_t j0 = floor_div(int64_t(tile.y0) - b.y0, n), j1 = floor_div(int64_t(tile.y1) - 1 - b.y0, n);
  for (int64_t j = j0; j <= j1; ++j) {
    for (int64_t i = i0; i <= i1; ++i) {
      // The cell, cut to the bounds.
      const int64_t cx0 = std::max<int64_t>(b.x0 + n * i, b.x0), cx1 = std::min<int64_t>(b.x0 + n * (i + 1), b.x1);
      const int64_t cy0 = std::max<int64_t>(b.y0 + n * j, b.y0), cy1 = std::min<int64_t>(b.y0 + n * (j + 1), b.y1);
      std::fill(sum.begin(), sum.end(), 0.0f);
      float count = 0.0f;
      for (int64_t y = cy0; y < cy1; ++y) {
        // Every pixel counts; only those the source holds, [a, b) of the
        // row, add to the sums, read straight along the row.
        for (int64_t x = cx0; x < cx1; ++x) count += 1.0f;
        if (y < image.rect.y0 || y >= image.rect.y1) continue;
        // In this row, b is the end column of the run the source holds, and it hides the bounds'
        // rect.
        const int64_t a = std::clamp<int64_t>(image.rect.x0, cx0, cx1), b = std::clamp<int64_t>(image.rect.x1, a, cx1);
        if (a >= b) continue;
        const float* p = image.find(a, y);
        for (int64_t x = a; x < b; ++x, p += ch) {
          const float wt = alpha ? p[ch - 1] : 1.0f;
          for (std::size_t c = 0; c < colour; ++c) sum[c] += wt * p[c];
          if (alpha) sum[ch - 1] += p[ch - 1];
        }
      }
      if (count > 0.0f)
        for (float& v : sum) v /= count;
      // Colours were summed as alpha × colour, so dividing again by the mean alpha gives the
      // alpha-weighted mean. For example, pixels (1, alpha 1) and (0, alpha 0) give alpha 0.5 and
      // colour 0.5 / 0.5 = 1.
      if (alpha && ch > 1) {
        const float a = sum[ch - 1];
        for (std::size_t c = 0; c < colour; ++c) sum[c] = a > 0.0000001f ? sum[c] / a : 0.0f;
      }
      // Fill the cell's part of the tile.
      const int64_t fx0 = std::max<int64_t>(cx0, tile.x0), fx1 = std::min<int64_t>(cx1, tile.x1);
      const int64_t fy0 = std::max<int64_t>(cy0, tile.y0), fy1 = std::min<int64_t>(cy1, tile.y1);
      for (int64_t y = fy0; y < fy1; ++y)
        for (int64_t x = fx0; x < fx1; ++x)
          std::copy(sum.begin(), sum.end(),
                    out.begin() + std::ptrdiff_t((std::size_t(y - tile.y0) * w + std::size_t(x - tile.x0)) * ch));
    }
  }
  return out;
}

}  // namespace ornifex_algo::stylize
