#pragma once
// Pixel formats of tiled surfaces and the decoding of their samples.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ornifex_color {

// How one sample is stored in a tile.
enum class SampleType : uint8_t { U8 = 0, U16 = 1, F32 = 2 };

// Colour model codes: 0, 1, 7 grey; 2, 3, 6 RGB; 4 CMYK; 5 CIELAB.
using ColorModel = uint8_t;

// Number of colour channels per model code (alpha not included).
inline constexpr uint8_t kColourChannels[8] = {1, 1, 3, 3, 4, 3, 3, 1};

struct PixelFormat {
  uint8_t has_alpha = 0;  // 0 or 1
  SampleType sample = SampleType::U8;
  ColorModel model = 0;

  // Packed as has_alpha | sample << 8 | model << 16.
  static PixelFormat unpack(uint32_t packed) {
    return PixelFormat{uint8_t(packed & 0xff), SampleType((packed >> 8) & 0xff), uint8_t((packed >> 16) & 0xff)};
  }
  uint32_t packed() const { return uint32_t(has_alpha) | uint32_t(sample) << 8 | uint32_t(model) << 16; }

  std::size_t colour_channels() const { return model < 8 ? kColourChannels[model] : 0; }
  std::size_t channels() const { return colour_channels() + has_alpha; }
  std::size_t bytes_per_sample() const { return sample == SampleType::U8 ? 1 : sample == SampleType::U16 ? 2 : 4; }
  std::size_t pixel_bytes() const { return channels() * bytes_per_sample(); }
  // Only the codes of the tables are valid formats.
  bool valid() const { return has_alpha <= 1 && uint8_t(sample) <= 2 && model <= 7; }

  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// RGB, 32-bit float samples, one alpha channel: the format the catalogue
// adapter works in.
inline constexpr uint32_t kRgbaFloatPacked = 0x030201;

// Sample n of an encoded buffer, as a float.
float read_sample(const uint8_t* bytes, SampleType type, std::size_t n);
// Encodes v into sample n of a buffer: 8 and 16 bits clamp and round, floats
// are stored unchanged (NaN and values outside 0..1 included).
void write_sample(uint8_t* bytes, SampleType type, std::size_t n, float v);
// All channels of one encoded pixel.
std::vector<float> decode_pixel(const uint8_t* bytes, const PixelFormat& format);

}  // namespace ornifex_color
