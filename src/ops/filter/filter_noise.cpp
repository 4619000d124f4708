/*
 * Adds random values to the R, G and B floats of an RGBA image in place, four floats per pixel,
 * clamping each sum to 0..1 and never touching alpha. film_grain draws one uniform value per
 * pixel. add_noise checks sigma, then hands either a ChaCha12 generator keyed by the seed or the
 * thread's generator to add_noise_with, whose draw lambda picks the kind. Scripts go through
 * add_noise_from_script, which turns a double into an optional seed with noise_seed.
 */
#include "ops/filter/filter_noise.h"

#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "base/saturate.h"
#include "ops/image/pixel_math.h"

namespace ops::filter {

namespace {

// "First raised to 0, then lowered to 1".
inline float clamp_add(float c, float n) {
  // A NaN sum fails both comparisons and is returned as NaN.
  float v = c + n;
  v = v < 0.0f ? 0.0f : v;
  return v > 1.0f ? 1.0f : v;
}

template <typename Gen>
void add_noise_with(RgbaFloatImage& image, Gen& gen, int32_t kind, bool colour, float sigma) {
  const float two_s = 2.0f * sigma;
  auto draw = [&](float base) -> float {
    if (kind == kNoiseUniform) return quiba::random::uniform_symmetric(gen.next_u32(), two_s, sigma);
    const float z = quiba::random::standard_normal(gen);
    if (kind == kNoisePoisson) {
      // sigma * z may overflow a float where the value's root is 0.
      const float root = std::sqrt(std::max(base, 0.0f));
      return finite_or(sigma * z * root, [&] { return double(sigma) * z * root; });
    }
    return sigma * z;
  };
  float* p = image.data.data();
  float* const end = p + image.pixel_count() * 4;
  for (; p != end; p += 4) {
    if (!colour) {
      // Grey mode draws once, using the mean of R, G and B as the base, and adds that value to all
      // three channels. For example, the pixel (0.2, 0.4, 0.9) uses base 0.5 for Poisson noise.
      const float n = draw(((p[0] + p[1]) + p[2]) / 3.0f);
      p[0] = clamp_add(p[0], n);
      p[1] = clamp_add(p[1], n);
      p[2] = clamp_add(p[2], n);
    } else {
      for (int c = 0; c < 3; ++c) p[c] = clamp_add(p[c], draw(p[c]));
    }
  }
}

}  // namespace

quiba::Status film_grain(RgbaFloatImage& image, float amount) {
  if (!std::isfinite(amount)) return quiba::fail("filmGrain: the amount must be a finite number");
  if (image.empty() || amount == 0.0f) return {};
  // A negative amount gives the same grain range as its magnitude.
  const float s = std::fabs(amount);
  const float two_s = 2.0f * s;
  // The uniform range needs a finite width.
  if (!std::isfinite(two_s)) return quiba::fail("filmGrain: the amount is too large");
  auto& gen = quiba::random::thread_generator();
  float* p = image.data.data();
  float* const end = p + image.pixel_count() * 4;
  for (; p != end; p += 4) {
    const float v = quiba::random::uniform_symmetric(gen.next_u32(), two_s, s);
    p[0] = clamp_add(p[0], v);
    p[1] = clamp_add(p[1], v);
    p[2] = clamp_add(p[2], v);
  }
  return {};
}

quiba::Status add_noise(RgbaFloatImage& image, int32_t kind, bool colour, std::optional<uint64_t> seed, float sigma) {
  // An infinite sigma has no finite noise; the uniform kind also needs 2 sigma finite.
  if (!std::isfinite(sigma)) return quiba::fail("addNoise: sigma must be a finite number");
  // The finiteness check runs first, so minus infinity and NaN are refused. Any other sigma at or
  // below 0 returns quietly.
  if (!(sigma > 0.0f) || image.empty()) return {};
  if (kind == kNoiseUniform && !std::isfinite(2.0f * sigma)) return quiba::fail("addNoise: sigma is too large");
  if (seed) {
    auto gen = quiba::random::ChaCha12::from_seed(*seed);
    add_noise_with(image, gen, kind, colour, sigma);
  } else {
    add_noise_with(image, quiba::random::thread_generator(), kind, colour, sigma);
  }
  return {};
}

std::optional<uint64_t> noise_seed(double seed) {
  // -0.0 passes the >= test and gives seed 0.
  if (!(seed >= 0.0) || std::isinf(seed)) return std::nullopt;
  return quiba::sat_cast<uint64_t>(seed);
}

quiba::Status add_noise_from_script(RgbaFloatImage& image, int32_t kind, float sigma, int32_t colour, double seed) {
  return add_noise(image, kind, colour != 0, noise_seed(seed), sigma);
}

}  // namespace ops::filter
