#pragma once
// A watermark of up to eight bytes hidden in the 8 x 8 luma blocks: block n
// (reading order) carries payload bit n mod 64 as the relation of two
// mid-frequency DCT coefficients, |C(3,1)| > |C(1,3)| for a one. Reading
// takes a majority vote per bit over all blocks. It survives mild
// re-encoding, not scaling or cropping (both move the block grid); it is no
// tamper seal. The margins right and below the whole blocks are never touched.
//
// Blocks are independent, so they run on the shared pool; each block's
// arithmetic is fixed, and the votes are counts, so results do not depend on
// the thread count.
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::watermark {

inline constexpr std::string_view kSmallerThanBlock = "watermark: image is smaller than one 8x8 block";
inline constexpr std::string_view kTooFewBlocks = "watermark: image holds {} blocks, the payload needs at least {}";
inline constexpr std::string_view kTooSmallToRead = "watermark: image is too small to carry a payload";

// Payload bits, and so the blocks needed to carry each one once.
inline constexpr unsigned kPayloadBits = 64;

// Replaces an 8 x 8 block (row-major) by its orthonormal DCT-II coefficients,
// row v / column u holding the vertical / horizontal frequency; all in floats.
void dct8x8(float block[64]);

// Writes the first 8 payload bytes (missing ones are 0) into R, G and B,
// clamped to 0..1; strength 0..1 (clamped) sets the step, 12 luma units at 1.
// On failure the image is unchanged.
quiba::Status embed(RgbaFloatImage& image, std::span<const unsigned char> payload, float strength);

struct Reading {
  std::string payload;  // trailing zero bytes dropped, invalid UTF-8 replaced
  float confidence = 0;  // mean agreement of the blocks per bit, 0.5..1
};

quiba::Result<Reading> extract(const RgbaFloatImage& image);

}  // namespace ops::watermark
