#pragma once
// The video filters: De-Interlace and NTSC Colors.
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::video {

// Rebuilds every second row, counted from the top of the bounds (the first,
// third, ... row, or with `even` the second, fourth, ...), from the rows
// around it (interpolation) or from the row above (duplication); averages
// are weighted by alpha. Pixels of more than 8 channels are left as they are.
std::vector<float> deinterlace(const Image& image, const Rect& area, const TileContext& ctx, bool even,
                               bool interpolate);

// Pulls colours whose composite signal leaves the legal NTSC range back into
// it by shrinking their chroma, keeping luma and hue.
std::vector<float> ntsc(const Image& image, const Rect& area, uint8_t model, bool has_alpha);

}  // namespace ornifex_algo::video
