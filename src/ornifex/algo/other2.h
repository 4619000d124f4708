#pragma once
// Custom (a user 5 x 5 kernel) and HSB/HSL (the RGB, HSB and HSL readings of
// the three colour channels).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ornifex/algo/image.h"

namespace ornifex_algo::other2 {

// Correlates the colour channels with up to 25 weights, row-major around the
// pixel (index 12 is the pixel itself): offset / 255 + sum / scale, a scale
// of 0 counting as 1. Alpha stays; a kernel without a non-zero weight leaves
// the tile unchanged. Nothing is clamped.
std::vector<float> custom(const Image& image, const Rect& area, bool has_alpha, std::span<const float> kernel,
                          float scale, float offset);

// Reads the colour of every pixel as RGB (0), HSB (1) or HSL (2), each value
// clamped to 0..1, and writes it as `row_order` reads it. Equal modes leave
// the tile unchanged.
std::vector<float> hsb_hsl(const Image& image, const Rect& area, uint8_t model, bool has_alpha, uint8_t input_mode,
                           uint8_t row_order);

}  // namespace ornifex_algo::other2
