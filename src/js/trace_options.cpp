/*
 * Reads vectorize settings from an options text by searching for "key": substrings instead of
 * parsing JSON. Numbers are read with from_chars from the text up to the next comma or brace; text
 * values are read up to the next double quote. Each key that is found and readable overrides its
 * default in VectorizeConfig. Nesting and escapes are not understood, and the first match anywhere
 * in the text is used.
 */
#include "js/trace_options.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "base/saturate.h"

namespace js::natives {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the value of "key": starts (after white space), or npos.
size_t value_start(std::string_view text, std::string_view key) {
  // No space is allowed between the key and its colon: {"colorCount" :8} is not found and keeps
  // the default.
  const std::string needle = "\"" + std::string(key) + "\":";
  size_t at = text.find(needle);
  if (at == std::string_view::npos) return at;
  at += needle.size();
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The number of a key: the text up to the next "," or "}", trimmed.
std::optional<double> number(std::string_view text, std::string_view key) {
  const size_t start = value_start(text, key);
  if (start == std::string_view::npos) return std::nullopt;
  // Example: {"gradientStep": 2.5 } gives "2.5 ", which is trimmed to "2.5" and read as 2.5.
  size_t end = text.find_first_of(",}", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view v = text.substr(start, end - start);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  double out = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole trimmed text must be consumed: "8px", "true" or an empty value gives nullopt, so the
  // default stays.
  if (ec != std::errc() || ptr != v.data() + v.size() || v.empty()) return std::nullopt;
  return out;
}

// The text of a key: a double-quoted value, read up to the next quote.
std::optional<std::string> text_value(std::string_view text, std::string_view key) {
  const size_t start = value_start(text, key);
  if (start == std::string_view::npos || start >= text.size() || text[start] != '"') return std::nullopt;
  // An escaped quote ends the value early: "a\"b" reads as a\.
  const size_t end = text.find('"', start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start + 1, end - start - 1));
}

}  // namespace

::ops::vectorize::VectorizeConfig trace_options(std::string_view options) {
  ::ops::vectorize::VectorizeConfig c;
  // Only the exact texts "" and "{}" skip the search; "{ }" is still searched, finds nothing and
  // gives the same defaults.
  if (options.empty() || options == "{}") return c;
  using quiba::sat_cast;
  if (auto v = number(options, "colorPrecision")) c.color_precision = sat_cast<int32_t>(*v);
  if (auto v = number(options, "filterSpeckle")) c.filter_speckle = sat_cast<uint64_t>(*v);
  if (auto v = number(options, "gradientStep")) c.gradient_step = *v;
  if (auto v = number(options, "cornerThreshold")) c.corner_threshold = sat_cast<int32_t>(*v);
  if (auto v = number(options, "lengthThreshold")) c.length_threshold = *v;
  if (auto v = number(options, "maxIterations")) c.max_iterations = sat_cast<uint64_t>(*v);
  if (auto v = number(options, "spliceThreshold")) c.splice_threshold = sat_cast<int32_t>(*v);
  if (auto v = number(options, "pathPrecision")) c.path_precision = sat_cast<uint32_t>(*v);
  if (auto v = number(options, "colorCount")) c.color_count = sat_cast<uint64_t>(*v);
  if (auto v = text_value(options, "pathSimplify")) c.path_simplify = *v;
  if (auto v = text_value(options, "hierarchical")) c.hierarchical = *v;
  if (auto v = text_value(options, "colorMode")) c.color_mode = *v;
  return c;
}

}  // namespace js::natives
