#pragma once
// Buffer checks and the luma plane shared by embedding and detection.
#include <cstddef>
#include <span>
#include <vector>

#include "base/result.h"

namespace provenance::mark {

// Exactly w × h × 4 values, else "mark: buffer holds {} values, {}x{} RGBA needs {}";
// then the pixel check below.
quiba::Status check_values(size_t values, size_t w, size_t h);
// values / 4 == w × h, else "mark: buffer holds {} pixels, {}x{} needs {}".
quiba::Status check_pixels(size_t values, size_t w, size_t h);

// Y = 0.299 R + 0.587 G + 0.114 B per pixel, in single precision.
inline float luma(const float* px) { return 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2]; }
std::vector<float> luma_plane(std::span<const float> pixels, size_t w, size_t h);

}  // namespace provenance::mark
