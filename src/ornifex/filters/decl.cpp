/*
 * Reads filter options out of a JSON object and writes the catalogue's schema text for a list of
 * parameter declarations. Every reader first finds the key through member(). It returns the
 * declared default, or 0 for a seed, when the key is missing or holds the wrong JSON type. Numbers
 * are clamped or saturated before they are narrowed. schema_text walks the declarations in order,
 * and append_number and append_words write the text for each one. Nothing is kept between calls.
 */
#include "ornifex/filters/decl.h"

#include <charconv>

namespace ornifex_algo {

namespace read {

// Returns null when o is not an object, so every reader then falls back to its default.
const json* member(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

float raw(const json& o, std::string_view key, float def) {
  const json* v = member(o, key);
  if (!v || !v->is_number()) return def;
  return float(v->get<double>());
}

// NaN gives 0. An angle keeps the sign of v, so 370 gives 10 and -370 gives -10. Any other value,
// infinities included, is clamped, so 2e6 gives 1e6.
float unclamped(double v, bool angle) {
  if (std::isnan(v)) return 0.0f;
  // An angle too large for a double to hold as a number of turns plus a
  // remainder (an infinite one) is no turn at all.
  if (angle) return std::isfinite(v) ? float(std::fmod(v, 360.0)) : 0.0f;
  return float(std::clamp(v, -kUnclampedLimit, kUnclampedLimit));
}

float number(const json& o, const ParamDecl& d) {
  const json* m = member(o, d.key);
  if (!m || !m->is_number()) return d.def;
  const double v = m->get<double>();
  if (!d.clamped) return unclamped(v, d.angle);
  // Clamped before it is narrowed, so that a number beyond the float range
  // is the bound too.
  return v < d.lo ? d.lo : v > d.hi ? d.hi : float(v);
}

// Unsigned values above INT32_MAX and signed values outside int32 saturate, so 3000000000 gives
// 2147483647. Fractions go through sat_round. The rounded bounds clamp only declared ranges, which
// leaves Pixels as read.
int32_t integer(const json& o, const ParamDecl& d) {
  const int32_t def = quiba::sat_round<int32_t>(d.def);
  const json* v = member(o, d.key);
  int32_t n = def;
  if (v && v->is_number()) {
    if (v->is_number_unsigned()) n = int32_t(std::min<uint64_t>(v->get<uint64_t>(), INT32_MAX));
    else if (v->is_number_integer())
      n = int32_t(std::clamp<int64_t>(v->get<int64_t>(), std::numeric_limits<int32_t>::min(), INT32_MAX));
    else n = quiba::sat_round<int32_t>(v->get<double>());
  }
  if (!d.clamped) return n;
  return std::clamp(n, quiba::sat_round<int32_t>(d.lo), quiba::sat_round<int32_t>(d.hi));
}

// The comparison is exact and case-sensitive, and the first listed word that matches wins.
uint8_t choice(const json& o, const ParamDecl& d) {
  const json* v = member(o, d.key);
  if (!v || !v->is_string()) return d.missing;
  const std::string& s = v->get_ref<const std::string&>();
  for (const ChoiceWord& w : d.words)
    if (s == w.word) return w.code;
  return d.unknown;
}

// Only a real JSON boolean counts. Values such as 1 or "true" give the default.
bool flag(const json& o, const ParamDecl& d) {
  const json* v = member(o, d.key);
  return v && v->is_boolean() ? v->get<bool>() : d.def != 0.0f;
}

// A missing or non-numeric seed gives 0, whatever def holds.
uint32_t seed(const json& o, const ParamDecl& d) {
  const json* v = member(o, d.key);
  if (!v || !v->is_number()) return 0;
  if (d.kind == ParamDecl::Kind::SeedBits) {
    int64_t s;
    if (v->is_number_unsigned()) s = int64_t(std::min<uint64_t>(v->get<uint64_t>(), uint64_t(INT64_MAX)));
    else if (v->is_number_integer()) s = v->get<int64_t>();
    else s = quiba::sat_round<int64_t>(v->get<double>());
    // Keeps the low 32 bits of the value saturated to int64, so -1 gives 4294967295 and 2^32+5
    // gives 5.
    return uint32_t(uint64_t(s) & 0xffffffffu);
  }
  // A whole unsigned number below 2^32 is kept, so 4000000000 stays. Larger ones give INT32_MAX,
  // and a negative one is clamped to int32 and then reinterpreted, so -1 gives 4294967295.
  if (v->is_number_unsigned() && v->get<uint64_t>() < (uint64_t(1) << 32)) return uint32_t(v->get<uint64_t>());
  int32_t s;
  if (v->is_number_unsigned()) s = INT32_MAX;
  else if (v->is_number_integer())
    s = int32_t(std::clamp<int64_t>(v->get<int64_t>(), std::numeric_limits<int32_t>::min(), INT32_MAX));
  else s = quiba::sat_round<int32_t>(v->get<double>());
  return uint32_t(s);
}

// A lone "+" or an empty string gives none. "+f" gives 15.
std::optional<uint8_t> hex_byte(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char ch : s) {
    int digit;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + unsigned(digit);
  }
  return uint8_t(v);
}

// A "#rrggbb" text whose pair is not hex gives 0 for that channel instead of failing, so "#zz8000"
// reads as red 0, green 128/255, blue 0. Array components are limited only to plus or minus
// kUnclampedLimit, not to 0..1. Alpha defaults to 1 when it is absent.
std::optional<Colour> colour(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    Colour c{0.0f, 0.0f, 0.0f, 1.0f};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto b = hex_byte(std::string_view(s).substr(1 + 2 * k, 2));
      c[k] = b ? float(*b) / 255.0f : 0.0f;
    }
    return c;
  }
  if (v.is_array() && v.size() >= 3) {
    Colour c{0.0f, 0.0f, 0.0f, 1.0f};
    for (std::size_t k = 0; k < 3; ++k) c[k] = v[k].is_number() ? unclamped(v[k].get<double>()) : 0.0f;
    if (v.size() >= 4 && v[3].is_number()) c[3] = unclamped(v[3].get<double>());
    return c;
  }
  return std::nullopt;
}

// A key that is present but holds an unreadable value also gives def.
Colour colour(const json& o, std::string_view key, const Colour& def) {
  const json* v = member(o, key);
  if (!v) return def;
  return colour(*v).value_or(def);
}

}  // namespace read

namespace {

// Writes to_chars' shortest round-trip text, so 0.5f gives "0.5" and 500.0f gives "500".
void append_number(std::string& out, float x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr);
}

// The list is cut to shown_count before the default is placed. The default word is the first word
// whose code equals missing. For createBy with missing 1 under DefaultFirst, the result is
// "interpolation|duplication".
void append_words(std::string& out, const ParamDecl& d) {
  std::vector<std::string_view> words;
  for (const ChoiceWord& w : d.words) words.push_back(w.word);
  if (words.size() > d.shown_count) words.resize(d.shown_count);
  std::string_view def_word;
  for (const ChoiceWord& w : d.words)
    if (w.code == d.missing && def_word.empty()) def_word = w.word;
  if (d.words_shown == ParamDecl::Words::DefaultFirst) {
    std::erase(words, def_word);
    words.insert(words.begin(), def_word);
  }
  out += '"';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += '|';
    out += words[i];
  }
  out += '"';
  if (d.words_shown == ParamDecl::Words::DefaultSuffix) {
    out += "=\"";
    out += def_word;
    out += '"';
  }
}

}  // namespace

// For Dust & Scratches with its defaults, the result is {"radius":1..500=1,"threshold":0..255=0}.
std::string schema_text(std::span<const ParamDecl> params) {
  using Kind = ParamDecl::Kind;
  std::string out = "{";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamDecl& d = params[i];
    if (i) out += ',';
    out += '"';
    out += d.key;
    out += "\":";
    switch (d.kind) {
      case Kind::Number:
      case Kind::Integer:
        // Prints the shown range rather than the clamp range, so a declaration with its own shown
        // range displays that range.
        append_number(out, d.shown.lo);
        out += "..";
        append_number(out, d.shown.hi);
        out += '=';
        append_number(out, d.shown.def);
        break;
      case Kind::Pixels:
        out += "px=";
        append_number(out, d.def);
        break;
      case Kind::Choice:
        append_words(out, d);
        break;
      case Kind::Flag:
        out += d.def != 0.0f ? "bool=true" : "bool";
        break;
      case Kind::Seed:
      case Kind::SeedBits:
        // Always shows 0, because the seed reader gives 0 for a missing seed.
        out += "u32=0";
        break;
      case Kind::Other:
        out += d.shown_text;
        break;
    }
  }
  out += '}';
  return out;
}

}  // namespace ornifex_algo
