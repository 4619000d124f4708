/*
 * Reads and writes single samples of little-endian pixel buffers in three encodings, indexed by
 * sample number rather than by byte. read_sample maps 8-bit and 16-bit integers onto 0..1 and
 * copies float bits unchanged. write_sample is its counterpart, and decode_pixel reads each
 * channel of one pixel through read_sample.
 */
#include "ornifex/color/format.h"

#include <cstring>

#include "base/saturate.h"

namespace ornifex_color {

float read_sample(const uint8_t* bytes, SampleType type, std::size_t n) {
  switch (type) {
    case SampleType::U8:
      return float(bytes[n]) / 255.0f;
    case SampleType::U16: {
      const uint8_t* p = bytes + n * 2;
      // Low byte first, scaled so that 0xFFFF reads as 1.0.
      return float(uint16_t(p[0] | (uint16_t(p[1]) << 8))) / 65535.0f;
    }
    case SampleType::F32:
    // Any type other than U8 and U16 is read as a 32-bit float.
    default: {
      const uint8_t* p = bytes + n * 4;
      uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
  }
}

namespace {
// v below 0 becomes 0 and above 1 becomes 1 (NaN passes both tests), then
// v * scale + 0.5 truncated (NaN gives 0), capped at scale.
uint32_t quantise(float v, float scale, uint32_t cap) {
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  uint32_t q = quiba::sat_cast<uint32_t>(v * scale + 0.5f);
  return q > cap ? cap : q;
}
}  // namespace

void write_sample(uint8_t* bytes, SampleType type, std::size_t n, float v) {
  switch (type) {
    case SampleType::U8:
      // 0.5 gives 0.5 * 255 + 0.5 = 128.
      bytes[n] = uint8_t(quantise(v, 255.0f, 255));
      return;
    case SampleType::U16: {
      uint32_t q = quantise(v, 65535.0f, 65535);
      // Low byte first, matching read_sample.
      bytes[n * 2] = uint8_t(q & 0xff);
      bytes[n * 2 + 1] = uint8_t(q >> 8);
      return;
    }
    case SampleType::F32:
    default: {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      uint8_t* p = bytes + n * 4;
      p[0] = uint8_t(u);
      p[1] = uint8_t(u >> 8);
      p[2] = uint8_t(u >> 16);
      p[3] = uint8_t(u >> 24);
      return;
    }
  }
}

std::vector<float> decode_pixel(const uint8_t* bytes, const PixelFormat& format) {
  const std::size_t c = format.channels();
  std::vector<float> out(c);
  for (std::size_t i = 0; i < c; ++i) out[i] = read_sample(bytes, format.sample, i);
  return out;
}

}  // namespace ornifex_color
