#pragma once
// Smart Blur: each pixel becomes the mean of the samples of a disc around it
// whose colour is close to its own, so edges between different colours stay
// sharp; two further modes draw those edges instead.
#include <cstdint>
#include <utility>
#include <vector>

#include "ornifex/algo/image.h"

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

}  // namespace ornifex_algo::blur2
