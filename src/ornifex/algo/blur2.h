#pragma once
// Smart Blur: each pixel becomes the mean of the samples of a disc around it
// whose colour is close to its own, so edges between different colours stay
// sharp; two further modes draw those edges instead.
//
// Also the aperture means of Shape Blur and Lens Blur: an aperture held as
// row spans, averaged through per-row prefix sums, so a pixel costs two reads
// per aperture row whatever the aperture's width.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::blur2 {

// Samples per half axis of each quality (low, medium, high).
inline constexpr uint8_t kSmartQuality[3] = {4, 7, 12};

// The sample offsets of a disc of radius (clamped to 0.1..100), spread step
// pixels apart so that at most (2q + 1)^2 remain, in row-major order.
std::vector<std::pair<int32_t, int32_t>> smart_offsets(float radius, uint8_t quality);

// mode 0: the mean of the similar samples; 1: white edges on black; 2: white
// edges over the image. threshold in 8-bit levels (clamped to 0.1..100).
std::vector<float> smart_blur(const Image& tile, const Rect& out, uint8_t model, bool has_alpha, uint8_t quality,
                              uint8_t mode, float radius, float threshold);

// Whether (u, v), in aperture units (u to the right, v downward), lies inside
// the aperture of a shape code: 0 circle, 1 ring, 2 square, 3 diamond,
// 4 triangle, 5 hexagon, 6 star, 7 heart, 8 cross (and anything above).
using InsideTest = std::function<bool(float u, float v)>;
InsideTest shape_inside(uint8_t shape);

struct Span {
  int32_t dy, x0, x1;  // x1 inclusive
  friend bool operator==(const Span&, const Span&) = default;
};

// An aperture as row spans, top to bottom and left to right, never empty.
struct Spans {
  std::vector<Span> spans;
  double area = 1.0;  // pixels covered

  // The aperture of radius r; below 0.5 (or with nothing inside) the single
  // pixel.
  static Spans make(const InsideTest& inside, float r);
};

// 64-bit row prefix sums of an image of width x height pixels of c (<= 8)
// channels: row y holds width + 1 entries, the first 0. In a row with a
// sample that is not finite or beyond +-65536 the sums start again after
// each such pixel (restarts lists where the runs begin), so that such a
// value moves no mean whose span does not hold it.
struct Prefix {
  std::vector<double> sums;
  std::vector<std::vector<uint32_t>> restarts;  // per row; empty for plain rows
  std::size_t width = 0, height = 0, channels = 0;

  // From row-major samples (width x height x c).
  static Prefix make(const std::vector<float>& samples, std::size_t width, std::size_t height, std::size_t c);
  // From an image whose colour is premultiplied by alpha on the way (when
  // the alpha flag is set and there is more than one channel), rows in
  // parallel: the sums of premultiplying a copy first.
  static Prefix make_premultiplied(const Image& img, bool alpha);
  // Adds the sums of pixels left .. right - 1 (clamped columns) of a row to
  // out[0..c).
  void add_span(int64_t row, int64_t left, int64_t right, double* out) const;
  // The mean of the aperture centred on column x, row y (image-local) into
  // out[0..c). Rows outside the image are skipped and columns clamped, so
  // outside pixels count as 0 against the full area.
  void mean(const Spans& spans, int64_t x, int64_t y, double* out) const;
};

// Shape Blur of one tile with the aperture built for this call; empty when
// the tile cannot be run (see shape_blur::Prepared).
std::vector<float> shape_blur(const Image& tile, const Rect& out, const TileContext& ctx, uint8_t shape, float radius);

struct LensParams {
  float radius = 15.0f;
  uint32_t blades = 6;
  float curvature = 0.0f;  // 0..100
  float rotation = 0.0f;   // degrees
  uint8_t depth_mode = 0;  // 0 none, 1 transparency, 2 depth image
  const Image* depth = nullptr;
  float focal = 0.0f;  // 0..255
  bool invert = false;
  float brightness = 0.0f;  // 0..100
  float threshold = 255.0f;  // 0..255
  float noise = 0.0f;       // 0..100
  bool gaussian = false;
  bool monochromatic = false;
  uint32_t seed = 0;
};

// The inside test of a polygonal iris of n blades (rotation in degrees,
// curvature 0..1 bending the blades toward the circle).
InsideTest iris_inside(uint32_t blades, float rotation, float curvature);

// Lens Blur of one tile: the mean under a polygonal iris whose size follows
// the depth, with boosted highlights and grain seeded by pixel position.
std::vector<float> lens_blur(const Image& tile, const Rect& out, uint8_t model, bool has_alpha, const LensParams& p);

}  // namespace ornifex_algo::blur2
