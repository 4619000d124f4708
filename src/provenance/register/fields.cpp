/*
 * Reads the fields of a JSON record given either as a positional array or as an object, with
 * messages in the JSON reader's wording, and provides helpers for text fields, u32 fields and the
 * content lines of a register text. read_record only matches fields to indexes and checks
 * presence. Each value goes to the caller's `take` callback, which converts it and stores it in
 * the record, and the first failure it returns ends the read.
 */
#include "provenance/register/fields.h"

#include <charconv>

#include "base/utf8.h"
#include <vector>

namespace provenance::reg {

namespace jr = quiba::json_reader;

quiba::Status read_record(const jr::Value& doc, std::span<const std::string_view> names, std::size_t required,
                          std::string_view shape,
                          const std::function<quiba::Status(std::size_t, const jr::Value&)>& take) {
  if (doc.kind == jr::Value::Kind::Array) {
    // Items are handed over before the length checks, so a bad value in a short array is reported
    // first. With 4 names and 3 items, items 0 to 2 are taken, then "invalid length 3, expected …
    // with 4 elements" follows.
    for (std::size_t k = 0; k < names.size() && k < doc.items.size(); ++k) QUIBA_TRY_STATUS(take(k, doc.items[k]));
    if (doc.items.size() < required) {
      return quiba::fail("invalid length " + std::to_string(doc.items.size()) + ", expected " + std::string(shape) +
                         " with " + std::to_string(names.size()) + " elements" + jr::at(doc.end));
    }
    // Surplus items are never taken, and the fault points at the first one past the named fields.
    if (doc.items.size() > names.size())
      return quiba::fail("trailing characters" + jr::at(doc.items[names.size()].end));
    return {};
  }
  if (doc.kind != jr::Value::Kind::Object) return quiba::fail(jr::invalid_type(doc, shape));
  std::vector<bool> seen(names.size(), false);
  for (const jr::Member& m : doc.members) {
    // A key that matches no name falls through this loop and is skipped. A repeat is caught
    // through `seen` before `take` runs a second time.
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (m.key != names[k]) continue;
      if (seen[k]) return quiba::fail("duplicate field `" + m.key + "`" + jr::at(m.key_end));
      seen[k] = true;
      QUIBA_TRY_STATUS(take(k, m.v()));
    }
  }
  // Only the first `required` names must appear, later ones are optional, and the first one
  // missing in declared order is the one reported.
  for (std::size_t k = 0; k < required; ++k) {
    if (!seen[k]) return jr::missing_field(doc, names[k]);
  }
  return {};
}

quiba::Result<std::string> text_field(const jr::Value& v) {
  if (!v.is_string()) return quiba::fail(jr::invalid_type(v, "a string"));
  return v.text;
}

std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // A last line without a line feed is still read, and a text ending in a line feed yields no
  // empty final line.
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Every carriage return at the end goes with the line end: with only one
    // dropped, a line rewritten with a line feed after it would read back
    // shorter, so a restore-merge changed the register each time it ran.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines holding only white space are dropped, and kept lines are returned untrimmed apart from
    // their trailing carriage returns.
    if (!quiba::trim_white(line).empty()) out.push_back(line);
  }
  return out;
}

quiba::Result<uint32_t> u32_field(const jr::Value& v) {
  // This test rejects fractions and exponents. A "-5" passes it, but from_chars for an unsigned
  // type refuses the sign, which gives the integer message instead.
  if (v.kind != jr::Value::Kind::Number || v.text.find_first_of(".eE") != std::string::npos) {
    return quiba::fail(jr::invalid_type(v, "u32"));
  }
  uint32_t out = 0;
  const char* first = v.text.data();
  const char* last = first + v.text.size();
  // "4294967296" gives result_out_of_range, and end != last catches digits followed by anything
  // unparsed.
  const auto [end, ec] = std::from_chars(first, last, out);
  if (ec != std::errc() || end != last) {
    return quiba::fail("invalid value: integer `" + v.text + "`, expected u32" + jr::at(v.end));
  }
  return out;
}

}  // namespace provenance::reg
