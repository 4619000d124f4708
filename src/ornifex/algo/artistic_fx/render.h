#pragma once
// The gallery stack renderer: one tile of a Filter Gallery stack. The tile
// becomes an RGB working window, every effect of the stack changes the window
// in turn, and the window is written back clamped to 0..1 with the source
// alpha kept bit for bit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "ornifex/algo/gallery_filter.h"
#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::artistic_fx {

using Rgb = std::array<float, 3>;

// The working window: straight RGB of the source tile (margin included),
// row-major; values may leave 0..1 while effects run.
struct Win {
  std::vector<float> pixels;  // w x h RGB triples
  Rect rect;                  // absolute coordinates of the pixels
  std::size_t w = 0, h = 0;

  float* px(std::size_t i, std::size_t j) { return pixels.data() + (j * w + i) * 3; }
  const float* px(std::size_t i, std::size_t j) const { return pixels.data() + (j * w + i) * 3; }
  // The pixel at an absolute position, clamped into the window.
  Rgb at(int32_t x, int32_t y) const;
  // Bilinear sample at an absolute position, pixel centres at integer + 0.5,
  // positions clamped into the window.
  Rgb sample(float x, float y) const;
};

// Renders one output tile from its source tile (grown by reach(effects)).
TilePixels run(const std::vector<GalleryEffect>& effects, const Image& tile, const Rect& out, const TileContext& ctx);

// Source margin in pixels a stack needs around each tile: the sum of its
// entries' margins (each effect works on the result of the one before).
uint32_t reach(const std::vector<GalleryEffect>& effects);
// The margin of one entry.
uint32_t effect_reach(const GalleryEffect& effect);

// Applies one effect to the whole window in place; the not-implemented text
// for an effect this build does not have.
quiba::Status apply(const GalleryEffect& effect, Win& window, const TileContext& ctx);
// Whether the effect has its branch in this build.
bool built(GalleryFilter filter);
// The not-implemented text of the first unbuilt effect of a stack, else empty.
std::string unavailable(const std::vector<GalleryEffect>& effects);

}  // namespace ornifex_algo::artistic_fx
