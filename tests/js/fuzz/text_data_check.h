#pragma once
// The properties the CSV and JSON reader fuzzers check, shared with the corpus
// test. JSON: a value that parses re-serialises compactly to text that parses
// to an equal value. CSV: the first line (up to a line feed) is the options
// JSON, the rest the table; rows that read come out as a JSON array, and a
// limit on their length refuses them rather than cutting them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "js/text_data.h"

namespace text_data_fuzz {

// Also: the one-pass compact writer gives exactly the text (or the message)
// of the reader and the value writer, and a limit below its length refuses
// the text instead of cutting it.
inline int check_json_bytes(const std::uint8_t* data, std::size_t size) {
  namespace td = js::text_data;
  const std::string_view text = td::strip_utf8_bom(std::string_view(reinterpret_cast<const char*>(data), size));
  auto r = td::parse_json_strict(text);
  auto direct = td::compact_json(text);
  if (r.index() != 0) {
    if (direct.index() != 1) return 3;
    return std::get<1>(direct) == std::get<1>(r) ? 0 : 4;
  }
  const std::string compact = td::to_compact_json(std::get<0>(r));
  if (direct.index() != 0 || std::get<0>(direct) != compact) return 5;
  if (!compact.empty()) {
    auto cut = td::compact_json(text, compact.size() - 1);
    if (cut.index() != 1 || std::get<1>(cut) != td::result_too_large("the compact JSON", compact.size() - 1)) return 6;
    // At its own length it comes whole, unless repeated keys made the text
    // being written pass twice that on the way.
    auto exact = td::compact_json(text, compact.size());
    if (exact.index() == 0 ? std::get<0>(exact) != compact
                           : std::get<1>(exact) != td::result_too_large("the compact JSON", compact.size()))
      return 7;
  }
  auto again = td::parse_json_strict(compact);
  if (again.index() != 0) return 1;
  // Equal as values: a negative zero is written "-0" and reads back as the
  // integer 0, which compares equal.
  if (std::get<0>(again) != std::get<0>(r)) return 2;
  return 0;
}

inline int check_csv_bytes(const std::uint8_t* data, std::size_t size) {
  namespace td = js::text_data;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  const std::string_view opts = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
  if (nl != std::string_view::npos) text.remove_prefix(nl + 1);
  auto o = td::csv_options_from_json(opts);
  if (o.index() != 0) return 0;
  auto rows = td::csv_rows_json(text, std::get<0>(o));
  if (rows.index() != 0) return 0;
  const std::string& all = std::get<0>(rows);
  const nlohmann::json j = nlohmann::json::parse(all, nullptr, false);
  if (!j.is_array()) return 1;
  // A limit below the rows' length refuses them; one at it gives them whole,
  // unless a single record's fields (before repeated names and trimmed blanks
  // are dropped) would pass it.
  const std::string too_large = td::result_too_large("parseCSV: the rows", all.size() - 1);
  auto cut = td::csv_rows_json(text, std::get<0>(o), all.size() - 1);
  if (cut.index() != 1 || std::get<1>(cut) != too_large) return 2;
  auto exact = td::csv_rows_json(text, std::get<0>(o), all.size());
  if (exact.index() == 0 ? std::get<0>(exact) != all
                         : std::get<1>(exact) != td::result_too_large("parseCSV: the rows", all.size()))
    return 3;
  return 0;
}

}  // namespace text_data_fuzz
