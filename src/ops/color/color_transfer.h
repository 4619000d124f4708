#pragma once
// Reinhard-style colour transfer in a logarithmic LMS space: measure the mean
// and deviation of each log-LMS channel over the counted (not fully
// transparent) pixels, and move an image's statistics onto given ones.
// Measuring and applying are separate so one reference serves many targets.
// Both run sequentially on the calling thread: the running sums have a fixed order.
#include <array>

#include "ops/image/rgba_image.h"

namespace ops::color_transfer {

// Mean and sample deviation of the log10 L, M, S channels, in that order.
struct LmsStats {
  std::array<float, 3> mean{0.0f, 0.0f, 0.0f};
  std::array<float, 3> std{0.0f, 0.0f, 0.0f};
};

// log10(L + 1e-9), log10(M + 1e-9), log10(S + 1e-9) of one colour, each rounded to float.
std::array<float, 3> log_lms(float r, float g, float b);

// Statistics over pixels whose alpha is not <= 0. All zeros when none counts;
// deviations 0 when only one does.
LmsStats compute_stats(const RgbaFloatImage& image);

// Moves the image's own statistics onto reference. Counted pixels get new
// R, G, B clamped to 0..1; other pixels and alpha are untouched.
void apply_transfer(RgbaFloatImage& image, const LmsStats& reference);

}  // namespace ops::color_transfer
