#pragma once
// EXIF reading: a strict reader of TIFF-structured EXIF blocks, found inside
// JPEG, TIFF, PNG, WebP and HEIF containers or given raw, listing every field
// with its tag, directory context, image directory number and typed value;
// plus the conversion of fields into the JSON field map that image metadata
// carries. Strict: any entry or directory that runs outside the data makes
// the whole block unreadable.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace ops::exif {

enum class Context : uint8_t { Tiff, Exif, Gps, Interop };

enum Type : uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7,
  kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12,
};

struct Value {
  uint16_t type = 0;                          // one of Type, or an unknown code
  std::vector<int64_t> ints;                  // BYTE, SBYTE, SHORT, SSHORT, LONG, SLONG
  std::vector<std::pair<int64_t, int64_t>> rationals;  // numerator, denominator
  std::vector<double> reals;                  // FLOAT, DOUBLE
  std::vector<std::vector<uint8_t>> ascii;    // strings split at NUL
  std::vector<uint8_t> bytes;                 // UNDEFINED
};

struct Field {
  uint16_t tag = 0;
  Context context = Context::Tiff;
  uint32_t ifd = 0;  // image directory number: 0 primary image, 1 thumbnail, ...
  Value value;
};

// The fields of a block, or why it could not be read.
using ReadResult = quiba::Result<std::vector<Field>>;

// A TIFF-structured block ("II" or "MM", 42, first directory offset).
ReadResult read_raw(std::span<const uint8_t> block);
// Finds the block in a JPEG (APP1 "Exif"), TIFF (the whole file), PNG (eXIf),
// WebP ("EXIF" chunk) or HEIF (Exif item) file and reads it.
ReadResult read_container(std::span<const uint8_t> file);

// The EXIF 2.3 name of a tag ("Make", "PhotographicSensitivity",
// "GPSLatitude"); unknown tags give "Tag(Context, number)".
std::string tag_name(Context context, uint16_t tag);

// Bytes as UTF-8 when valid, otherwise read as Latin-1.
std::string decode_exif_text(std::span<const uint8_t> bytes);

// A value as JSON; null means "skip this field".
nlohmann::json exif_value_to_json(const Value& value);

// Adds the fields to `fields` (directories 0 and 1, and non-GPS fields of
// later directories) and `gps` (GPS fields of directories 2 and later); a
// later field with the same key replaces an earlier one.
void collect_exif_fields(const std::vector<Field>& exif, nlohmann::json& fields, nlohmann::json& gps);

// The whole EXIF collection over an image file's bytes: the container's EXIF
// block (or, for PNG, the raw EXIF of its chunks), then the PNG text fields
// where no EXIF field of that name exists, GPS fields of later directories
// under "GPSInfo". An empty object when nothing was found.
nlohmann::json collect_from_bytes(std::span<const uint8_t> file);
// The same over a file; an unreadable file gives an empty object.
nlohmann::json collect_from_path(const std::string& path);

// PNG bytes kept for text and raw EXIF: the signature and at most 64 MiB after it.
inline constexpr size_t kMaxPngMetaBytes = size_t(64) << 20;

}  // namespace ops::exif
