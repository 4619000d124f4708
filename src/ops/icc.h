#pragma once
// ICC profiles as plain bytes: reading the embedded profile and bit depth of
// an image for its metadata, and a profile's human-readable description.
// (Embedding profiles into encoded files lives here too once it lands.)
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

// By content. AVIF files answer no bit depth; their profile is read from the
// container once its parser lands. TIFF answers an empty readout.
ColorReadout read_bytes(std::span<const uint8_t> bytes);
// By the file's extension first, then by content; an unreadable file gives
// an empty readout.
ColorReadout read_path(const std::string& path);

// The profile's description ("desc" or "mluc" tag), trimmed; none when
// absent, empty or unreadable.
std::optional<std::string> description(std::span<const uint8_t> profile);

}  // namespace ops::icc
