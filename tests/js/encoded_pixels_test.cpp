// The pixels that come back from every lossless and lossy output format are
// pinned by a hash, so that changes to how images reach the encoders (moves
// instead of copies, buffers lent to output slots) cannot shift a single
// decoded value. The image is generated: smooth colour ramps, a translucent
// corner, values beyond 0..1 and a NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "js/image.h"

namespace {

using js::JsImage;

JsImage generated(uint32_t w, uint32_t h, bool translucent) {
  std::vector<float> v(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float* p = v.data() + (size_t(y) * w + x) * 4;
      p[0] = float(x) / float(w - 1);
      p[1] = 0.5f + 0.5f * std::sin(float(x + 2 * y) / 9.0f);
      p[2] = float((x * 7 + y * 13) % 256) / 255.0f * 1.2f - 0.1f;
      p[3] = translucent && x < w / 3 && y < h / 2 ? float(y) / float(h) : 1.0f;
    }
  v[5 * 4 + 1] = std::nanf("");
  return JsImage(std::move(v), w, h);
}

// FNV-1a over the decoded floats' bit patterns and the size.
uint64_t pixel_hash(const JsImage& img) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(&img.width, sizeof img.width);
  mix(&img.height, sizeof img.height);
  mix(img.data.data(), img.data.size() * sizeof(float));
  return h;
}

TEST(EncodedPixels, DecodedOutputsKeepTheirPinnedValues) {
  struct Case {
    const char* name;
    js::JsImage (*make)();
    ops::io::SaveOptions options;
    uint64_t want;
  };
  auto opaque = [] { return generated(67, 41, false); };
  auto alpha = [] { return generated(67, 41, true); };
  // Taller than the encoders' bands of rows and not a multiple of them.
  auto big = [] { return generated(301, 203, true); };
  auto big_opaque = [] { return generated(301, 203, false); };
  auto opts = [](const char* format, int quality, int lossy, int depth) {
    ops::io::SaveOptions o;
    o.format = format;
    if (quality >= 0) o.quality = uint8_t(quality);
    if (lossy >= 0) o.lossy = lossy != 0;
    if (depth > 0) o.bit_depth = uint8_t(depth);
    return o;
  };
  const Case cases[] = {
      {"png rgb", +opaque, opts("png", -1, -1, -1), 0xaebfce728fb6fae4ull},
      {"png rgba", +alpha, opts("png", -1, -1, -1), 0x4ed3eb875e976148ull},
      {"png 16-bit rgba", +alpha, opts("png", -1, -1, 16), 0xeb0e977f41874e05ull},
      {"jpeg q90", +alpha, opts("jpeg", 90, -1, -1), 0xabefdcff2fd88942ull},
      {"jpeg q40", +opaque, opts("jpeg", 40, -1, -1), 0xccfbf0623623bf71ull},
      {"webp lossless", +alpha, opts("webp", -1, -1, -1), 0xa4df0d5702ff5f0bull},
      {"webp lossy q75", +alpha, opts("webp", 75, 1, -1), 0xcfc0e1cbc2557f05ull},
      {"big jpeg q90", +big, opts("jpeg", 90, -1, -1), 0xe40b48aa08098777ull},
      {"big jpeg q75 opaque", +big_opaque, opts("jpeg", 75, -1, -1), 0x1e865ffaa6f3261cull},
      {"big png rgba", +big, opts("png", -1, -1, -1), 0xb2fc0b29960e2260ull},
      {"big png rgb", +big_opaque, opts("png", -1, -1, -1), 0x414c6d369d5aaa98ull},
      {"big png 16-bit", +big, opts("png", -1, -1, 16), 0xecfb5870792cee44ull},
      {"big webp lossless", +big, opts("webp", -1, -1, -1), 0xa0a86de8bfaea845ull},
      {"big webp lossy q75", +big, opts("webp", 75, 1, -1), 0xab954847600b4142ull},
  };
  for (const Case& c : cases) {
    JsImage img = c.make();
    const uint64_t before = pixel_hash(img);
    auto bytes = img.encode_with_meta("x", c.options, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(bytes)) << c.name << ": " << std::get<std::string>(bytes);
    // The source is unchanged by encoding.
    EXPECT_EQ(pixel_hash(img), before) << c.name;
    auto back = JsImage::from_bytes(std::get<std::vector<uint8_t>>(bytes));
    ASSERT_TRUE(std::holds_alternative<JsImage>(back)) << c.name;
    EXPECT_EQ(pixel_hash(std::get<JsImage>(back)), c.want) << c.name;
  }
}

}  // namespace
