#pragma once
// Blur and alpha routines shared by many filters, over plain interleaved
// float buffers of any channel count.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/saturate.h"
#include "base/vec4.h"
#include "ornifex/algo/image.h"
#include "ornifex/color/format.h"

namespace ornifex_algo::fxutil {

// A sample that a running or prefix sum cannot carry without harm: one that
// is not finite, or so large that adding it and taking it away again would
// leave a rounding residue in the sum.
inline bool unsafe_in_sum(double v) { return !(std::fabs(v) <= 65536.0); }

// The running means of radius r along a line of n values, positions beyond
// either end repeating the end value: emit(x, mean of value(x - r) ..
// value(x + r)) for x = 0 .. n - 1. The sum is 64-bit and moves on by the
// value that enters less the one that leaves; once the last unsafe value
// has left the window, the sum is made again from the window, so that a
// value moves no mean whose window does not hold it.
template <class Value, class Emit>
void running_means(int64_t n, int64_t r, Value&& value, Emit&& emit) {
  if (n <= 0) return;
  const double scale = 1.0 / double(2 * r + 1);
  auto at = [&](int64_t i) { return double(value(std::clamp<int64_t>(i, 0, n - 1))); };
  bool tainted = false;
  int64_t tainted_to = 0;  // one past the position of the last unsafe value taken in
  auto take = [&](int64_t i) {
    const double v = at(i);
    if (unsafe_in_sum(v)) {
      tainted = true;
      tainted_to = i + 1;
    }
    return v;
  };
  double sum = 0.0;
  for (int64_t i = -r; i <= r; ++i) sum += take(i);
  for (int64_t x = 0; x < n; ++x) {
    emit(x, sum * scale);
    const int64_t in = x + r + 1, out = x - r;
    const double added = take(in);
    if (tainted && tainted_to <= out + 1) {
      tainted = false;
      sum = 0.0;
      for (int64_t i = out + 1; i <= in; ++i) sum += at(i);
    } else {
      sum += added - at(out);
    }
  }
}

// Running-sum box passes (edge pixels repeat; sums in 64-bit floats). Only
// whole rows / pixels are processed. The scratch holds channels x max(w, h).
void box_rows_n(std::vector<float>& buf, std::size_t width, std::size_t channels, std::size_t radius,
                std::vector<float>& scratch);
void box_cols_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius, std::vector<float>& scratch);
void box_blur_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius);
// Radii of the three box passes that approximate a Gaussian of sigma.
std::array<std::size_t, 3> gauss_box_radii(float sigma);
// Three row passes then three column passes; sigma below 0.3 leaves buf alone.
void gauss_blur_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                  float sigma);

// The pixels of rect, colour multiplied by alpha when the flag is set;
// positions outside the image give zeros.
std::vector<float> premul_window(const Image& img, const Rect& rect, bool alpha);
// The float pixel format of a tile of the colour model.
ornifex_color::PixelFormat pixel_format(uint8_t model, bool alpha);
// Stops the program when a pixel has no samples or more than `most` (the 8
// that the per-pixel scratch of most effect filters holds): the adapter never
// sends such tiles, so one is a programming fault.
void require_channels(std::size_t channels, const char* who, std::size_t most = 8);
// Luma of one pixel of the colour model (alpha flag tells where alpha sits).
float luma(uint8_t model, bool alpha, const float* pixel);
// Divides colour by alpha (a > 1e-7), else sets colour to 0. n <= 8 values.
void unpremul_px(float* pixel, std::size_t n, bool alpha);
// Adds one bilinear sample (edge pixels repeat beyond bounds) to acc, which
// holds at least the image's channel count.
void add_sample_premul(const Image& img, const Rect& bounds, bool premultiplied, float* acc, std::size_t acc_len,
                       float x, float y);

// add_sample_premul for many samples of one image within one bounds: the
// checks run once, when it is made (a fault stops the program there, as it
// would at the first sample; empty bounds add nothing).
class PremulSampler {
 public:
  PremulSampler(const Image& img, const Rect& bounds, bool premultiplied, std::size_t acc_len);
  [[gnu::always_inline]] void add(float* acc, float x, float y) const {
    if (!std::isfinite(x) || !std::isfinite(y) || empty_) return;
    const float fx = std::clamp(x - 0.5f, float(b_.x0), float(b_.x1 - 1));
    const float fy = std::clamp(y - 0.5f, float(b_.y0), float(b_.y1 - 1));
    const int32_t ix = std::clamp(quiba::sat_cast<int32_t>(std::floor(fx)), b_.x0, b_.x1 - 1);
    const int32_t iy = std::clamp(quiba::sat_cast<int32_t>(std::floor(fy)), b_.y0, b_.y1 - 1);
    const int32_t ix1 = std::min(ix + 1, b_.x1 - 1);
    const int32_t iy1 = std::min(iy + 1, b_.y1 - 1);
    const float tx = fx - float(ix), ty = fy - float(iy);
    for (const auto& t : image::bilinear_taps(ix, iy, ix1, iy1, tx, ty)) {
      if (!(t.w > 0.0f)) continue;
      const float* s = img_.px(t.x, t.y);
      if (!premultiplied_) {
        for (std::size_t c = 0; c < ch_; ++c) acc[c] += t.w * s[c];
      } else if (ch_ == 1) {
        acc[0] += t.w * s[0];
      } else if (ch_ == 4) {
        // The colour lanes take (w a) s, the alpha lane (w a) 1 = w a.
        const float wa = t.w * s[3];
        quiba::store4(acc, quiba::load4(acc) + quiba::splat4(wa) * quiba::v4f{s[0], s[1], s[2], 1.0f});
      } else {
        const float a = s[ch_ - 1];
        for (std::size_t c = 0; c + 1 < ch_; ++c) acc[c] += t.w * a * s[c];
        acc[ch_ - 1] += t.w * a;
      }
    }
  }

 private:
  const Image& img_;
  Rect b_;
  bool premultiplied_, empty_;
  std::size_t ch_;
};

}  // namespace ornifex_algo::fxutil
