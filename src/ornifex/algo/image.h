#pragma once
// The in-memory pixel buffer every filter works on: a window of a surface,
// float samples, its rect in surface coordinates and its channel count.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ornifex/geom/rect.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo {

using ornifex_geom::Rect;

// How a position outside a bounds rect is read. Any other code reads as Wrap.
enum class EdgeMode : uint8_t { Transparent = 0, Clamp = 1, Wrap = 2 };

struct Image {
  std::vector<float> data;  // width(rect) x height(rect) x channels
  Rect rect;
  std::size_t channels = 0;

  // Reads a window of a surface; positions outside the clamp rect repeat the
  // edge pixels of the clamp rect's part of the window.
  static Image read_clamped(const ornifex_raster::Surface& s, const Rect& window, const Rect& clamp);
  // Reads a window of a surface as it is (absent tiles give the default pixel).
  static Image read(const ornifex_raster::Surface& s, const Rect& window);
  // Reads a window of a flat image (the bounds' pixels row by row, `channels`
  // floats each) into `into`, whose buffer is reused: what read_clamped gives
  // with the bounds as clamp, for a surface holding the same pixels (zeros
  // when the window misses the bounds). The window's sample count must be
  // representable.
  static void read_flat(const float* data, const Rect& bounds, std::size_t channels, const Rect& window,
                        Image& into);

  // The pixels of r; positions outside the image's rect give zeros.
  static std::vector<float> crop(const Image& img, const Rect& r);
  static float get_edge(const Image& img, int32_t x, int32_t y, std::size_t c, EdgeMode mode, const Rect& bounds);
  // Bilinear sample with pixel centres at integer + 0.5 into out[0..out_len).
  static void sample(const Image& img, EdgeMode mode, const Rect& bounds, bool premultiplied, float* out,
                     std::size_t out_len, float x, float y);

  bool holds(int32_t x, int32_t y) const { return rect.contains(x, y); }
  // The pixel at (x, y), or null when the rect does not hold it.
  const float* find(int64_t x, int64_t y) const {
    return x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1 ? px(int32_t(x), int32_t(y)) : nullptr;
  }
  const float* px(int32_t x, int32_t y) const {
    return data.data() + ((std::size_t(int64_t(y) - rect.y0) * rect.width()) + std::size_t(int64_t(x) - rect.x0)) * channels;
  }
};

namespace image {
// Multiplies the colour channels of every whole pixel by its alpha (the last
// channel). Nothing when the alpha flag is false or there is one channel.
// The four pixels around a sample point and their bilinear weights, tx and ty
// being the point's fractions past (ix, iy).
struct BilinearTap {
  int32_t x, y;
  float w;
};
inline std::array<BilinearTap, 4> bilinear_taps(int32_t ix, int32_t iy, int32_t ix1, int32_t iy1, float tx, float ty) {
  return {{{ix, iy, (1.0f - tx) * (1.0f - ty)}, {ix1, iy, tx * (1.0f - ty)}, {ix, iy1, (1.0f - tx) * ty},
           {ix1, iy1, tx * ty}}};
}

void premultiply(std::vector<float>& samples, std::size_t channels, bool alpha);
}  // namespace image

}  // namespace ornifex_algo
