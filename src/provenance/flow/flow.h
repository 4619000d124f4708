#pragma once
// Protect and verify: the invisible mark joined with the signed register.
// protect signs a register entry for a photo, stores it and hides its id in
// the pixels; verify finds a hidden id, looks it up among register entries,
// checks the entry's signature and compares the photo with the registered
// one by a perceptual hash. Pixels are flat RGBA single floats, rows top to
// bottom.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"

namespace provenance::flow {

inline constexpr std::string_view kHashInput = "perceptual_hash: leeres oder zu kurzes Bild";
inline constexpr std::string_view kNoMark = "Keine Kennung gefunden (auch schräg gedreht gesucht).";
inline constexpr std::string_view kNotRegistered = "Kennung gefunden, aber in keinem vorliegenden Register.";
inline constexpr std::string_view kBadSignature =
    "Eintrag gefunden, aber die Signatur passt nicht — der Eintrag wurde verändert.";
inline constexpr std::string_view kMatches =
    "Registriert und gültig signiert; das Bild entspricht dem registrierten Original.";
inline constexpr std::string_view kDeviates =
    "Registriert und gültig signiert; das Bild weicht vom registrierten Original deutlich ab (Ausschnitt oder "
    "bearbeitet).";
// Bits out of 64 by which a photo may differ and still match its entry.
inline constexpr unsigned kMatchDistance = 10;

struct Protected {
  reg::Record record;
  uint64_t id = 0;
  float psnr = 0;
};

struct ProtectError {
  enum class Kind { Failure, AlreadyProtected, ForeignMark };
  Kind kind = Kind::Failure;
  std::string text;  // Failure: the failed step's text
  uint64_t id = 0;   // the marks: the id found in the photo
};

// A JSON object as member name → compact JSON value text; written with the
// names in byte order.
using Object = std::map<std::string, std::string>;
std::string to_json(const Object& object);

// A single-precision number widened to double precision, so that it shows
// every digit it holds; null when it is not finite.
std::string json_f32(float v);

// A difference hash over 8 × 9 cells of mean luma.
quiba::Result<uint64_t> perceptual_hash(std::span<const float> samples, uint32_t width, uint32_t height);

// Refuses a photo that already carries a mark, then signs the entry (with
// `thumb` unsigned beside it), checks that its id, once hidden in the
// samples, would read back from the photo saved with 8 bits per channel,
// appends the entry to the store and only then hides the id in the samples.
// On any failure neither the register nor the samples have changed, so no
// photo carries an id that no register knows and no entry names a photo
// without its mark.
std::variant<Protected, ProtectError> protect(std::span<float> samples, uint32_t width, uint32_t height,
                                              const reg::Identity& identity, const reg::FileStore& store,
                                              std::string_view title, float strength, std::string_view created,
                                              std::optional<std::string> thumb);

// The verdict object for the photo against `records` (the first entry with
// the found id wins).
quiba::Result<Object> verify(std::span<const float> samples, uint32_t width, uint32_t height,
                             const std::vector<reg::Record>& records);

// Records of a register export: a JSON array, an object with "records", or
// JSON lines.
quiba::Result<std::vector<reg::Record>> parse_register(std::string_view text);

// The id's big-endian bytes without trailing zeros, when they are all
// printable ASCII; nothing for 0.
std::optional<std::string> id_text(uint64_t id);

// Hexadecimal digits of either case after one optional "+", at least one,
// at most 64 bits' worth.
std::optional<uint64_t> parse_hex64(std::string_view text);

}  // namespace provenance::flow
