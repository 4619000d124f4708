#pragma once
// AVIF still images decoded by the system itself: the container's primary
// item (and its optional alpha item) are found in the ISO-BMFF boxes, each
// AV1 item is decoded by dav1d with one worker thread, and the planes become
// an RgbaFloatImage through the system's own YCbCr-to-RGB arithmetic.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ops/codecs/io.h"

namespace ops::avif_decode {

// One decoded AV1 picture; 8-bit samples widened to 16 bits unchanged.
struct Frame {
  std::vector<uint16_t> y, u, v;
  uint32_t width = 0, height = 0;
  bool subsampled_x = false, subsampled_y = false, monochrome = false;
  bool full_range = true;
  int bit_depth = 8;
  int matrix = 2;  // ITU-T H.273 matrix coefficients
  uint32_t chroma_width() const { return subsampled_x ? (width + 1) / 2 : width; }
  uint32_t chroma_height() const { return subsampled_y ? (height + 1) / 2 : height; }
};

struct FrameResult {
  Frame frame;
  std::string error;
  bool ok() const { return error.empty(); }
};

// What the container holds for decoding.
struct Items {
  std::vector<uint8_t> primary;
  std::optional<std::vector<uint8_t>> alpha;
};
struct ItemsResult {
  Items items;
  std::string error;  // the parser's debug text
  bool ok() const { return error.empty(); }
};
ItemsResult parse_container(std::span<const uint8_t> bytes);

FrameResult decode_av1(std::span<const uint8_t> av1);
// Planes to RGBA (alpha: optional frame of the same size).
RgbaFloatImage to_rgba(const Frame& f, const Frame* alpha);
io::DecodedImage decode(std::span<const uint8_t> bytes);

}  // namespace ops::avif_decode
