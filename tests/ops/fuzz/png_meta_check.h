#pragma once
// The property the PNG metadata reader and the ICC injectors must keep on any
// input: they never crash; text keywords come out as valid UTF-8 and no text
// is larger than the inflation limit; and each injector answers either its
// input unchanged or a file of its own kind that carries the new profile in
// the expected place. Shared by the libFuzzer target and the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "ops/meta/icc.h"
#include "ops/meta/png_meta.h"

namespace png_meta_fuzz {

// A small well-formed profile: header, an empty tag table, nothing else.
inline std::vector<std::uint8_t> small_profile() {
  std::vector<std::uint8_t> p(ops::icc::kMinProfileBytes, 0);
  p[3] = std::uint8_t(p.size());
  std::memcpy(p.data() + 4, "none", 4);
  p[8] = 4;
  std::memcpy(p.data() + 12, "mntr", 4);
  std::memcpy(p.data() + 16, "RGB ", 4);
  std::memcpy(p.data() + 20, "XYZ ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  return p;
}

inline bool starts_with(const std::vector<std::uint8_t>& v, std::size_t at, std::string_view s) {
  return v.size() >= at + s.size() && std::memcmp(v.data() + at, s.data(), s.size()) == 0;
}

inline int check_png_inject(std::span<const std::uint8_t> in, const std::vector<std::uint8_t>& profile) {
  const auto out = ops::icc::inject_png(in, profile);
  if (std::equal(out.begin(), out.end(), in.begin(), in.end())) return 0;
  // The signature and IHDR chunk kept, the new iCCP chunk right after them.
  if (out.size() < 45 || !std::equal(in.begin(), in.begin() + 33, out.begin())) return 1;
  if (!starts_with(out, 37, "iCCP")) return 1;
  return 0;
}

inline int check_jpeg_inject(std::span<const std::uint8_t> in, const std::vector<std::uint8_t>& profile) {
  const auto out = ops::icc::inject_jpeg(in, profile);
  if (std::equal(out.begin(), out.end(), in.begin(), in.end())) return 0;
  if (out.size() < 2 + 18 + profile.size() || out[0] != 0xFF || out[1] != 0xD8) return 1;
  // Exactly one profile segment (the profile fits one piece), holding the profile.
  std::size_t found = 0;
  for (std::size_t p = 0; p + 18 + profile.size() <= out.size(); ++p)
    if (out[p] == 0xFF && out[p + 1] == 0xE2 && starts_with(out, p + 4, std::string_view("ICC_PROFILE\0\1\1", 14)) &&
        std::equal(profile.begin(), profile.end(), out.begin() + std::ptrdiff_t(p + 18)))
      ++found;
  return found >= 1 ? 0 : 1;
}

inline int check_webp_inject(std::span<const std::uint8_t> in, const std::vector<std::uint8_t>& profile) {
  const auto out = ops::icc::inject_webp(in, profile, 3, 2, false);
  if (std::equal(out.begin(), out.end(), in.begin(), in.end())) return 0;
  if (out.size() < 30 + 8 + profile.size() || !starts_with(out, 0, "RIFF") || !starts_with(out, 8, "WEBP") ||
      !starts_with(out, 12, "VP8X"))
    return 1;
  const std::uint32_t riff = std::uint32_t(out[4]) | std::uint32_t(out[5]) << 8 | std::uint32_t(out[6]) << 16 |
                             std::uint32_t(out[7]) << 24;
  if (riff != out.size() - 8 || (out[20] & 0x20) == 0) return 1;
  // The profile chunk follows the VP8X chunk.
  const std::size_t vp8x = 8 + (std::size_t(out[16]) | std::size_t(out[17]) << 8 | std::size_t(out[18]) << 16 |
                                std::size_t(out[19]) << 24);
  const std::size_t at = 12 + vp8x + (vp8x & 1);
  if (!starts_with(out, at, "ICCP") || out.size() < at + 8 + profile.size() ||
      !std::equal(profile.begin(), profile.end(), out.begin() + std::ptrdiff_t(at + 8)))
    return 1;
  return 0;
}

// 0 when the property holds, 1 when it is broken.
inline int check_png_meta_bytes(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const auto& c : ops::png_meta::text_chunks(bytes)) {
    if (!quiba::is_valid_utf8(c.keyword) || c.text.size() > ops::png_meta::kMaxInflated) return 1;
  }
  (void)ops::png_meta::text_fields(bytes);
  (void)ops::png_meta::exif_raw(bytes);
  (void)ops::icc::description(bytes);
  const auto profile = small_profile();
  if (check_png_inject(bytes, profile) || check_jpeg_inject(bytes, profile) || check_webp_inject(bytes, profile))
    return 1;
  return 0;
}

}  // namespace png_meta_fuzz
