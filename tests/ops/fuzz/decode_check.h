#pragma once
// The property the decoder fuzzers check, shared with the corpus test: a
// decoder answers either an error text or samples that fill exactly the size
// it reports, within the limits, and never more pixels than the data can
// plausibly hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ops/codecs/codec.h"

namespace decode_fuzz {

enum class Road { BmpIco, Gif, WebP, Jpeg, Tiff };

inline int check_samples(const ops::codec::DecodeResult& r) {
  if (!r.ok()) return 0;  // a refusal carries no samples at all
  const ops::codec::Samples& s = r.value();
  if (!ops::codec::check_dimensions(s.width, s.height).empty()) return 2;
  if (s.channels < 1 || s.channels > 4) return 3;
  const size_t n = size_t(s.width) * s.height * s.channels;
  if (s.bits == 8 ? s.s8.size() != n : s.s16.size() != n) return 4;
  return 0;
}

inline int check_decode(Road road, const std::uint8_t* data, std::size_t size) {
  namespace c = ops::codec;
  const c::Bytes b(data, size);
  int rc = 0;
  auto run = [&](const c::DecodeResult& r, uint64_t density) {
    if (rc) return;
    rc = check_samples(r);
    if (!rc && r.ok() && !c::plausible_size(r.value().width, r.value().height, size, density)) rc = 5;
  };
  // What the header alone tells (all that a load's facts are read from)
  // agrees with what decoding made.
  auto agrees = [&](const c::DecodeResult& r, const std::optional<c::Header>& h, bool same_size) {
    if (rc || !r.ok()) return;
    if (!h || h->bits != r.value().bits) rc = 6;
    else if (same_size && (h->width != r.value().width || h->height != r.value().height)) rc = 7;
  };
  switch (road) {
    case Road::BmpIco: {
      const c::DecodeResult bmp = c::decode_bmp(b), ico = c::decode_ico(b);
      run(bmp, c::kRlePixelsPerByte);
      // An icon may hold a PNG, which answers to its own (deflate) bound.
      run(ico, 1032);
      agrees(bmp, c::read_bmp_header(b), true);
      agrees(ico, c::read_ico_header(b), true);
      break;
    }
    case Road::Gif: {
      const c::DecodeResult gif = c::decode_gif(b);
      run(gif, c::kGifPixelsPerByte);
      // A screen of no size takes the frame's: only the depth is compared.
      agrees(gif, c::read_gif_header(b), false);
      break;
    }
    case Road::WebP:
      run(c::decode_webp(b), c::kFlatCodingPixelsPerByte);
      (void)c::read_webp_header(b);
      break;
    case Road::Jpeg:
      run(c::decode_jpeg(b), c::kJpegPixelsPerByte);
      run(c::decode_jpeg_rgb8(b), c::kJpegPixelsPerByte);
      (void)c::read_jpeg_header(b);
      break;
    case Road::Tiff: rc = check_samples(c::decode_tiff_rgb8(b)); break;
  }
  return rc;
}

}  // namespace decode_fuzz
