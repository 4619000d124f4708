#pragma once
// Stamping saved files with their metadata: an EXIF block (size, upright
// orientation, the default Software value and the EXIF fields the metadata
// carries) placed into PNG, JPEG, WebP and HEIF (AVIF) containers, and the
// free metadata keys as an XMP packet in the system's own namespace, inserted
// into PNG, JPEG and WebP files. Every byte is written here; the stamp never
// fails and never makes an encoding fail.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "ops/codecs/io.h"

namespace ops::save_mapper {

// The product version written as the default Software value and in the XMP
// toolkit name (the engine's version).
inline constexpr std::string_view kProductVersion = quiba::kVersion;
inline constexpr std::string_view kSoftwareDefault = "zud Tavrelon v2.21.0";
inline constexpr std::string_view kToolkitName = "zud Tavrelon v2.21.0";
inline constexpr std::string_view kToolkitNameBare = "zud Tavrelon";
// The system's own XMP namespace, bound to the prefix "quiba".
inline constexpr std::string_view kXmpNamespace = "https://ns.tavrelon.dev/quiba/1.0/";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// The identifier an XMP APP1 segment starts with (28 characters and a zero byte).
inline constexpr std::string_view kXmpJpegId = "http://ns.adobe.com/xap/1.0/";
// Keyword of the PNG text chunk that carries EXIF as hexadecimal text.
inline constexpr std::string_view kRawExifKeyword = "Raw profile type exif";

// ---- the EXIF tag set ----

enum class Ifd : uint8_t { Main, Exif, Gps };

struct Tag {
  uint16_t tag = 0;
  uint16_t type = 0;  // EXIF type code: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
  uint32_t count = 0;
  std::vector<uint8_t> value;  // little-endian, count items of the type
};

// Tags by number; setting a tag again replaces its value.
class TagSet {
 public:
  void set(Tag t) { tags_[t.tag] = std::move(t); }
  const std::map<uint16_t, Tag>& tags() const { return tags_; }
  bool has(uint16_t tag) const { return tags_.count(tag) != 0; }
  // The little-endian TIFF block ("II", 42, first directory at 8) with every
  // tag in the directory the EXIF standard assigns to it.
  std::vector<uint8_t> tiff_block() const;

 private:
  std::map<uint16_t, Tag> tags_;
};

// The directory a tag number belongs to.
Ifd ifd_of(uint16_t tag);

Tag ascii_tag(uint16_t tag, std::string_view text);
Tag short_tag(uint16_t tag, uint16_t v);
Tag long_tag(uint16_t tag, uint32_t v);
Tag byte_tag(uint16_t tag, uint8_t v);
// Unsigned rationals x/d: numerator round(x * d), halves away from zero,
// limited to 0..4,294,967,295.
Tag rational_tag(uint16_t tag, std::span<const double> values, uint32_t denominator);

// One metadata EXIF key and its JSON value as a tag; none when the key is not
// listed or its value has the wrong kind.
std::optional<Tag> map_exif_tag(std::string_view key, const nlohmann::json& value);

// QUIBA_NO_METADATA is "1", "yes" or "true".
bool toolchain_stamp_disabled();

// ---- EXIF placement (replacing EXIF the file already holds); false when
// the file is not the expected container or the block does not fit ----

bool write_exif(std::vector<uint8_t>& file, std::span<const uint8_t> tiff, io::ContainerKind kind);
bool write_exif_jpeg(std::vector<uint8_t>& file, std::span<const uint8_t> tiff);
bool write_exif_png(std::vector<uint8_t>& file, std::span<const uint8_t> tiff);
bool write_exif_webp(std::vector<uint8_t>& file, std::span<const uint8_t> tiff);
bool write_exif_heif(std::vector<uint8_t>& file, std::span<const uint8_t> tiff);

// ---- XMP ----

// The key itself when every character is an ASCII letter, digit or
// underscore and it starts with a letter or underscore; otherwise "v_" and
// the lower-case hexadecimal djb2 hash of its bytes (so the element name is
// always well-formed XML).
std::string xmp_property_name(std::string_view key);
uint32_t djb2(std::string_view bytes);
// The compact JSON text of the value with " & ' < > as XML entities.
std::string xmp_property_value(const nlohmann::json& value);
// The whole packet for the free keys of the metadata (all but "exif" and
// "tavrelon"); none when there are none.
std::optional<std::string> xmp_packet(const nlohmann::json& metadata, bool bare_toolkit);

void insert_xmp_jpeg(std::vector<uint8_t>& file, std::string_view packet);
void insert_xmp_webp(std::vector<uint8_t>& file, std::string_view packet);
void insert_xmp_png(std::vector<uint8_t>& file, std::string_view packet);

// CRC-32 as PNG defines it (reflected polynomial 0xEDB88320), over `data`
// continuing from `crc` (start with 0).
uint32_t png_crc(std::span<const uint8_t> data, uint32_t crc = 0);
// A whole PNG chunk: length, type, data, CRC.
std::vector<uint8_t> png_chunk(const char type[4], std::span<const uint8_t> data);

// Stamps the encoded file in place.
void stamp(std::vector<uint8_t>& bytes, const nlohmann::json& metadata, uint32_t width, uint32_t height,
           io::ContainerKind kind);

}  // namespace ops::save_mapper
