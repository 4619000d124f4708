/*
 * Reads JSON by recursive descent over a string_view, keeping a byte index and a line and column
 * position that only step() moves. Every consumed byte goes through step(), so each error names
 * the line and column of the character that caused it. parse() checks the whole text as UTF-8
 * first; document() then reads one value and refuses anything but white space after it. Each Value
 * keeps its end position and each Member its key's end position. The free helpers after the class
 * use these positions to build the messages record readers give.
 */
#include "base/json_reader.h"

#include <cstdint>
#include <tuple>

#include "base/utf8.h"

namespace quiba::json_reader {
namespace {

// Each opening bracket adds one to the depth. A container at depth 128 is still read, but one more
// nested bracket inside it is refused.
constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<Value> document() {
    skip_ws();
    Value v;
    QUIBA_TRY_STATUS(value(v, 0));
    skip_ws();
    if (i_ < s_.size()) {
      step();
      return fail("trailing characters" + at(pos_));
    }
    return v;
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void step() {
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) step();
  }
  Error err(std::string_view what) { return fail(std::string(what) + at(pos_)); }
  Error eof_err(std::string_view what) { return fail("EOF while parsing " + std::string(what) + at(pos_)); }

  // `depth` is that of the enclosing container. Items pass it on unchanged, and only an opening
  // bracket adds one.
  Status value(Value& v, int depth) {
    if (eof()) return eof_err("a value");
    const char c = peek();
    if (c == '{' || c == '[') {
      // The limit is checked before descending, which bounds the recursion, and so the stack, on
      // deeply nested input.
      if (depth + 1 > kMaxDepth) {
        step();
        return err("recursion limit exceeded");
      }
      return c == '{' ? object(v, depth + 1) : array(v, depth + 1);
    }
    if (c == '"') {
      v.kind = Value::Kind::String;
      QUIBA_TRY_STATUS(string(v.text));
      v.end = pos_;
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(v);
    // The first letter picks the word, since t, f and n start only one each. The word is then
    // matched letter by letter: "tru" at the end of the text is an EOF error, and "trux" fails at
    // the x.
    for (const auto& [word, kind, b] : {std::tuple{"true", Value::Kind::Bool, true},
                                        std::tuple{"false", Value::Kind::Bool, false},
                                        std::tuple{"null", Value::Kind::Null, false}}) {
      if (c != word[0]) continue;
      for (const char* w = word; *w; ++w) {
        if (eof()) return eof_err("a value");
        if (peek() != *w) {
          step();
          return err("expected ident");
        }
        step();
      }
      v.kind = kind;
      v.boolean = b;
      v.end = pos_;
      return {};
    }
    step();
    return err("expected value");
  }

  // Only the JSON number grammar is checked. The text is kept exactly as written, so range and
  // precision are left to whoever reads the value. "01" and "1." are refused, "-0" and "0.5e+3"
  // pass, and a lone "-" is an EOF error. A character right after the number, as in "1x", is left
  // for the caller to reject.
  Status number(Value& v) {
    const std::size_t start = i_;
    auto digits = [&] {
      std::size_t n = 0;
      while (!eof() && peek() >= '0' && peek() <= '9') {
        step();
        ++n;
      }
      return n;
    };
    // Reading is safe here because value() has already checked that the text has not ended.
    if (peek() == '-') step();
    if (eof()) return eof_err("a value");
    if (peek() == '0') {
      step();
      if (!eof() && peek() >= '0' && peek() <= '9') {
        step();
        return err("invalid number");
      }
    } else if (digits() == 0) {
      // For "-a" this steps over the a, so the error points at it.
      if (!eof()) step();
      return err("invalid number");
    }
    if (!eof() && peek() == '.') {
      step();
      if (digits() == 0) {
        if (eof()) return eof_err("a value");
        step();
        return err("invalid number");
      }
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      step();
      if (!eof() && (peek() == '+' || peek() == '-')) step();
      if (digits() == 0) {
        if (eof()) return eof_err("a value");
        step();
        return err("invalid number");
      }
    }
    v.kind = Value::Kind::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    v.end = pos_;
    return {};
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<uint32_t> hex4() {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return eof_err("a string");
      const int d = hex_digit(peek());
      step();
      if (d < 0) return err("invalid escape");
      u = u * 16 + static_cast<uint32_t>(d);
    }
    return u;
  }

  // Here cp is at most 0x10FFFF, the largest value a surrogate pair can give. For example, 0xE9
  // becomes the bytes C3 A9.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads a string literal starting at its opening quotation mark.
  Status string(std::string& out) {
    step();  // "
    out.clear();
    while (true) {
      if (eof()) return eof_err("a string");
      const char c = peek();
      if (c == '"') {
        step();
        return {};
      }
      // The cast keeps bytes of 0x80 and above out of this test. They are copied as they are,
      // since parse() has already checked that they form valid UTF-8.
      if (static_cast<unsigned char>(c) < 0x20) {
        step();
        return err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        step();
        continue;
      }
      step();
      if (eof()) return eof_err("a string");
      const char e = peek();
      step();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t u = QUIBA_TRY(hex4());
          // A trailing-half surrogate that does not follow a leading one is refused.
          if (u >= 0xDC00 && u <= 0xDFFF) return err("lone leading surrogate in hex escape");
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (eof()) return eof_err("a string");
            if (peek() != '\\') return err("unexpected end of hex escape");
            step();
            if (eof()) return eof_err("a string");
            if (peek() != 'u') return err("unexpected end of hex escape");
            step();
            const uint32_t lo = QUIBA_TRY(hex4());
            if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, u);
          break;
        }
        default: return err("invalid escape");
      }
    }
  }

  // Steps over the opening bracket of a list or object; true when `close`
  // follows at once, so the container is empty and read.
  Result<bool> open_container(Value& v, char close, std::string_view what) {
    step();
    skip_ws();
    if (eof()) return eof_err(what);
    if (peek() != close) return false;
    step();
    v.end = pos_;
    return true;
  }

  // After an item of a list or object: true when `close` ends the container,
  // false when a comma announces another item.
  Result<bool> after_item(char close, std::string_view what, std::string_view expected) {
    skip_ws();
    if (eof()) return eof_err(what);
    const char c = peek();
    // Steps before comparing, so an error points at the unexpected character itself.
    step();
    if (c == close) return true;
    if (c != ',') return err(expected);
    skip_ws();
    // Refuses "[1,]" and "{"a":1,}" at the closing bracket.
    if (!eof() && peek() == close) {
      step();
      return err("trailing comma");
    }
    return false;
  }

  Status array(Value& v, int depth) {
    v.kind = Value::Kind::Array;
    if (QUIBA_TRY(open_container(v, ']', "a list"))) return {};
    bool closed = false;
    while (!closed) {
      Value item;
      QUIBA_TRY_STATUS(value(item, depth));
      v.items.push_back(std::move(item));
      closed = QUIBA_TRY(after_item(']', "a list", "expected `,` or `]`"));
    }
    v.end = pos_;
    return {};
  }

  Status object(Value& v, int depth) {
    v.kind = Value::Kind::Object;
    if (QUIBA_TRY(open_container(v, '}', "an object"))) return {};
    bool closed = false;
    while (!closed) {
      if (eof()) return eof_err("an object");
      // White space has already been skipped by open_container or after_item, so the key's
      // quotation mark must be next.
      if (peek() != '"') {
        step();
        return err("key must be a string");
      }
      Member m;
      QUIBA_TRY_STATUS(string(m.key));
      m.key_end = pos_;
      skip_ws();
      if (eof()) return eof_err("an object");
      if (peek() != ':') {
        step();
        return err("expected `:`");
      }
      step();
      skip_ws();
      // The single element is added first and then filled in place. Member::v() relies on there
      // being exactly one.
      m.value.emplace_back();
      QUIBA_TRY_STATUS(value(m.value.front(), depth));
      v.members.push_back(std::move(m));
      closed = QUIBA_TRY(after_item('}', "an object", "expected `,` or `}`"));
    }
    v.end = pos_;
    return {};
  }

  // A view only: the text must outlive the Reader. parse() keeps it alive for the whole read.
  std::string_view s_;
  std::size_t i_ = 0;
  Pos pos_;
};

}  // namespace

std::string at(Pos p) { return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column); }

Result<Value> parse(std::string_view text) {
  // The UTF-8 check runs first, so strings copied byte by byte are valid UTF-8 and malformed text
  // fails before any parsing.
  if (auto bad = check_utf8(text); !bad.ok()) return fail(bad.error());
  return Reader(text).document();
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Number:
      // A number counts as an integer only when its text has no '.', 'e' or 'E'. "5" and "-0" are
      // integers, while "1.5" and "1e3" are floating point.
      return (v.text.find_first_of(".eE") == std::string::npos ? "integer `" : "floating point `") + v.text + "`";
    case Value::Kind::String: return "string \"" + v.text + "\"";
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected) + at(v.end);
}

// Compares every member with every name. Keys not in `names` are ignored. The pointers point into
// `object`, so they are valid only while it lives.
Result<std::vector<const Value*>> record_fields(const Value& object, const std::vector<std::string_view>& names) {
  std::vector<const Value*> found(names.size(), nullptr);
  for (const Member& m : object.members) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (m.key != names[k]) continue;
      // A repeated key is reported at the second occurrence, just after that key's closing
      // quotation mark.
      if (found[k]) return fail("duplicate field `" + m.key + "`" + at(m.key_end));
      found[k] = &m.v();
    }
  }
  return found;
}

Error missing_field(const Value& object, std::string_view name) {
  // The position is that of the object's end, just after its closing brace.
  return fail("missing field `" + std::string(name) + "`" + at(object.end));
}

}  // namespace quiba::json_reader
