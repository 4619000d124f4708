#pragma once
// Size and orientation operations. Size-changing operations return a new image
// and leave their source untouched.
#include <cstdint>

#include "ops/image/rgba_image.h"

namespace ops::geometry {

// The block of at most w x h pixels whose top-left pixel is (min(x, W), min(y, H)),
// clipped to the image. A rectangle outside the image gives an image with zero
// width or height, not an error. Runs on the calling thread.
RgbaFloatImage crop(const RgbaFloatImage& image, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

}  // namespace ops::geometry
