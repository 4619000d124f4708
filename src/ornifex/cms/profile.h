#pragma once
// The in-memory ICC colour profile, the engine-wide error type, and the ICC
// reader (versions 2 and 4). A Profile is immutable once built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "ornifex/cms/curve.h"
#include "ornifex/cms/pipeline.h"

namespace ornifex_cms {

// ---------------------------------------------------------------- errors

// The message stays in the base so that a CMS failure passes into any other
// library's Result with its text; the kind stays here for callers that branch.
struct CmsError : quiba::Error {
  enum class Kind : uint8_t {
    Truncated = 0,    // the data ended early
    NotIcc = 1,       // no "acsp" signature
    Invalid = 2,      // malformed or beyond a limit; `message` says what
    Unsupported = 3,  // something the engine does not handle; `message` says what
  };
  Kind kind = Kind::Truncated;  // `message` is empty for Truncated and NotIcc

  static CmsError truncated() { return make(Kind::Truncated, {}); }
  static CmsError not_icc() { return make(Kind::NotIcc, {}); }
  static CmsError invalid(std::string m) { return make(Kind::Invalid, std::move(m)); }
  static CmsError unsupported(std::string m) { return make(Kind::Unsupported, std::move(m)); }

  bool operator==(const CmsError&) const = default;

 private:
  static CmsError make(Kind k, std::string m) {
    CmsError e;
    e.message = std::move(m);
    e.kind = k;
    return e;
  }
};

// A value or a CmsError (`failure()` gives the kind, `error()` the message).
template <typename T>
using Result = quiba::Result<T, CmsError>;

// ---------------------------------------------------------------- enumerations

// The data colour space of a profile (and the PCS field of a device link).
struct ColorSpace {
  enum class Kind : uint8_t {
    Xyz = 0, Lab = 1, Luv = 2, YCbCr = 3, Yxy = 4, Rgb = 5, Gray = 6, Hsv = 7, Hls = 8,
    Cmyk = 9, Cmy = 10,
    Color = 11,    // an n-colour space, n = 2..15 in `payload`
    Unknown = 12,  // any other signature, kept in `payload`
  };
  Kind kind = Kind::Unknown;
  uint32_t payload = 0;

  static ColorSpace from_sig(uint32_t sig);
  // The ICC signature this space is written with.
  uint32_t sig() const;

  bool operator==(const ColorSpace&) const = default;
};

// Channels of a colour space; 0 when not known.
size_t channels(const ColorSpace& cs);
// Message rendering: "Rgb", "Cmyk", "Color(5)", "Unknown(1234)".
std::string to_string(const ColorSpace& cs);

struct ProfileClass {
  enum class Kind : uint8_t {
    Input = 0, Display = 1, Output = 2, DeviceLink = 3, ColorSpace = 4, Abstract = 5,
    NamedColor = 6, Unknown = 7,
  };
  Kind kind = Kind::Unknown;
  uint32_t sig = 0;  // the raw class signature, kept for every class

  static ProfileClass from_sig(uint32_t sig);
  static ProfileClass of(Kind k);  // with the class's standard signature

  bool operator==(const ProfileClass&) const = default;
};

// Message rendering: the variant name, or "Unknown(sig)" in decimal.
std::string to_string(const ProfileClass& c);

enum class Pcs : uint8_t { Xyz = 0, Lab = 1 };

enum class LutKind : uint8_t {
  Lut8 = 0,   // lut8Type "mft1"
  Lut16 = 1,  // lut16Type "mft2": with a Lab PCS, the legacy 16-bit Lab encoding
  LutAb = 2,  // lutAtoBType "mAB " / lutBtoAType "mBA ", and tables the engine builds
};

// One AToB or BToA table, already as engine stages (applied first to last).
struct Lut {
  std::vector<Stage> stages;
  size_t inputs = 0;
  size_t outputs = 0;
  LutKind kind = LutKind::LutAb;

  bool operator==(const Lut&) const = default;
};

using Xyz3 = std::array<double, 3>;

// D50 as the ICC header states it, and as stored in s15Fixed16Number form.
inline constexpr Xyz3 kD50 = {0.9642, 1.0, 0.8249};
inline constexpr Xyz3 kD50Quantised = {0.964202880859375, 1.0, 0.8249053955078125};

// ---------------------------------------------------------------- profile

struct Profile {
  ProfileClass profile_class;
  ColorSpace color_space;
  Pcs pcs = Pcs::Xyz;
  std::array<uint8_t, 2> version = {4, 0x30};  // header bytes 8 and 9
  uint8_t rendering_intent = 0;
  Xyz3 white_point = kD50;
  std::optional<Xyz3> black_point;
  std::optional<Mat3> colorants;  // rows X, Y, Z; columns red, green, blue
  std::optional<Mat3> chad;
  std::optional<std::array<Curve, 3>> rgb_trc;
  std::optional<Curve> gray_trc;
  std::array<std::optional<Lut>, 3> a2b;  // "A2B0".."A2B2", device to PCS
  std::array<std::optional<Lut>, 3> b2a;  // "B2A0".."B2A2", PCS to device
  std::string description;
  std::string copyright;
  // This profile's ICC bytes: a copy of the parsed input, or the writer's output.
  std::shared_ptr<const std::vector<uint8_t>> encoded;

  // Reads an ICC profile of version 2 or 4.
  static Result<Profile> parse(std::span<const uint8_t> bytes);

  // Replaces `encoded` with the writer's encoding of this profile.
  Profile with_encoded_bytes() &&;

  // Stages from device values (0..1 per channel) to real PCS values for one
  // rendering intent, and the PCS they produce.
  Result<std::pair<std::vector<Stage>, Pcs>> device_to_pcs(uint8_t intent) const;
  // Stages from real PCS values of the returned kind to device values.
  Result<std::pair<std::vector<Stage>, Pcs>> pcs_to_device(uint8_t intent) const;
};

// ---------------------------------------------------------------- reader internals
// Each works on the byte slice of one tag (offsets relative to its start).
namespace profile {

// Messages of the reader; "{}" marks where a value goes.
inline constexpr const char* kMsgTooManyTags = "{} tags";
inline constexpr const char* kMsgNotXyzType = "tag {} is not XYZType";
inline constexpr const char* kMsgCurveTooLong = "curve too long";
inline constexpr const char* kMsgParaType = "parametric curve type {}";
inline constexpr const char* kMsgCurveType = "curve type {}";
inline constexpr const char* kMsgBadLutDims = "bad lut dimensions";
inline constexpr const char* kMsgBadLut16Size = "bad lut16 table size";
inline constexpr const char* kMsgClutTooLarge = "CLUT too large";
inline constexpr const char* kMsgBadLutAbDims = "bad lutAB dimensions";
inline constexpr const char* kMsgAtoBClutNoA = "lutAtoB with CLUT but no A curves";
inline constexpr const char* kMsgAtoBNoClutChannels = "lutAtoB without CLUT changes channel count";
inline constexpr const char* kMsgAtoBNoB = "lutAtoB without B curves";
inline constexpr const char* kMsgBtoANoB = "lutBtoA without B curves";
inline constexpr const char* kMsgBtoANoClutChannels = "lutBtoA without CLUT changes channel count";
inline constexpr const char* kMsgBtoAClutNoA = "lutBtoA with CLUT but no A curves";
inline constexpr const char* kMsgZeroGrid = "zero grid points";
inline constexpr const char* kMsgClutPrecision = "CLUT precision {}";
inline constexpr const char* kMsgLutType = "LUT type {}";
inline constexpr const char* kMsgAtoBChannels = "AToB tag has {}→{} channels for a {} profile";
inline constexpr const char* kMsgBtoAChannels = "BToA tag has {}→{} channels for a {} profile";

// Messages of the stage builders.
inline constexpr const char* kMsgRgbNoAtoB = "RGB profile without matrix/TRC or AToB tags";
inline constexpr const char* kMsgRgbNoBtoA = "RGB profile without matrix/TRC or BToA tags";
inline constexpr const char* kMsgGrayNoTrc = "gray profile without kTRC";
inline constexpr const char* kMsgNoAtoB = "{} profile without AToB tags";
inline constexpr const char* kMsgNoBtoA = "{} profile without BToA tags";
inline constexpr const char* kMsgSingularColorants = "singular colorant matrix";

// Largest curve table and tag count the reader accepts.
inline constexpr uint32_t kMaxCurveEntries = 0x100000;
inline constexpr uint32_t kMaxTags = 1024;

// One curve element; returns the curve and the bytes it used.
Result<std::pair<Curve, size_t>> parse_curve(std::span<const uint8_t> elem);
// `count` curve elements from `offset`, each advancing to a multiple of 4.
Result<std::vector<Curve>> parse_curves_at(std::span<const uint8_t> tag, size_t offset, size_t count);
// A lut8, lut16, lutAtoB or lutBtoA tag; `pcs_to_device` for the "B2A" tags.
Result<Lut> parse_lut(std::span<const uint8_t> tag, bool pcs_to_device);
// A desc, text or mluc tag; empty for anything unreadable.
std::string parse_text(std::span<const uint8_t> tag);

// Fills "{}" placeholders in order.
std::string format(const char* pattern, std::initializer_list<std::string> args);

}  // namespace profile
}  // namespace ornifex_cms
