#pragma once
// Unsharp Mask, Smart Sharpen and High Pass: each pixel against a Gaussian
// blur of its neighbourhood. Results are not clamped.
#include <vector>

#include "ornifex/algo/image.h"

namespace ornifex_algo::sharpen {

std::vector<float> unsharp(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                           float threshold);
std::vector<float> smart(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                         float reduce_noise);
std::vector<float> high_pass(const Image& tile, const Rect& out, bool alpha, float radius);

}  // namespace ornifex_algo::sharpen
