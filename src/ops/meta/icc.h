#pragma once
// ICC profiles as plain bytes: reading the embedded profile and bit depth of
// an image for its metadata, and a profile's human-readable description.
// Embedding: the injectors take a finished encoded file and return it with
// the profile embedded and any earlier profile removed, or unchanged when the
// input is not what they expect.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ops::icc {

// A profile counts only with its 128-byte header and tag count.
inline constexpr size_t kMinProfileBytes = 132;

struct ColorReadout {
  std::optional<std::vector<uint8_t>> profile;
  std::optional<int> bit_depth;  // bits per channel of the decoded samples: 8, 16 or 32
};

// By content. AVIF files answer their primary item's profile and no bit
// depth. TIFF answers an empty readout.
ColorReadout read_bytes(std::span<const uint8_t> bytes);
// By the file's extension first, then by content; an unreadable file gives
// an empty readout.
ColorReadout read_path(const std::string& path);
// read_path over the file's bytes already read.
ColorReadout read_path_bytes(const std::string& path, std::span<const uint8_t> data);

// The profile's description ("desc" or "mluc" tag), trimmed; none when
// absent, empty or unreadable.
std::optional<std::string> description(std::span<const uint8_t> profile);

// Largest profile piece of one JPEG APP2 segment.
inline constexpr size_t kJpegPieceBytes = 65519;

std::vector<uint8_t> inject_png(std::span<const uint8_t> png, std::span<const uint8_t> profile);
std::vector<uint8_t> inject_jpeg(std::span<const uint8_t> jpeg, std::span<const uint8_t> profile);
// width, height: the image's; translucent: any pixel's alpha below 1.
std::vector<uint8_t> inject_webp(std::span<const uint8_t> webp, std::span<const uint8_t> profile, uint32_t width,
                                 uint32_t height, bool translucent);

}  // namespace ops::icc
