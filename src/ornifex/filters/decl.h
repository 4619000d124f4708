#pragma once
// What a catalogue filter declares about itself: its parameters (ParamDecl:
// the JSON key, the range the reader clamps to, the default, the choice words
// and what the catalogue shows), its catalogue rows (CatalogRow) and the
// helpers its option reader and margin are written with. Each filter lives
// in one header of this folder; the build lists them in tag order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/saturate.h"
#include "ornifex/algo/image.h"
#include "ornifex/filters/records.h"

namespace ornifex_algo {

using Colour = std::array<float, 4>;
using nlohmann::json;

inline constexpr Colour kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Colour kOpaqueWhite{1.0f, 1.0f, 1.0f, 1.0f};

struct FloatRange {
  float lo, hi, def;
};

// A range whose default is the field's initialiser.
struct Bounds {
  float lo, hi;
  constexpr operator FloatRange() const { return {lo, hi, 0.0f}; }
};

struct ChoiceWord {
  std::string_view word;
  uint8_t code;
};

// The largest magnitude the reader gives a number that its declaration does
// not clamp (a position or radius in fractions of the image, a path speed, a
// colour value): a million image sizes, beyond which nothing a filter draws
// changes any more, while the filters' sums and squares of it stay finite
// floats. An unclamped angle is reduced modulo 360 instead.
inline constexpr double kUnclampedLimit = 1e6;

// One declared parameter. The reader clamps numbers to lo..hi (unless the
// parameter is not clamped) and gives def for a missing option; a choice
// gives the code of its word, `missing` for a missing option (or one that is
// not a text) and `unknown` for a word that is not listed.
struct ParamDecl {
  enum class Kind : uint8_t {
    Number,    // a float
    Integer,   // rounded half away from zero, saturated to 32 bits
    Pixels,    // an unclamped Integer, shown as "px"
    Choice,    // one of the words
    Flag,      // a JSON boolean
    Seed,      // a whole number below 2^32 as it is, else rounded and saturated to int32
    SeedBits,  // rounded and saturated to int64, its low 32 bits
    Other,     // read by the filter itself; the catalogue shows `shown_text`
  };
  // How the catalogue shows a choice's words.
  enum class Words : uint8_t {
    InOrder,        // "a|b|c"
    DefaultFirst,   // the word of `missing` first, the others in order
    DefaultSuffix,  // "a|b|c"="b"
  };

  std::string_view key;
  Kind kind = Kind::Number;
  float lo = 0.0f, hi = 0.0f, def = 0.0f;
  bool clamped = true;
  bool angle = false;  // degrees; unclamped, it is reduced modulo 360
  FloatRange shown{};  // the range and default the catalogue shows
  std::span<const ChoiceWord> words{};
  uint8_t missing = 0, unknown = 0;
  Words words_shown = Words::InOrder;
  std::size_t shown_count = std::numeric_limits<std::size_t>::max();  // words the catalogue lists
  std::string_view shown_text{};                                      // Kind::Other
};

namespace decl {
using Kind = ParamDecl::Kind;

constexpr ParamDecl number(std::string_view key, FloatRange r) {
  ParamDecl d;
  d.key = key;
  d.lo = r.lo, d.hi = r.hi, d.def = r.def;
  d.shown = r;
  return d;
}
// Clamped to `r`; the catalogue shows `shown`.
constexpr ParamDecl number(std::string_view key, FloatRange r, FloatRange shown) {
  ParamDecl d = number(key, r);
  d.shown = shown;
  return d;
}
// Read as it is; the catalogue still shows the usual range.
constexpr ParamDecl unclamped(std::string_view key, FloatRange shown) {
  ParamDecl d = number(key, shown);
  d.clamped = false;
  return d;
}
// An angle in degrees, read as it is up to whole turns.
constexpr ParamDecl angle(std::string_view key, FloatRange shown) {
  ParamDecl d = unclamped(key, shown);
  d.angle = true;
  return d;
}
constexpr ParamDecl integer(std::string_view key, FloatRange r) {
  ParamDecl d = number(key, r);
  d.kind = Kind::Integer;
  return d;
}
constexpr ParamDecl pixels(std::string_view key) {
  ParamDecl d = integer(key, {0.0f, 0.0f, 0.0f});
  d.kind = Kind::Pixels;
  d.clamped = false;
  return d;
}
constexpr ParamDecl choice(std::string_view key, std::span<const ChoiceWord> words, uint8_t missing,
                           uint8_t unknown, ParamDecl::Words shown = ParamDecl::Words::InOrder,
                           std::size_t shown_count = std::numeric_limits<std::size_t>::max()) {
  ParamDecl d;
  d.key = key;
  d.kind = Kind::Choice;
  d.words = words;
  d.missing = missing, d.unknown = unknown;
  d.words_shown = shown;
  d.shown_count = shown_count;
  return d;
}
constexpr ParamDecl flag(std::string_view key, bool def = false) {
  ParamDecl d;
  d.key = key;
  d.kind = Kind::Flag;
  d.def = def ? 1.0f : 0.0f;
  return d;
}
constexpr ParamDecl seed(std::string_view key = "seed") {
  ParamDecl d;
  d.key = key;
  d.kind = Kind::Seed;
  return d;
}
constexpr ParamDecl seed_bits(std::string_view key = "seed") {
  ParamDecl d = seed(key);
  d.kind = Kind::SeedBits;
  return d;
}
constexpr ParamDecl other(std::string_view key, std::string_view shown_text) {
  ParamDecl d;
  d.key = key;
  d.kind = Kind::Other;
  d.shown_text = shown_text;
  return d;
}
constexpr ParamDecl json_value(std::string_view key) { return other(key, "json"); }
}  // namespace decl

// Choice words shared by several filters.
namespace choices {
inline constexpr ChoiceWord kUndefinedAreas[] = {{"wrap", 0}, {"repeat", 1}, {"transparent", 2}};
inline constexpr ChoiceWord kDistribution[] = {{"uniform", 0}, {"gaussian", 1}};
inline constexpr ChoiceWord kPreserve[] = {{"squareness", 0}, {"roundness", 1}};
inline constexpr ChoiceWord kColourMode[] = {{"rgb", 0}, {"hsb", 1}, {"hsl", 2}};
}  // namespace choices

// Parameters several filters declare alike: a centre as a fraction of the
// image, and the blur of the blur-gallery filters.
namespace common {
inline constexpr ParamDecl kCenterX = decl::unclamped("centerX", {0.0f, 1.0f, 0.5f});
inline constexpr ParamDecl kCenterY = decl::unclamped("centerY", {0.0f, 1.0f, 0.5f});
inline constexpr ParamDecl kGalleryBlur = decl::number("blur", {0.0f, 500.0f, 15.0f});
}  // namespace common

// One catalogue row of a filter: a plain row reads its options, a preset row
// ignores them and fixes the values.
struct CatalogRow {
  uint8_t position;  // place in the catalogue
  std::string_view id;
  std::string_view label;
  std::string_view category;
  bool preset = false;
};

// The text after the last "." of an id.
constexpr std::string_view key_of(std::string_view id) {
  const std::size_t dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

// A source margin: pixels around each tile, or the whole source area.
struct Halo {
  bool whole_source = false;
  uint32_t pixels = 0;
  static constexpr Halo whole() { return {true, 0}; }
  static constexpr Halo px(uint32_t n) { return {false, n}; }
  friend bool operator==(const Halo&, const Halo&) = default;
};

// A declared parameter bound to the field of T it is read into. The field's
// initialiser is the default: the option reader starts from T{} and the
// catalogue shows what T{} holds.
template <typename T, typename V>
struct Field {
  ParamDecl decl;
  V T::*member;
};

// Everything the registry knows of a filter besides its kernel: its tag (its
// place among the filters), its label, its source margin when that does not
// depend on the parameters, its catalogue rows and its parameters (bound
// fields, or declarations the filter's own reader reads).
template <std::size_t R, typename... P>
struct FilterInfo {
  uint8_t tag;
  std::string_view label;
  Halo margin;
  std::array<CatalogRow, R> rows;
  std::tuple<P...> params;
};

namespace decl {
// A plain catalogue row; an empty label is the filter's.
constexpr CatalogRow row(uint8_t position, std::string_view id, std::string_view category,
                         std::string_view label = {}) {
  return {position, id, label, category};
}
// A row that ignores the options and runs the filter with fixed values.
constexpr CatalogRow preset(uint8_t position, std::string_view id, std::string_view label, std::string_view category) {
  return {position, id, label, category, true};
}
template <typename... Rows>
constexpr std::array<CatalogRow, sizeof...(Rows)> rows(const Rows&... r) { return {r...}; }

template <std::size_t R, typename... P>
constexpr FilterInfo<R, P...> info(uint8_t tag, std::string_view label, Halo margin, std::array<CatalogRow, R> rows,
                                   const P&... params) {
  for (CatalogRow& r : rows)
    if (r.label.empty()) r.label = label;
  return {tag, label, margin, rows, {params...}};
}
template <typename... P>
constexpr FilterInfo<1, P...> info(uint8_t tag, std::string_view label, Halo margin, CatalogRow row,
                                   const P&... params) {
  return info(tag, label, margin, std::array<CatalogRow, 1>{row}, params...);
}
// The same with the margin left to the filter's margin().
template <typename Rows, typename... P>
constexpr auto info(uint8_t tag, std::string_view label, Rows rows, const P&... params)
    -> decltype(info(tag, label, Halo::px(0), rows, params...)) {
  return info(tag, label, Halo::px(0), rows, params...);
}

// Bound parameters, one per field.
template <typename T>
constexpr Field<T, float> number(std::string_view key, float T::*m, Bounds r) { return {number(key, r), m}; }
template <typename T>
constexpr Field<T, float> number(std::string_view key, float T::*m, Bounds r, Bounds shown) {
  return {number(key, r, shown), m};
}
template <typename T>
constexpr Field<T, float> unclamped(std::string_view key, float T::*m, Bounds shown) { return {unclamped(key, shown), m}; }
template <typename T>
constexpr Field<T, float> angle(std::string_view key, float T::*m, Bounds shown) { return {angle(key, shown), m}; }
template <typename T>
constexpr Field<T, int32_t> integer(std::string_view key, int32_t T::*m, Bounds r) { return {integer(key, r), m}; }
template <typename T>
constexpr Field<T, int32_t> pixels(std::string_view key, int32_t T::*m) { return {pixels(key), m}; }
template <typename T>
constexpr Field<T, uint8_t> choice(std::string_view key, uint8_t T::*m, std::span<const ChoiceWord> words, uint8_t unknown,
                          ParamDecl::Words shown = ParamDecl::Words::InOrder,
                          std::size_t shown_count = std::numeric_limits<std::size_t>::max()) {
  return {choice(key, words, 0, unknown, shown, shown_count), m};
}
template <typename T>
constexpr Field<T, bool> flag(std::string_view key, bool T::*m) { return {flag(key), m}; }
template <typename T>
constexpr Field<T, uint32_t> seed(uint32_t T::*m) { return {seed(), m}; }
template <typename T>
constexpr Field<T, uint32_t> seed_bits(uint32_t T::*m) { return {seed_bits(), m}; }
}  // namespace decl

// Built once per run and handed with every tile to the tile filters.
struct TileContext {
  Rect bounds;            // the image bounds of the run
  uint8_t model = 3;      // the source surface's colour model code
  uint8_t has_alpha = 1;  // 1: the last channel of each pixel is alpha
};

// A tile kernel's answer: the tile rect's pixels (width x height x channels
// floats, row-major) or the refusal text.
using TilePixels = quiba::Result<std::vector<float>>;

namespace margin {
// max(x, 0) with NaN treated as 0.
inline float pos(float x) { return x > 0.0f ? x : 0.0f; }
// A float rounded up to a whole pixel count (NaN gives 0, saturating).
inline uint32_t ceil_px(float x) { return quiba::sat_cast<uint32_t>(std::ceil(x)); }
// a + b, saturating.
inline uint32_t plus(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}
inline Halo px(uint32_t n) { return Halo::px(n); }
// The reach of a Gaussian of this standard deviation, plus one.
inline Halo gaussian(float sigma) { return px(plus(ceil_px(3.0f * pos(sigma)), 1)); }
// A radius rounded up, plus one.
inline Halo radius(float r) { return px(plus(ceil_px(pos(r)), 1)); }
// The blur-gallery filters' margin for their largest blur.
inline Halo tilt(float blur) { return px(plus(ceil_px(std::clamp(blur, 0.0f, 500.0f) * 0.6f * 3.0f + 2.0f), 1)); }
// The same for the largest blur of a list of pins.
template <typename Pins>
Halo tilt_pins(const Pins& pins) {
  float m = 0.0f;
  for (const auto& pin : pins) m = std::max(m, pin.blur);
  return tilt(m);
}
}  // namespace margin

// Option readers. Nothing here fails: a missing or mistyped option gives the
// declared default, numbers are clamped to their declared ranges, and a
// number without a range to kUnclampedLimit (an angle reduced modulo 360), so
// that no finite option reaches a filter as an infinity or as a value whose
// arithmetic overflows.
namespace read {
// The member named key of an object, or null when absent.
const json* member(const json& o, std::string_view key);
// A JSON number as a 32-bit float (through 64 bits), else def; not clamped
// (a number beyond the float range becomes infinite).
float raw(const json& o, std::string_view key, float def);
// A number that no range clamps, as the filters take it: an angle reduced
// modulo 360, anything else kept within +-kUnclampedLimit.
float unclamped(double v, bool angle = false);
float number(const json& o, const ParamDecl& d);
int32_t integer(const json& o, const ParamDecl& d);
uint8_t choice(const json& o, const ParamDecl& d);
bool flag(const json& o, const ParamDecl& d);
uint32_t seed(const json& o, const ParamDecl& d);
// "#rrggbb" or an array [r, g, b(, a)]; none for anything else.
std::optional<Colour> colour(const json& value);
// The same for an option, else def.
Colour colour(const json& o, std::string_view key, const Colour& def);
// One hexadecimal byte as the standard unsigned reading takes it: digits in
// either case, optionally after one plus sign.
std::optional<uint8_t> hex_byte(std::string_view s);
// The valid records of a list option (elements that are not valid records
// are skipped); empty when the key is missing or not an array.
template <typename Record>
std::vector<Record> list(const json& o, std::string_view key);
}  // namespace read

// The declaration of a parameter with the default `defaults` holds.
template <typename T>
ParamDecl with_default(const ParamDecl& d, const T&) { return d; }
template <typename T, typename V>
ParamDecl with_default(const Field<T, V>& f, const T& defaults) {
  ParamDecl d = f.decl;
  if constexpr (std::is_same_v<V, uint8_t>) d.missing = defaults.*f.member;
  else if constexpr (std::is_same_v<V, bool>) d.def = defaults.*f.member ? 1.0f : 0.0f;
  else if constexpr (!std::is_same_v<V, uint32_t>) d.def = d.shown.def = float(defaults.*f.member);
  return d;
}

// The declarations of a filter's parameters, with T{}'s defaults.
template <typename T, typename... P>
std::array<ParamDecl, sizeof...(P)> declarations(const std::tuple<P...>& params) {
  [[maybe_unused]] static const T defaults{};
  return std::apply([](const auto&... p) { return std::array<ParamDecl, sizeof...(P)>{with_default(p, defaults)...}; },
                    params);
}

// Reads the options into T's bound fields; what is missing keeps T{}'s value.
template <typename T, typename... P>
T read_fields(const json& o, const std::tuple<P...>& params) {
  static const T defaults{};
  T out = defaults;
  auto one = [&](const auto& p) {
    if constexpr (requires { p.member; }) {
      const ParamDecl d = with_default(p, defaults);
      auto& field = out.*p.member;
      using V = std::remove_reference_t<decltype(field)>;
      if constexpr (std::is_same_v<V, float>) field = read::number(o, d);
      else if constexpr (std::is_same_v<V, int32_t>) field = read::integer(o, d);
      else if constexpr (std::is_same_v<V, uint8_t>) field = read::choice(o, d);
      else if constexpr (std::is_same_v<V, bool>) field = read::flag(o, d);
      else field = read::seed(o, d);
    }
  };
  std::apply([&](const auto&... p) { (one(p), ...); }, params);
  return out;
}

// The catalogue's text of a parameter list, "{...}".
std::string schema_text(std::span<const ParamDecl> params);

}  // namespace ornifex_algo
