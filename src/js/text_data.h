#pragma once
// Text, JSON and CSV data for scripts: where a script's text comes from, the
// strict JSON reader with its compact re-serialisation, and the CSV reader.
// Plain functions that answer a value or an error text; the natives in
// text_natives.cpp only wrap them into result JSON.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace js::text_data {

// A value, or an error text.
template <class T>
using Result = std::variant<T, std::string>;

// The text of a declared text input of that name; else the file bytes of a
// declared image input as UTF-8 ("input {} is not valid UTF-8: {}"); else the
// access gate's read of a path or artifact reference (its message unchanged).
// Byte-order marks at the start are removed.
Result<std::string> resolve_text_input(std::string_view key);

// The text without every U+FEFF at its start.
std::string_view strip_utf8_bom(std::string_view text);

// Nesting of arrays and objects at this depth or deeper is refused.
inline constexpr int kJsonDepthLimit = 128;

// One strict JSON value (RFC 8259) with the depth limit; the error names line
// and column.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// Compact JSON: object keys in ascending byte order, integers that fit 64
// bits as integers, other numbers as the shortest decimal text of the double.
std::string to_compact_json(const nlohmann::json& value);

struct CsvOptions {
  bool header = true;
  char delimiter = ',';
  std::optional<char> comment;
  bool trim = false;
  std::size_t skip = 0;
};

// Options from JSON text: empty text gives defaults, a value that is not an
// object gives defaults, a key of the wrong type keeps its default; a text
// that is no JSON is "parseCSV: invalid opts: {}".
Result<CsvOptions> csv_options_from_json(std::string_view opts_json);

// The rows as compact JSON text: objects keyed by the header (sorted keys,
// "_<column>" beyond the header) or arrays of fields. Errors carry the
// prefixes "parseCSV header: " and "parseCSV row: ".
Result<std::string> csv_rows_json(std::string_view text, const CsvOptions& options);

}  // namespace js::text_data
