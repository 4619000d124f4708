// _readText, _parseJSON, _parseCSV: the script's text data as one JSON
// result text each; failures become {"error":...}, nothing is thrown.
#include "base/json.h"
#include "js/natives.h"
#include "js/text_data.h"

namespace quiba::js {
namespace {

using natives::native;
namespace td = ::js::text_data;

constexpr std::string_view kParseJson = "parse JSON ";
constexpr std::string_view kReserialise = "re-serialise JSON: ";

std::string wrap(std::string_view key, std::string_view payload) {
  std::string out = "{\"";
  out += key;
  out += "\":";
  out.reserve(out.size() + payload.size() + 3);
  append_json_quote(out, payload);
  out += '}';
  return out;
}

std::string error_result(std::string_view message) { return wrap("error", message); }

// The result for a payload, or the refusal when the result would not fit
// the limit of script data (`what` names the payload in the message).
std::string wrap_within_limit(std::string_view key, std::string_view payload, std::string_view what) {
  // Escaping at most doubles a text of quotes and backslashes and makes six
  // bytes of a control character; the result is only built when it can fit.
  if (payload.size() > td::kMaxResultBytes) return error_result(td::result_too_large(what));
  std::string out = wrap(key, payload);
  if (out.size() > td::kMaxResultBytes) return error_result(td::result_too_large(what));
  return out;
}

std::string read_text(const std::string& key) {
  auto r = td::resolve_text_input(key);
  if (r.index() == 1) return error_result(std::get<1>(r));
  return wrap_within_limit("text", std::get<0>(r), "readText " + key + ": the text");
}

std::string parse_json(const std::string& key) {
  auto text = td::resolve_text_input(key);
  if (text.index() == 1) return error_result(std::get<1>(text));
  std::string compact;
  try {
    auto value = td::compact_json(std::get<0>(text));
    if (value.index() == 1) return error_result(std::string(kParseJson) + key + ": " + std::get<1>(value));
    compact = std::move(std::get<0>(value));
  } catch (const std::exception& e) {
    return error_result(std::string(kReserialise) + e.what());
  }
  // The text is no longer needed while the result is built.
  std::string().swap(std::get<0>(text));
  return wrap_within_limit("json", compact, std::string(kParseJson) + key + ": the compact JSON");
}

std::string parse_csv(const std::string& key, const std::string& options_json) {
  auto text = td::resolve_text_input(key);
  if (text.index() == 1) return error_result(std::get<1>(text));
  auto options = td::csv_options_from_json(options_json);
  if (options.index() == 1) return error_result(std::get<1>(options));
  auto rows = td::csv_rows_json(std::get<0>(text), std::get<0>(options));
  if (rows.index() == 1) return error_result(std::get<1>(rows));
  std::string().swap(std::get<0>(text));
  return wrap_within_limit("rows", std::get<0>(rows), "parseCSV: the rows");
}

}  // namespace

QUIBA_NATIVES(text_data) = {
    native<&read_text>("_readText", 17),
    native<&parse_json>("_parseJSON", 18),
    native<&parse_csv>("_parseCSV", 19),
};

}  // namespace quiba::js
