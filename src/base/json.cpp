/*
 * Writes numbers and text in JSON and script form. append_plain_number turns a float or double
 * into its shortest round-trip digits, set out in plain notation without an exponent; NaN becomes
 * null and infinities become quoted strings. json_num, json_num_f32, num_text and script_num_text
 * are built on it. append_literal quotes text, escaping quotes, backslashes and control
 * characters, and its Shorts argument picks which controls get two-character forms. Bytes at or
 * above 0x20 pass through unchanged, so UTF-8 text stays as it was.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quiba {

namespace {

template <typename F>
void append_plain_number(std::string& out, F x) {
  if (std::isnan(x)) {
    out += "null";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  // The shortest round-trip digits come from the scientific form; they are
  // then written out in plain notation (fixed notation alone would print a
  // large value's exact integer digits instead of the shortest ones).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (res.ec != std::errc{}) {
    out += "null";  // cannot happen with this buffer size
    return;
  }
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  int exp10 = 0;
  // from_chars takes no leading '+', so it is stepped over: "1.5e+02" gives exp10 = 2, and
  // "1.5e-03" gives -3.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  if (!mant.empty() && mant.front() == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // value = 0.d1d2d3... * 10^(exp10 + 1): the point goes after `point` digits.
  const long point = static_cast<long>(exp10) + 1;
  const long n = static_cast<long>(digits.size());
  // With "1.5e+02" the digits are "15" and point is 3, so zeros are padded to give "150". With
  // "1.5e-03" point is -2, giving "0." then two zeros then "15", which is "0.0015".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    // The point falls inside the digits: "1.25e+00" gives digits "125" and point 1, so the output
    // is "1.25".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

}  // namespace

void append_json_num(std::string& out, double x) { append_plain_number(out, x); }
// The float form uses float's own shortest digits, so 0.1f gives "0.1" rather than the digits of
// its double value.
void append_json_num_f32(std::string& out, float x) { append_plain_number(out, x); }

std::string json_num_f32(float x) {
  std::string s;
  append_json_num_f32(s, x);
  return s;
}

std::string json_num(double x) {
  std::string s;
  append_json_num(s, x);
  return s;
}

std::string num_text(double x) {
  // Only NaN and the infinities are spelled differently from json_num; every finite value gives
  // the same text.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return json_num(x);
}

std::string script_num_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Both zeros give "0", since -0 == 0 holds; through json_num a negative zero would give "-0".
  if (x == 0) return "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // Plain notation where a script writes it so; json_num gives those digits.
  if (exp10 >= -6 && exp10 < 21) return json_num(x);
  // Outside exponents -6 to 20 the scientific digits are kept with an unpadded, signed exponent:
  // 1e21 gives "1e+21" and 1.5e-7 gives "1.5e-7".
  std::string out;
  for (char c : sci.substr(0, e_pos)) out += c;
  out += exp10 < 0 ? "e-" : "e+";
  out += std::to_string(exp10 < 0 ? -exp10 : exp10);
  return out;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Only called for bytes below 0x20, so the high hex digit is always 0 or 1.
void append_u_escape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Which control characters get a two-character short form; the rest below
// U+0020 become \u00xx.
enum class Shorts { LineFeed, TabLineReturn, All };

template <Shorts S>
void append_literal(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t':
        if constexpr (S != Shorts::LineFeed) out += "\\t"; else append_u_escape(out, c);
        break;
      case '\r':
        if constexpr (S != Shorts::LineFeed) out += "\\r"; else append_u_escape(out, c);
        break;
      case '\b':
        if constexpr (S == Shorts::All) out += "\\b"; else append_u_escape(out, c);
        break;
      case '\f':
        if constexpr (S == Shorts::All) out += "\\f"; else append_u_escape(out, c);
        break;
      default:
        if (c < 0x20) append_u_escape(out, c); else out += ch;
    }
  }
  out += '"';
}

}  // namespace

void append_json_quote(std::string& out, std::string_view text) { append_literal<Shorts::TabLineReturn>(out, text); }

std::string json_quote(std::string_view text) {
  std::string s;
  append_json_quote(s, text);
  return s;
}

void append_json_str(std::string& out, std::string_view text) { append_literal<Shorts::LineFeed>(out, text); }

std::string json_str(std::string_view text) {
  std::string s;
  append_json_str(s, text);
  return s;
}

void append_json_quote_all_short(std::string& out, std::string_view text) {
  append_literal<Shorts::All>(out, text);
}

std::string err_json(std::string_view message) {
  // Double quotes in the message are turned into single quotes before it is quoted, so the message
  // never carries an escaped quote.
  std::string msg(message);
  for (char& c : msg)
    if (c == '"') c = '\'';
  std::string out = "{\"error\":";
  append_json_str(out, msg);
  out += '}';
  return out;
}

}  // namespace quiba
