/*
 * Checks that a flat RGBA float buffer fits a w × h image and turns such a buffer into a luma
 * plane. check_values demands exactly four values per pixel and then runs check_pixels, which
 * compares whole pixels only. Sizes are multiplied in 128 bits, and a need beyond SIZE_MAX is
 * reported as "more than" the largest size_t. luma_plane assumes a buffer that has already passed
 * one of the checks.
 */
#include "provenance/mark/pixels.h"

#include <string>

#include "base/parallel.h"

namespace provenance::mark {

quiba::Status check_values(size_t values, size_t w, size_t h) {
  // Products saturate rather than wrap, so a huge size can never match a small buffer.
  const unsigned __int128 need = static_cast<unsigned __int128>(w) * h * 4;
  if (need != values) {
    const std::string needs = need > SIZE_MAX ? std::string("more than ") + std::to_string(SIZE_MAX)
                                              : std::to_string(static_cast<size_t>(need));
    return quiba::fail("mark: buffer holds " + std::to_string(values) + " values, " + std::to_string(w) + "x" +
                       std::to_string(h) + " RGBA needs " + needs);
  }
  return check_pixels(values, w, h);
}

quiba::Status check_pixels(size_t values, size_t w, size_t h) {
  const unsigned __int128 need = static_cast<unsigned __int128>(w) * h;
  // Dividing by 4 drops one to three trailing values, so w = h = 2 passes with 16 to 19 values,
  // since each holds 4 whole pixels.
  if (need != values / 4) {
    const std::string needs = need > SIZE_MAX ? std::string("more than ") + std::to_string(SIZE_MAX)
                                              : std::to_string(static_cast<size_t>(need));
    return quiba::fail("mark: buffer holds " + std::to_string(values / 4) + " pixels, " + std::to_string(w) + "x" +
                       std::to_string(h) + " needs " + needs);
  }
  return {};
}

std::vector<float> luma_plane(std::span<const float> pixels, size_t w, size_t h) {
  std::vector<float> out(w * h);
  // Each row writes only its own outputs, so ranges of rows can run on separate threads without
  // sharing state.
  quiba::pool::parallel_ranges(0, h, 16, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y)
      for (size_t x = 0; x < w; ++x) out[y * w + x] = luma(pixels.data() + (y * w + x) * 4);
  });
  return out;
}

}  // namespace provenance::mark
