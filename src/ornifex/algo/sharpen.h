#pragma once
// Unsharp Mask, Smart Sharpen and High Pass: each pixel against a Gaussian
// blur of its neighbourhood. Results are not clamped. Positions outside the
// tile read as transparent black; with a clamp rect (the image's bounds),
// positions beyond it read the nearest pixel inside it, as the engine's
// clamped margin holds them, so the tile may be the whole image itself.
#include <optional>
#include <vector>

#include "ornifex/algo/image.h"

namespace ornifex_algo::sharpen {

std::vector<float> unsharp(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                           float threshold, const std::optional<Rect>& clamp = std::nullopt);
std::vector<float> smart(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                         float reduce_noise, const std::optional<Rect>& clamp = std::nullopt);
std::vector<float> high_pass(const Image& tile, const Rect& out, bool alpha, float radius,
                             const std::optional<Rect>& clamp = std::nullopt);

}  // namespace ornifex_algo::sharpen
