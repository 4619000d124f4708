#include "ops/color/color_transfer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ops/image/pixel_math.h"

namespace ops::color_transfer {
namespace {

// The float nearest to 1e-9, widened: keeps black out of log10(0).
constexpr double kLogOffset = static_cast<double>(1e-9f);

inline bool counted(float alpha) { return !(alpha <= 0.0f); }

inline bool shaped(const RgbaFloatImage& image) {
  return image.data.size() == image.pixel_count() * 4;
}

}  // namespace

std::array<float, 3> log_lms(float r, float g, float b) {
  const float l = 0.3811f * r + 0.5783f * g + 0.0402f * b;
  const float m = 0.1967f * r + 0.7244f * g + 0.0782f * b;
  const float s = 0.0241f * r + 0.1288f * g + 0.8444f * b;
  return {static_cast<float>(std::log10(static_cast<double>(l) + kLogOffset)),
          static_cast<float>(std::log10(static_cast<double>(m) + kLogOffset)),
          static_cast<float>(std::log10(static_cast<double>(s) + kLogOffset))};
}

LmsStats compute_stats(const RgbaFloatImage& image) {
  LmsStats out;
  if (!shaped(image)) return out;
  uint64_t n = 0;
  double mean[3] = {0, 0, 0};
  double m2[3] = {0, 0, 0};
  const std::size_t count = image.pixel_count();
  const float* p = image.data.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    if (!counted(p[3])) continue;
    ++n;
    const std::array<float, 3> lms = log_lms(p[0], p[1], p[2]);
    for (int c = 0; c < 3; ++c) {
      const double x = lms[c];
      const double delta = x - mean[c];
      mean[c] += delta / static_cast<double>(n);
      m2[c] += delta * (x - mean[c]);
    }
  }
  if (n == 0) return out;
  for (int c = 0; c < 3; ++c) {
    out.mean[c] = static_cast<float>(mean[c]);
    out.std[c] = n >= 2 ? static_cast<float>(std::sqrt(m2[c] / static_cast<double>(n - 1))) : 0.0f;
  }
  return out;
}

void apply_transfer(RgbaFloatImage& image, const LmsStats& reference) {
  if (!shaped(image)) return;
  const LmsStats own = compute_stats(image);
  float scale[3];
  for (int c = 0; c < 3; ++c) {
    scale[c] = 1.0f;
    if (own.std[c] > 0.000001f) {
      float ratio = reference.std[c] / own.std[c];
      if (ratio < 0.33333334f) ratio = 0.33333334f;
      if (ratio > 3.0f) ratio = 3.0f;
      scale[c] = ratio;
    }
  }
  const std::size_t count = image.pixel_count();
  float* p = image.data.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    if (!counted(p[3])) continue;
    const std::array<float, 3> l = log_lms(p[0], p[1], p[2]);
    float lms[3];
    for (int c = 0; c < 3; ++c) {
      const float shifted = reference.mean[c] + scale[c] * (l[c] - own.mean[c]);
      // A mean far above the image's gives a power beyond the float range:
      // the largest float, so that the matrix below sees no infinity.
      lms[c] = quiba::sat_float(std::pow(10.0, static_cast<double>(shifted)));
    }
    // One row of the matrix; huge values that overflow a float are summed in
    // 64 bits instead of meeting as an infinity minus an infinity.
    auto row = [&lms](float a, float b, float c) {
      return clamp01(finite_or(a * lms[0] + b * lms[1] + c * lms[2],
                               [&] { return double(a) * lms[0] + double(b) * lms[1] + double(c) * lms[2]; }));
    };
    p[0] = row(4.46867f, -3.588676f, 0.11960437f);
    p[1] = row(-1.2197167f, 2.3830879f, -0.16263011f);
    p[2] = row(0.05850848f, -0.26107845f, 1.205666f);
  }
}

}  // namespace ops::color_transfer
