#pragma once
// The two JSON forms every provenance record is read from: an object whose
// members are named (any order, unknown names skipped, none repeated) or an
// array of the fields in their declared order. Fields are taken in the order
// they stand in the text, so the first fault in the text is the one reported;
// the messages follow the reader's wording ("missing field `x`", "invalid
// length 3, expected struct X with 4 elements", ...) with the fault's position.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/result.h"

namespace provenance::reg {

// Hands each field present to `take` (its index in `names` and its value).
// The first `required` fields must be present; `shape` names the record in
// messages ("struct Claim").
quiba::Status read_record(const quiba::json_reader::Value& doc, std::span<const std::string_view> names,
                          std::size_t required, std::string_view shape,
                          const std::function<quiba::Status(std::size_t, const quiba::json_reader::Value&)>& take);

// The lines of a register text that hold more than white space, split at
// line feeds with the carriage returns that end a line dropped.
std::vector<std::string_view> content_lines(std::string_view text);

// A JSON integer from 0 to 4294967295: no sign, fraction or exponent.
quiba::Result<uint32_t> u32_field(const quiba::json_reader::Value& v);

// A field that must be a JSON text.
quiba::Result<std::string> text_field(const quiba::json_reader::Value& v);

}  // namespace provenance::reg
