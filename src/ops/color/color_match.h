#pragma once
// Colour match: gives a target image the alpha-weighted per-channel mean and
// deviation of a reference image of the same size, in plain RGB. Meant for
// blending a restored crop back into its surroundings. One sequential pass on
// the calling thread measures both images (the running sums have a fixed order).
#include <cstdint>
#include <string>

#include "base/result.h"

#include "ops/image/rgba_image.h"

namespace ops::color {

inline constexpr const char* kColorMatchSizePrefix = "colorMatch: dimensions differ — src ";

// "colorMatch: dimensions differ — src {}×{} vs ref {}×{}"
std::string color_match_size_message(uint32_t target_w, uint32_t target_h, uint32_t ref_w,
                                     uint32_t ref_h);

// Changes target in place, or refuses with the size message (nothing changed).
quiba::Status color_match(RgbaFloatImage& target, const RgbaFloatImage& reference);

}  // namespace ops::color
