#include "seal/pictures.h"

#include <cstdint>
#include <span>
#include <vector>

#include "ops/codecs/avif_decode.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"

namespace seal {
namespace {

constexpr uint32_t kThumbnailEdge = 512;
constexpr int kThumbnailQuality = 75;

std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// 8-bit RGB of any decoded samples, alpha composited onto white.
std::vector<uint8_t> rgb8(const ops::codec::Samples& s) {
  const std::size_t n = std::size_t(s.width) * s.height;
  std::vector<uint8_t> out(n * 3);
  const bool alpha = s.channels == 2 || s.channels == 4;
  const int colours = alpha ? s.channels - 1 : s.channels;
  for (std::size_t i = 0; i < n; ++i) {
    auto sample = [&](int c) -> uint32_t {
      const std::size_t at = i * s.channels + std::size_t(c);
      return s.bits == 16 ? uint32_t(s.s16[at] >> 8) : uint32_t(s.s8[at]);
    };
    const uint32_t a = alpha ? sample(s.channels - 1) : 255;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = sample(colours == 1 ? 0 : c);
      out[i * 3 + std::size_t(c)] = static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return out;
}

// Area-average reduction of RGB rows to w x h.
std::vector<uint8_t> reduce(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(std::size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    const uint64_t y0 = uint64_t(y) * sh / h;
    const uint64_t y1 = std::max<uint64_t>(y0 + 1, uint64_t(y + 1) * sh / h);
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t x0 = uint64_t(x) * sw / w;
      const uint64_t x1 = std::max<uint64_t>(x0 + 1, uint64_t(x + 1) * sw / w);
      uint64_t sum[3] = {0, 0, 0};
      for (uint64_t yy = y0; yy < y1; ++yy)
        for (uint64_t xx = x0; xx < x1; ++xx)
          for (int c = 0; c < 3; ++c) sum[c] += src[(yy * sw + xx) * 3 + uint64_t(c)];
      const uint64_t count = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        out[(std::size_t(y) * w + x) * 3 + std::size_t(c)] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

// The photo's samples: AVIF through its own decoder (as 8-bit RGBA), TIFF
// through the 8-bit RGB reader, the rest by content. HEIC has no decoder.
ops::codec::DecodeResult decode_photo(std::span<const uint8_t> bytes) {
  if (ops::codec::is_avif_brand(bytes)) {
    auto image = ops::avif_decode::decode(bytes);
    if (!image.ok()) return quiba::fail(image.error());
    ops::codec::Samples s;
    s.width = image->width;
    s.height = image->height;
    s.channels = 4;
    s.s8 = ops::io::to_rgba8(image->data);
    return s;
  }
  const ops::codec::Format format = ops::codec::guess_format(bytes);
  if (format == ops::codec::Format::Tiff) return ops::codec::decode_tiff_rgb8(bytes);
  return ops::codec::decode_as(format, bytes);
}

}  // namespace

const std::string& app_icon_png() {
  static const std::string icon = [] {
    // A seal: a filled disc with a light ring, transparent around it.
    constexpr int kSide = 64;
    std::vector<uint8_t> px(kSide * kSide * 4, 0);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int dx = 2 * x + 1 - kSide;
        const int dy = 2 * y + 1 - kSide;
        const int d2 = dx * dx + dy * dy;  // in half-pixel units, squared
        uint8_t* p = &px[std::size_t(y * kSide + x) * 4];
        if (d2 > 62 * 62) continue;
        const bool ring = d2 > 52 * 52 && d2 <= 56 * 56;
        p[0] = ring ? 0xF2 : 0x1F;
        p[1] = ring ? 0xD4 : 0x5A;
        p[2] = ring ? 0x8A : 0x7A;
        p[3] = 0xFF;
      }
    }
    auto png = ops::codec::encode_png8(px.data(), kSide, kSide, 4);
    return png.ok() ? as_text(*png) : std::string();
  }();
  return icon;
}

std::optional<std::string> thumbnail_jpeg(std::string_view photo) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(photo.data()), photo.size());
  auto decoded = decode_photo(bytes);
  if (!decoded.ok() || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  const ops::codec::Samples& s = *decoded;
  std::vector<uint8_t> rgb = rgb8(s);
  uint32_t w = s.width;
  uint32_t h = s.height;
  if (w > kThumbnailEdge || h > kThumbnailEdge) {
    if (w >= h) {
      h = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(h) * kThumbnailEdge + w / 2) / w));
      w = kThumbnailEdge;
    } else {
      w = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(w) * kThumbnailEdge + h / 2) / h));
      h = kThumbnailEdge;
    }
    rgb = reduce(rgb, s.width, s.height, w, h);
  }
  auto jpeg = ops::codec::encode_jpeg_rgb(rgb.data(), w, h, kThumbnailQuality);
  if (!jpeg.ok()) return std::nullopt;
  return as_text(*jpeg);
}

const std::string& probe_jpeg() {
  static const std::string jpeg = [] {
    constexpr uint32_t kW = 32;
    constexpr uint32_t kH = 24;
    std::vector<uint8_t> rgb(kW * kH * 3);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &rgb[(y * kW + x) * 3];
        p[0] = static_cast<uint8_t>(x * 8);
        p[1] = static_cast<uint8_t>(y * 10);
        p[2] = 128;
      }
    auto out = ops::codec::encode_jpeg_rgb(rgb.data(), kW, kH, 75);
    return out.ok() ? as_text(*out) : std::string();
  }();
  return jpeg;
}

}  // namespace seal
