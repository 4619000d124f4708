#pragma once
// CBOR (RFC 8949) as the C2PA claim, its assertions and COSE signatures use
// it: a small value tree, a writer with shortest-form heads and definite
// lengths (maps keep the order they were built in, because signed bytes are
// never re-encoded), and a strict reader for untrusted bytes that bounds
// nesting and never believes a count larger than the bytes left can hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace seal::cbor {

struct Value;
using Array = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;

struct Value {
  enum class Kind { Unsigned, Negative, Bytes, Text, Array, Map, Tag, False, True, Null, Undefined, Float };
  Kind kind = Kind::Null;
  uint64_t number = 0;  // Unsigned: the value; Negative: -1 - value; Tag: the tag
  double real = 0;      // Float
  std::string text;     // Bytes and Text
  Array items;          // Array; Tag: the one tagged item
  Map members;          // Map

  static Value uint(uint64_t n);
  static Value integer(int64_t n);
  static Value bytes(std::string_view b);
  static Value str(std::string_view t);
  static Value array(Array items = {});
  static Value map(Map members = {});
  static Value tagged(uint64_t tag, Value item);
  static Value null();
  static Value boolean(bool b);

  // Appends a member (maps only) and returns *this for chaining.
  Value& add(std::string_view key, Value v);
  // The member with this text key, or nullptr.
  const Value* find(std::string_view key) const;
  // The member with this integer key, or nullptr.
  const Value* find_int(int64_t key) const;

  bool is_text() const { return kind == Kind::Text; }
  bool is_bytes() const { return kind == Kind::Bytes; }
  bool is_map() const { return kind == Kind::Map; }
  bool is_array() const { return kind == Kind::Array; }
  // The value as a signed integer when it is an integer that fits.
  std::optional<int64_t> as_int() const;
};

// The deepest nesting the reader accepts (arrays, maps and tags), and the
// most items in one decoded value (each costs far more memory than its one
// byte of input).
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxItems = std::size_t(1) << 18;

std::string encode(const Value& v);
// The head of an item: major type and argument in shortest form.
void put_head(std::string& out, int major, uint64_t argument);

// One complete item that must fill `bytes` exactly; a reason otherwise.
quiba::Result<Value> decode(std::string_view bytes);

// The value for a report: byte strings as "b64'…'" text, tags dropped to
// their item, undefined as null, non-text map keys written in CBOR
// diagnostic-like text, texts that are not UTF-8 mended.
nlohmann::ordered_json to_json(const Value& v);

}  // namespace seal::cbor
