#pragma once
// Grain and noise of ops::filter: random values added to R, G and B in place,
// pixels visited in row-major order on the calling thread so that the
// sequence of draws is fixed. Alpha is never touched. An amount or sigma that
// is not finite, or too large for a finite range, is refused with a message
// and leaves the image unchanged.
#include <cstdint>
#include <optional>

#include "base/result.h"

#include "ops/image/rgba_image.h"

namespace ops::filter {

// Kinds of add_noise; any other value is Gaussian.
constexpr int32_t kNoiseUniform = 1;
constexpr int32_t kNoisePoisson = 2;

// One uniform value in [-|amount|, |amount|) per pixel from the calling
// thread's generator, added to R, G and B alike and clamped to 0..1.
// An amount of 0 does nothing.
quiba::Status film_grain(RgbaFloatImage& image, float amount);

// Gaussian (sigma * z), uniform ([-sigma, sigma)) or Poisson (sigma * z *
// sqrt(base)) noise, one value per pixel (colour false) or per channel. With
// a seed the values come from ChaCha12 keyed from the seed and are the same
// bit for bit on every run; without one from the calling thread's generator.
// A sigma <= 0 does nothing.
quiba::Status add_noise(RgbaFloatImage& image, int32_t kind, bool colour, std::optional<uint64_t> seed, float sigma);

// The seed of a script: zero or a positive finite number is a seed, truncated
// toward zero (2^64 and above give the largest one); a negative, infinite or
// NaN seed means no seed (fresh noise).
std::optional<uint64_t> noise_seed(double seed);

// add_noise as scripts call it: kind, sigma, colour (any non-zero number) and
// the seed of noise_seed.
quiba::Status add_noise_from_script(RgbaFloatImage& image, int32_t kind, float sigma, int32_t colour, double seed);

}  // namespace ops::filter
