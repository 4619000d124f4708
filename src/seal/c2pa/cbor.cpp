/*
 * Builds CBOR value trees, writes them as bytes, reads untrusted bytes back into trees, and
 * renders trees as JSON or diagnostic text for reports. The static factories fill one Value at a
 * time, and encode_into walks the finished tree depth-first, using put_head for every head. decode
 * hands the bytes to one Reader whose position and item count carry across all its recursive item
 * calls, so the depth and item limits apply to the whole input. decode then requires that the
 * reader stopped exactly at the end. to_json and diagnostic render decoded trees, and key_text
 * picks the form a map key takes in JSON.
 */
#include "seal/c2pa/cbor.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/base64.h"
#include "base/utf8_lossy.h"

namespace seal::cbor {

Value Value::uint(uint64_t n) {
  Value v;
  v.kind = Kind::Unsigned;
  v.number = n;
  return v;
}

// Negatives are stored as -1 - n: for example, -1 becomes 0 and -5 becomes 4. Negating n + 1
// rather than n keeps INT64_MIN in range, because -(INT64_MIN + 1) is INT64_MAX.
Value Value::integer(int64_t n) {
  if (n >= 0) return uint(static_cast<uint64_t>(n));
  Value v;
  v.kind = Kind::Negative;
  v.number = static_cast<uint64_t>(-(n + 1));
  return v;
}

Value Value::bytes(std::string_view b) {
  Value v;
  v.kind = Kind::Bytes;
  v.text = b;
  return v;
}

Value Value::str(std::string_view t) {
  Value v;
  v.kind = Kind::Text;
  v.text = t;
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::map(Map members) {
  Value v;
  v.kind = Kind::Map;
  v.members = std::move(members);
  return v;
}

Value Value::tagged(uint64_t tag, Value item) {
  Value v;
  v.kind = Kind::Tag;
  v.number = tag;
  v.items.push_back(std::move(item));
  return v;
}

// The default Value already has kind Null.
Value Value::null() { return Value{}; }

Value Value::boolean(bool b) {
  Value v;
  v.kind = b ? Kind::True : Kind::False;
  return v;
}

// Neither the kind nor duplicate keys are checked. A repeated key is kept as a second member, and
// find returns the first one.
Value& Value::add(std::string_view key, Value v) {
  members.emplace_back(str(key), std::move(v));
  return *this;
}

// A linear scan over the members in their stored order. Keys that are not text are passed over.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Map) return nullptr;
  for (const auto& [k, v] : members) {
    if (k.kind == Kind::Text && k.text == key) return &v;
  }
  return nullptr;
}

// Keys that are not integers, or that do not fit int64, give nullopt from as_int and so never
// match.
const Value* Value::find_int(int64_t key) const {
  if (kind != Kind::Map) return nullptr;
  for (const auto& [k, v] : members) {
    if (k.as_int() == key) return &v;
  }
  return nullptr;
}

// The Negative bound is inclusive: number 2^63 - 1 gives -1 - (2^63 - 1) = INT64_MIN. Anything
// larger has no int64 form.
std::optional<int64_t> Value::as_int() const {
  if (kind == Kind::Unsigned && number <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(number);
  if (kind == Kind::Negative && number <= static_cast<uint64_t>(INT64_MAX)) return -1 - static_cast<int64_t>(number);
  return std::nullopt;
}

// The major type goes in the top three bits. An argument below 24 fits in the low five bits.
// Otherwise info 24 to 27 is followed by 1, 2, 4 or 8 big-endian bytes. For example, major 0 with
// 500 falls in the two-byte case and gives 0x19 0x01 0xF4.
void put_head(std::string& out, int major, uint64_t argument) {
  const auto m = static_cast<char>(major << 5);
  if (argument < 24) {
    out.push_back(static_cast<char>(m | static_cast<char>(argument)));
    return;
  }
  int width = 8;
  char info = 27;
  if (argument <= 0xFF) width = 1, info = 24;
  else if (argument <= 0xFFFF) width = 2, info = 25;
  else if (argument <= 0xFFFFFFFFULL) width = 4, info = 26;
  out.push_back(static_cast<char>(m | info));
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((argument >> (8 * i)) & 0xFF));
}

namespace {

// Members are written in stored order, duplicates included. Floats always take the eight-byte form
// 0xFB, even when a shorter one would hold the value.
void encode_into(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Unsigned: put_head(out, 0, v.number); break;
    case Value::Kind::Negative: put_head(out, 1, v.number); break;
    case Value::Kind::Bytes: put_head(out, 2, v.text.size()); out += v.text; break;
    case Value::Kind::Text: put_head(out, 3, v.text.size()); out += v.text; break;
    case Value::Kind::Array:
      put_head(out, 4, v.items.size());
      for (const Value& i : v.items) encode_into(out, i);
      break;
    case Value::Kind::Map:
      put_head(out, 5, v.members.size());
      for (const auto& [k, x] : v.members) {
        encode_into(out, k);
        encode_into(out, x);
      }
      break;
    case Value::Kind::Tag:
      put_head(out, 6, v.number);
      // A Tag without an item still gets an item, null, so the output stays one complete item.
      encode_into(out, v.items.empty() ? Value::null() : v.items.front());
      break;
    case Value::Kind::False: out.push_back(static_cast<char>(0xF4)); break;
    case Value::Kind::True: out.push_back(static_cast<char>(0xF5)); break;
    case Value::Kind::Null: out.push_back(static_cast<char>(0xF6)); break;
    case Value::Kind::Undefined: out.push_back(static_cast<char>(0xF7)); break;
    case Value::Kind::Float: {
      uint64_t bits = 0;
      std::memcpy(&bits, &v.real, sizeof bits);
      out.push_back(static_cast<char>(0xFB));
      for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
      break;
    }
  }
}

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}

  // The depth check comes before counting, and items_ is never reset, so map keys and values both
  // count toward kMaxItems over the whole decode.
  quiba::Result<Value> item(int depth) {
    if (depth > kMaxDepth) return quiba::fail("CBOR nested deeper than " + std::to_string(kMaxDepth));
    if (++items_ > kMaxItems) return quiba::fail("CBOR has more than " + std::to_string(kMaxItems) + " items");
    if (pos_ >= b_.size()) return quiba::fail("CBOR truncated at byte " + std::to_string(pos_));
    const auto initial = static_cast<uint8_t>(b_[pos_++]);
    const int major = initial >> 5;
    const int info = initial & 31;
    // Major 7 returns before the indefinite-length check, so info 31 there reaches simple and is
    // refused as unsupported.
    if (major == 7) return simple(info);
    if (info == 31) return quiba::fail("CBOR indefinite length at byte " + std::to_string(pos_ - 1));
    const uint64_t arg = QUIBA_TRY(argument(info));
    // This is measured after the argument bytes have been consumed.
    const std::size_t left = b_.size() - pos_;
    switch (major) {
      case 0: return Value::uint(arg);
      case 1: {
        Value v;
        v.kind = Value::Kind::Negative;
        v.number = arg;
        return v;
      }
      case 2:
      case 3: {
        // The comparison is made in 64 bits before the cast, so a huge length cannot wrap into a
        // small one.
        if (arg > left) return quiba::fail("CBOR string longer than the data left");
        const std::string_view s = b_.substr(pos_, static_cast<std::size_t>(arg));
        pos_ += static_cast<std::size_t>(arg);
        return major == 2 ? Value::bytes(s) : Value::str(s);
      }
      case 4: {
        // Every item takes at least one byte.
        if (arg > left) return quiba::fail("CBOR array count larger than the data left");
        Value v = Value::array();
        for (uint64_t i = 0; i < arg; ++i) v.items.push_back(QUIBA_TRY(item(depth + 1)));
        return v;
      }
      case 5: {
        // Each member needs a key and a value of at least one byte each. With 5 bytes left, for
        // example, at most 2 members are accepted.
        if (arg > left / 2) return quiba::fail("CBOR map count larger than the data left");
        Value v = Value::map();
        for (uint64_t i = 0; i < arg; ++i) {
          Value k = QUIBA_TRY(item(depth + 1));
          Value x = QUIBA_TRY(item(depth + 1));
          v.members.emplace_back(std::move(k), std::move(x));
        }
        return v;
      }
      // Only major 6, a tag, reaches this point, because 7 returned earlier and 0 to 5 have their
      // own cases.
      default: return Value::tagged(arg, QUIBA_TRY(item(depth + 1)));
    }
  }

  std::size_t position() const { return pos_; }

 private:
  // Info 24 to 27 gives widths 1 << 0 through 1 << 3, that is 1, 2, 4 or 8 bytes, read big-endian.
  // Info 28 to 30 is refused.
  quiba::Result<uint64_t> argument(int info) {
    if (info < 24) return static_cast<uint64_t>(info);
    if (info > 27) return quiba::fail("CBOR reserved additional information " + std::to_string(info));
    const std::size_t width = std::size_t{1} << (info - 24);
    if (b_.size() - pos_ < width) return quiba::fail("CBOR truncated at byte " + std::to_string(pos_));
    uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(b_[pos_ + i]);
    pos_ += width;
    return v;
  }

  // Info 22 leaves the default kind, Null. Info 24, the one-byte simple value, falls to the
  // default case and fails. Half, single and double floats are all widened to double.
  quiba::Result<Value> simple(int info) {
    Value v;
    switch (info) {
      case 20: v.kind = Value::Kind::False; return v;
      case 21: v.kind = Value::Kind::True; return v;
      case 22: return v;
      case 23: v.kind = Value::Kind::Undefined; return v;
      case 25:
      case 26:
      case 27: {
        const uint64_t bits = QUIBA_TRY(argument(info));
        v.kind = Value::Kind::Float;
        if (info == 27) {
          std::memcpy(&v.real, &bits, sizeof v.real);
        } else if (info == 26) {
          const auto b32 = static_cast<uint32_t>(bits);
          float f = 0;
          std::memcpy(&f, &b32, sizeof f);
          v.real = f;
        } else {
          // Half precision: exponent 0 is subnormal, mant times 2^-24. Exponent 31 is infinity or
          // NaN. Otherwise the value is (mant + 1024) times 2^(exp - 25). For example, 0x3C00 has
          // exp 15 and mant 0, which gives 1024 times 2^-10 = 1.0.
          const int exp = static_cast<int>((bits >> 10) & 0x1F);
          const double mant = static_cast<double>(bits & 0x3FF);
          double r = exp == 0 ? std::ldexp(mant, -24) : exp == 31 ? (mant == 0 ? INFINITY : NAN)
                                                                  : std::ldexp(mant + 1024, exp - 25);
          v.real = (bits & 0x8000) ? -r : r;
        }
        return v;
      }
      default: return quiba::fail("CBOR unsupported simple value " + std::to_string(info));
    }
  }

  std::string_view b_;
  std::size_t pos_ = 0;
  std::size_t items_ = 0;
};

// CBOR diagnostic-like text of a value, written in one pass into `out`, so
// that a key nested in keys costs its size once rather than being escaped
// again at every level.
void diagnostic(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Unsigned: out += std::to_string(v.number); break;
    case Value::Kind::Negative:
      // Negatives beyond int64 are written as -1-N, keeping the exact stored number.
      if (const auto n = v.as_int()) out += std::to_string(*n);
      else out += "-1-" + std::to_string(v.number);
      break;
    case Value::Kind::Bytes: {
      static const char kHex[] = "0123456789abcdef";
      out += "h'";
      for (const char c : v.text) {
        out.push_back(kHex[static_cast<uint8_t>(c) >> 4]);
        out.push_back(kHex[static_cast<uint8_t>(c) & 15]);
      }
      out += "'";
      break;
    }
    case Value::Kind::Text:
      out.push_back('"');
      out += quiba::utf8_lossy(v.text);
      out.push_back('"');
      break;
    case Value::Kind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        diagnostic(v.items[i], out);
      }
      out.push_back(']');
      break;
    case Value::Kind::Map:
      out.push_back('{');
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ", ";
        diagnostic(v.members[i].first, out);
        out += ": ";
        diagnostic(v.members[i].second, out);
      }
      out.push_back('}');
      break;
    case Value::Kind::Tag:
      out += std::to_string(v.number) + "(";
      if (!v.items.empty()) diagnostic(v.items.front(), out);
      out.push_back(')');
      break;
    case Value::Kind::False: out += "false"; break;
    case Value::Kind::True: out += "true"; break;
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Undefined: out += "undefined"; break;
    case Value::Kind::Float: {
      // JSON has no infinity or NaN, so these print as null.
      nlohmann::json n = std::isfinite(v.real) ? nlohmann::json(v.real) : nlohmann::json();
      out += n.dump();
      break;
    }
  }
}

// Text keys become the mended text, and integer keys become decimal text. Any other key becomes
// diagnostic text. As a result, the text key "1" and the integer key 1 meet as the same JSON key.
std::string key_text(const Value& k) {
  if (k.kind == Value::Kind::Text) return quiba::utf8_lossy(k.text);
  if (const auto n = k.as_int()) return std::to_string(*n);
  std::string out;
  diagnostic(k, out);
  return out;
}

}  // namespace

std::string encode(const Value& v) {
  std::string out;
  encode_into(out, v);
  return out;
}

// Bytes left after the first complete item are refused rather than ignored.
quiba::Result<Value> decode(std::string_view bytes) {
  Reader r(bytes);
  Value v = QUIBA_TRY(r.item(0));
  if (r.position() != bytes.size()) return quiba::fail("CBOR has extra bytes after the item");
  return v;
}

nlohmann::ordered_json to_json(const Value& v) {
  using Json = nlohmann::ordered_json;
  switch (v.kind) {
    case Value::Kind::Unsigned: return Json(v.number);
    case Value::Kind::Negative:
      if (const auto n = v.as_int()) return Json(*n);
      // Negatives beyond int64 become a double, which cannot hold every such value exactly.
      return Json(-1.0 - static_cast<double>(v.number));
    case Value::Kind::Bytes: return Json("b64'" + quiba::base64::encode(v.text) + "'");
    case Value::Kind::Text: return Json(quiba::utf8_lossy(v.text));
    case Value::Kind::Array: {
      Json a = Json::array();
      for (const Value& i : v.items) a.push_back(to_json(i));
      return a;
    }
    case Value::Kind::Map: {
      // Appended directly: looking each key up in the ordered object would
      // cost time quadratic in the member count. A key met again replaces
      // the earlier value in its place.
      Json o = Json::object();
      // This writes into the ordered object's underlying vector. index maps each key to its
      // position there, so each member costs one hash lookup.
      auto& members = o.get_ref<Json::object_t&>();
      std::unordered_map<std::string, std::size_t> index;
      for (const auto& [k, x] : v.members) {
        std::string key = key_text(k);
        const auto [it, fresh] = index.emplace(key, members.size());
        if (fresh) members.emplace_back(std::move(key), to_json(x));
        else (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = to_json(x);
      }
      return o;
    }
    case Value::Kind::Tag: return v.items.empty() ? Json() : to_json(v.items.front());
    case Value::Kind::False: return Json(false);
    case Value::Kind::True: return Json(true);
    case Value::Kind::Float: return std::isfinite(v.real) ? Json(v.real) : Json();
    // Only Null and Undefined reach this point, and both become JSON null.
    default: return Json();
  }
}

}  // namespace seal::cbor
