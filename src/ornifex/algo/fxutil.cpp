/*
 * Implements the shared blur and alpha helpers, changing interleaved float buffers in place. Box
 * passes run one running mean per channel along each row or column through box_line. The Gaussian
 * blur is three such passes per axis, with radii from gauss_box_radii. The sampler checks its
 * bounds once when it is made, after which add is called once per sample.
 */
#include "ornifex/algo/fxutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/saturate.h"
#include "ornifex/color/convert.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::fxutil {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// One running-sum pass over n elements of `channels` floats, read from
// `line` (a copy) and written with the given stride into dst.
void box_line(const float* line, std::size_t n, std::size_t channels, std::size_t r, float* dst, std::size_t stride) {
  // Each channel is its own running mean over strided samples. The input must be a copy, because
  // dst is the same memory and means written early would feed into later windows.
  for (std::size_t c = 0; c < channels; ++c)
    running_means(
        int64_t(n), int64_t(r), [&](int64_t i) { return line[std::size_t(i) * channels + c]; },
        [&](int64_t x, double mean) { dst[std::size_t(x) * stride + c] = float(mean); });
}

}  // namespace

void box_rows_n(std::vector<float>& buf, std::size_t width, std::size_t channels, std::size_t radius,
                std::vector<float>& scratch) {
  if (width == 0 || radius == 0 || channels == 0) return;
  const std::size_t row = width * channels;
  // Integer division drops a trailing partial row.
  const std::size_t rows = buf.size() / row;
  if (scratch.size() < row) scratch.resize(row);
  for (std::size_t y = 0; y < rows; ++y) {
    float* p = buf.data() + y * row;
    // The row is copied first because box_line writes its means back over it.
    std::copy(p, p + row, scratch.begin());
    box_line(scratch.data(), width, channels, radius, p, channels);
  }
}

void box_cols_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius, std::vector<float>& scratch) {
  if (width == 0 || height == 0 || radius == 0 || channels == 0) return;
  const std::size_t row = width * channels;
  if (buf.size() / row < height) height = buf.size() / row;  // whole rows only
  if (height == 0) return;
  if (scratch.size() < height * channels) scratch.resize(height * channels);
  for (std::size_t x = 0; x < width; ++x) {
    // Gathers column x into contiguous scratch, then writes the means back with the row stride.
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t c = 0; c < channels; ++c) scratch[y * channels + c] = buf[y * row + x * channels + c];
    box_line(scratch.data(), height, channels, radius, buf.data() + x * channels, row);
  }
}

void box_blur_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius) {
  // Sized for the longer of a row or a column, so both passes share one allocation.
  std::vector<float> scratch(channels * std::max(width, height));
  box_rows_n(buf, width, channels, radius, scratch);
  box_cols_n(buf, width, height, channels, radius, scratch);
}

std::array<std::size_t, 3> gauss_box_radii(float sigma) {
  const float v = 12.0f * sigma * sigma;
  // This is the ideal width for three boxes, floored and made odd; wu is the next odd width, and m
  // of the three passes take wl. For sigma 1.5, sqrt(10) floors to 3 and wu is 5. Then m = (27 -
  // 27 - 36 - 9) / -16 = 2.81, which rounds to 3, so every radius is (3 - 1) / 2 = 1.
  int64_t wl = quiba::sat_cast<int64_t>(std::floor(std::sqrt(v / 3.0f + 1.0f)));
  if (wl % 2 == 0) wl -= 1;
  wl = std::max<int64_t>(wl, 1);
  const int64_t wu = wl + 2;
  const float fwl = float(wl);
  int64_t m = quiba::sat_round<int64_t>((v - 3.0f * fwl * fwl - 12.0f * fwl - 9.0f) / (-4.0f * fwl - 4.0f));
  m = std::clamp<int64_t>(m, 0, 3);
  std::array<std::size_t, 3> r{};
  for (int i = 0; i < 3; ++i) r[i] = std::size_t(((i < m ? wl : wu) - 1) / 2);
  // For sigma 0.5, wl is 1 and m is 3, so all radii would be 0; one radius-1 pass is forced so
  // something still blurs.
  if (r[0] == 0 && r[1] == 0 && r[2] == 0) r[0] = 1;
  return r;
}

void gauss_blur_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                  float sigma) {
  // The negated test also returns for NaN.
  if (!(sigma >= 0.3f)) return;
  const auto r = gauss_box_radii(sigma);
  std::vector<float> scratch(channels * std::max(width, height));
  for (std::size_t i = 0; i < 3; ++i) box_rows_n(buf, width, channels, r[i], scratch);
  for (std::size_t i = 0; i < 3; ++i) box_cols_n(buf, width, height, channels, r[i], scratch);
}

std::vector<float> premul_window(const Image& img, const Rect& rect, bool alpha) {
  std::vector<float> out = Image::crop(img, rect);
  image::premultiply(out, std::max<std::size_t>(img.channels, 1), alpha);
  return out;
}

ornifex_color::PixelFormat pixel_format(uint8_t model, bool alpha) {
  return {uint8_t(alpha ? 1 : 0), ornifex_color::SampleType::F32, model};
}

void require_channels(std::size_t channels, const char* who, std::size_t most) {
  if (channels == 0 || channels > most) {
    std::fprintf(stderr, "%s: %zu samples per pixel\n", who, channels);
    std::abort();
  }
}

float luma(uint8_t model, bool alpha, const float* p) {
  switch (model) {
    // These models use the first sample as luma as it stands, model 3 weighs its first three
    // samples directly, and any other model is converted to RGBA first.
    case 0:
    case 1:
    case 5:
    case 7:
      return p[0];
    case 3:
      return ornifex_color::luma601(p[0], p[1], p[2]);
    default: {
      const auto rgba = ornifex_raster::to_rgba(pixel_format(model, alpha), p);
      return ornifex_color::luma601(rgba[0], rgba[1], rgba[2]);
    }
  }
}

void unpremul_px(float* p, std::size_t n, bool alpha) {
  if (!alpha || n <= 1) return;
  const float a = p[n - 1];
  // Alpha is the last sample and is left unchanged. Alpha at or below 1e-7, or NaN, sets colour to
  // 0 instead of dividing.
  for (std::size_t i = 0; i + 1 < n; ++i) p[i] = a > 0.0000001f ? p[i] / a : 0.0f;
}

void add_sample_premul(const Image& img, const Rect& bounds, bool premultiplied, float* acc, std::size_t acc_len,
                       float x, float y) {
  // Non-finite positions and empty bounds return before a sampler is made; every other call builds
  // one and repeats its checks.
  if (!std::isfinite(x) || !std::isfinite(y) || bounds.empty()) return;
  PremulSampler(img, bounds, premultiplied, acc_len).add(acc, x, y);
}

PremulSampler::PremulSampler(const Image& img, const Rect& bounds, bool premultiplied, std::size_t acc_len)
    : img_(img), b_(bounds), premultiplied_(premultiplied), empty_(bounds.empty()), ch_(img.channels) {
  // Stops when the accumulator is shorter than a pixel or when bounds reach outside the image rect
  // (the intersection then differs), since add reads any pixel inside bounds.
  if (!empty_ && (acc_len < ch_ || Rect::intersect(bounds, img.rect) != bounds))
    die("add_sample_premul: bounds or accumulator");
}

}  // namespace ornifex_algo::fxutil
