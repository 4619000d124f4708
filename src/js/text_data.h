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

// The largest result a data reader hands to a script: the text of
// readText, the compact JSON of parseJSON, the rows of parseCSV, each as the
// JSON result text the script unpacks. The script engine holds the result,
// its unpacked text and the script's values in one address space of 4 GiB,
// so a larger one could not be unpacked at all.
inline constexpr std::size_t kMaxResultBytes = std::size_t(256) << 20;
// Why a larger result is refused: "{what} would exceed the limit of {limit}
// bytes for script data".
std::string result_too_large(std::string_view what, std::size_t limit = kMaxResultBytes);

// parse_json_strict and to_compact_json in one pass, without building the
// value: memory stays within the text, the compact text and the keys of the
// objects being read. A compact text longer than `limit` bytes is refused
// with result_too_large("the compact JSON"); the reading stops once the text
// being written passes twice the limit (repeated keys of open objects are
// dropped only at their object's end).
Result<std::string> compact_json(std::string_view text, std::size_t limit = kMaxResultBytes);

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
// prefixes "parseCSV header: " and "parseCSV row: "; rows longer than
// `limit` bytes in all stop the reading with
// result_too_large("parseCSV: the rows").
Result<std::string> csv_rows_json(std::string_view text, const CsvOptions& options,
                                  std::size_t limit = kMaxResultBytes);

}  // namespace js::text_data
