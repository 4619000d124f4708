#include "base/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quiba {

void append_json_num(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "null";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  // Fixed notation without a precision is the shortest round-trip form in
  // that notation. The largest double needs 309 digits plus sign; the
  // smallest subnormal "0." plus 324 digits.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (res.ec != std::errc{}) {
    out += "null";  // cannot happen with this buffer size
    return;
  }
  out.append(buf, res.ptr);
}

std::string json_num(double x) {
  std::string s;
  append_json_num(s, x);
  return s;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

template <bool ShortControls>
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
        if constexpr (ShortControls) out += "\\t"; else append_u_escape(out, c);
        break;
      case '\r':
        if constexpr (ShortControls) out += "\\r"; else append_u_escape(out, c);
        break;
      default:
        if (c < 0x20) append_u_escape(out, c); else out += ch;
    }
  }
  out += '"';
}

}  // namespace

void append_json_quote(std::string& out, std::string_view text) { append_literal<true>(out, text); }

std::string json_quote(std::string_view text) {
  std::string s;
  append_json_quote(s, text);
  return s;
}

void append_json_str(std::string& out, std::string_view text) { append_literal<false>(out, text); }

std::string json_str(std::string_view text) {
  std::string s;
  append_json_str(s, text);
  return s;
}

std::string err_json(std::string_view message) {
  std::string msg(message);
  for (char& c : msg)
    if (c == '"') c = '\'';
  std::string out = "{\"error\":";
  append_json_str(out, msg);
  out += '}';
  return out;
}

}  // namespace quiba
