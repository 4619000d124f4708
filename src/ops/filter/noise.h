#pragma once
// Seeded fractal value noise: a deterministic grey texture normalised so that
// its darkest pixel is 0 and its brightest 1.
#include <cstdint>

#include "ops/image/rgba_image.h"

namespace ops::noise {

// Overwrites every pixel with (t, t, t, 1). octaves is clamped to 1..12,
// scales below 1 (and NaN) act as 1. Rows run on the shared pool; the result
// is the same for any thread count. Never fails; a zero-width image is left as
// it is.
void fill(RgbaFloatImage& image, uint32_t octaves, uint32_t seed, float scale);

// The raw (un-normalised) fractal sum at integer coordinates (x, y), with the
// already clamped octave count and scale. Exposed for tests.
float raw_value(float x, float y, uint32_t octaves, uint32_t seed, float scale);

// One lattice corner value in [0, 1) with 24 bits of resolution.
float lattice_value(uint64_t z);

}  // namespace ops::noise
