/*
 * Measures both images in one loop with weighted running statistics. It then rewrites each target
 * channel as reference mean + reference deviation × (value − target mean) / target deviation,
 * clamped to 0..1, leaving alpha as it was.
 */
#include "ops/color/color_match.h"

#include <cmath>
#include <cstddef>

namespace ops::color {
namespace {

// Weighted running mean and sum of squared deviations of R, G, B.
struct WeightedStats {
  double weight = 0.0;
  double mean[3] = {0, 0, 0};
  double m2[3] = {0, 0, 0};

  void add(const float* p) {
    // Alpha is the weight, so an alpha above 1 counts for more. The mean moves by the weighted
    // deviation divided by the new total weight.
    if (!(p[3] > 0.0f)) return;  // NaN alpha does not count
    const double w = p[3];
    weight += w;
    for (int c = 0; c < 3; ++c) {
      const double v = p[c];
      const double d = (v - mean[c]) * w;
      mean[c] += d / weight;
      m2[c] += d * (v - mean[c]);
    }
  }

  // Dividing by the total weight and flooring at 1e-6 keeps a flat target channel from being
  // divided by zero. Its values all equal the mean, so each becomes the reference mean exactly.
  double deviation(int c) const { return std::fmax(std::sqrt(m2[c] / weight), 0.000001); }
};

inline double match_clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

std::string color_match_size_message(uint32_t target_w, uint32_t target_h, uint32_t ref_w,
                                     uint32_t ref_h) {
  return std::string(kColorMatchSizePrefix) + std::to_string(target_w) + "×" +
         std::to_string(target_h) + " vs ref " + std::to_string(ref_w) + "×" + std::to_string(ref_h);
}

quiba::Status color_match(RgbaFloatImage& target, const RgbaFloatImage& reference) {
  if (target.width != reference.width || target.height != reference.height)
    return quiba::fail(color_match_size_message(target.width, target.height, reference.width, reference.height));
  const std::size_t n = target.pixel_count();
  // An empty image, or one whose buffer is not four floats per pixel, is left unchanged and counts
  // as success.
  if (n == 0 || target.data.size() != n * 4 || reference.data.size() != n * 4) return {};

  WeightedStats t, f;
  const float* tp = target.data.data();
  const float* fp = reference.data.data();
  for (std::size_t i = 0; i < n; ++i, tp += 4, fp += 4) {
    t.add(tp);
    f.add(fp);
  }
  // If either image has no pixel with positive alpha, there is nothing to match and the target
  // stays as it is.
  if (t.weight == 0.0 || f.weight == 0.0) return {};

  double t_std[3], f_std[3];
  for (int c = 0; c < 3; ++c) {
    t_std[c] = t.deviation(c);
    f_std[c] = f.deviation(c);
  }
  float* p = target.data.data();
  // Pixels with no positive alpha were not measured, but they are rewritten like the rest.
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    for (int c = 0; c < 3; ++c) {
      const double v = p[c];
      p[c] = static_cast<float>(match_clamp01(f.mean[c] + f_std[c] * (v - t.mean[c]) / t_std[c]));
    }
  }
  return {};
}

}  // namespace ops::color
