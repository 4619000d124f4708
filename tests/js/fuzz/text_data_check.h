#pragma once
// The properties the CSV and JSON reader fuzzers check, shared with the corpus
// test. JSON: a value that parses re-serialises compactly to text that parses
// to an equal value. CSV: the first line (up to a line feed) is the options
// JSON, the rest the table; rows that read come out as a JSON array.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "js/text_data.h"

namespace text_data_fuzz {

inline int check_json_bytes(const std::uint8_t* data, std::size_t size) {
  namespace td = js::text_data;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = td::parse_json_strict(td::strip_utf8_bom(text));
  if (r.index() != 0) return 0;
  const std::string compact = td::to_compact_json(std::get<0>(r));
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
  const nlohmann::json j = nlohmann::json::parse(std::get<0>(rows), nullptr, false);
  if (!j.is_array()) return 1;
  return 0;
}

}  // namespace text_data_fuzz
