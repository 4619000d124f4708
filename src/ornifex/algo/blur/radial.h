#pragma once
// Radial Blur: every pixel becomes the average of bilinear samples along a
// short arc about a centre (spin) or along the ray toward it (zoom). The
// sample count grows with the distance from the centre, capped by quality.
// Two forms give the same pixels: a plan built once per run, whose tables
// hold every sample pattern so the per-pixel loop does no trigonometry, and
// the direct form, which computes each position as it goes.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"
#include "ornifex/raster/interrupt.h"

namespace ornifex_algo::blur::radial {

using ornifex_raster::Interrupt;

// Samples per pixel minus one, at most, by quality (draft, good, best).
inline constexpr float kQualityCap[3] = {64.0f, 256.0f, 4096.0f};

struct Plan {
  // For every step count n from 1 to cap, n + 1 entries; row n starts at
  // (n - 1)(n + 2) / 2. Zoom: (0, fraction of the way kept); spin: (sin, cos).
  std::vector<std::pair<float, float>> offsets;
  float cx = 0.0f, cy = 0.0f;
  uint64_t cap = 1;
  float r = 0.0f;
  bool zoom = false;
  bool ready = false;

  // The plan for every pixel of area; none for non-finite input or when
  // cancelled.
  static std::optional<Plan> for_area(const Rect& ref, bool zoom, uint8_t quality, const Rect& area,
                                      const Interrupt& interrupt, float amount, float centerX, float centerY);
  // The pixels of out from tile; none when the plan is not ready, the tile is
  // malformed, or the run is cancelled.
  static std::optional<std::vector<float>> filter(const Plan& plan, const Image& tile, const Rect& out,
                                                  const TileContext& ctx, const Interrupt& interrupt);
  // The rows of out into px (zeroed, out's size) for a tile of N channels, 1
  // to 5, with samplers and accumulators of that width, and for any other
  // count; false when cancelled or a step count falls outside the tables.
  template <std::size_t N>
  static bool dispatch_fixed(const Plan& plan, const Image& tile, const Rect& out, bool premultiplied,
                             const Interrupt& interrupt, std::vector<float>& px);
  static bool dispatch_generic(const Plan& plan, const Image& tile, const Rect& out, bool premultiplied,
                               const Interrupt& interrupt, std::vector<float>& px);
};

// Adds the bilinear sample at (sx, sy) to acc (the tile's channels; colour
// premultiplied by alpha when asked). Neighbours outside the tile add nothing
// and the weights are not renormalised, so samples that leave the image fade
// toward transparent black.
void sample_generic(const Image& tile, float* acc, float sx, float sy, bool premultiplied);

// The direct form: positions computed per pixel, rows in parallel.
std::vector<float> direct(const Image& tile, const Rect& out, const TileContext& ctx, bool zoom, uint8_t quality,
                          float amount, float centerX, float centerY);

}  // namespace ornifex_algo::blur::radial
