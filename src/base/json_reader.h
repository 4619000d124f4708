#pragma once
// A strict JSON reader for the small files the programs keep (key file,
// certificate state, settings): the whole text must be one well-formed UTF-8
// JSON value with nothing but white space around it. Unlike a general parser
// it keeps every object member in order (duplicates included, so a record
// reader can refuse them) and the position of every value, so a record
// reader can say where a fault lies ("... at line 3 column 12").
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quiba::json_reader {

// Line counted from 1; column = bytes of that line read so far (the column of
// the last character read, counted from 1).
struct Pos {
  std::size_t line = 1;
  std::size_t column = 0;
};

// " at line L column C"
std::string at(Pos p);

struct Value;
struct Member {
  std::string key;
  Pos key_end;  // just after the key's closing quotation mark
  std::vector<Value> value;  // exactly one element (a vector so Value may be incomplete here)
  const Value& v() const { return value.front(); }
};

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's content, or a number as written
  std::vector<Value> items;
  std::vector<Member> members;
  Pos end;  // just after the value's last character

  bool is_string() const { return kind == Kind::String; }
};

// The value, or the reader's description of the first fault with its position.
Result<Value> parse(std::string_view text);

// How the value reads in a type complaint: `string "x"`, `integer `5``,
// `boolean `true``, `null`, `map`, `sequence`, `floating point `1.5``.
std::string describe(const Value& v);

// "invalid type: {describe(v)}, expected {expected} at line L column C"
std::string invalid_type(const Value& v, std::string_view expected);

// The members of a record object by name: for each of `names`, its value or
// nullptr when absent. A name given twice is refused with
// "duplicate field `{}`" at the second key; other names are skipped.
Result<std::vector<const Value*>> record_fields(const Value& object, const std::vector<std::string_view>& names);

// "missing field `{}`" at the end of `object`.
Error missing_field(const Value& object, std::string_view name);

}  // namespace quiba::json_reader
