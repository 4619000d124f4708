#pragma once
// The two JSON forms every provenance record is read from: an object whose
// members are named (any order, unknown names skipped, none repeated) or an
// array of the fields in their declared order. The messages follow the
// reader's wording ("missing field `x`", "invalid length 3, expected struct
// X with 4 elements", ...), each with the position of the fault.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/result.h"

namespace provenance::reg {

// For each of `names`, its value, or nullptr for an optional field left out.
// The first `required` fields must be present; `shape` names the record in
// messages ("struct Claim").
quiba::Result<std::vector<const quiba::json_reader::Value*>> record_members(const quiba::json_reader::Value& doc,
                                                                            std::span<const std::string_view> names,
                                                                            std::size_t required,
                                                                            std::string_view shape);

// A field that must be a JSON text.
quiba::Result<std::string> text_field(const quiba::json_reader::Value& v);

}  // namespace provenance::reg
