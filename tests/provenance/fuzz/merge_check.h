#pragma once
// The property the restore-merge fuzzer checks, shared with the corpus test.
// The input is up to four texts separated by NUL bytes: the device's
// register, the backup's register, the device's registry.json and the
// backup's. Merging registers keeps the device's lines in order and adds
// only whole register entries with signatures not seen before, as many as it
// says; merging the sent maps keeps the device's file apart from the entries
// it adds; and merging either result with the same backup again changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_driver/nul_parts.h"
#include "provenance/backup/backup.h"
#include "provenance/register/fields.h"
#include "provenance/register/record.h"

namespace merge_fuzz {

using fuzz_input::parts;

inline int check_register(std::string_view device, std::string_view backup) {
  namespace preg = ::provenance::reg;
  const auto [merged, added] = provenance::backup::merge_register(device, backup);
  const auto before = preg::content_lines(device);
  const auto after = preg::content_lines(merged);
  if (after.size() != before.size() + added) return 1;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (after[i] != before[i]) return 2;
  std::set<std::string> sigs;
  for (std::size_t i = before.size(); i < after.size(); ++i) {
    auto r = preg::parse_record(after[i]);
    if (!r.ok()) return 3;
    if (!sigs.insert(r->sig).second) return 4;
  }
  // Every line ends with a line feed, so appending later is safe.
  if (!merged.empty() && merged.back() != '\n') return 5;
  const auto [again, added_again] = provenance::backup::merge_register(merged, backup);
  if (added_again != 0 || again != merged) return 6;
  return 0;
}

inline int check_sent(std::string_view device, std::string_view backup) {
  const auto merged = provenance::backup::merge_sent(device, backup);
  if (!merged) return 0;
  // Not const: looking up a missing key then gives null instead of failing.
  nlohmann::json dev = nlohmann::json::parse(device, nullptr, false);
  nlohmann::json bak = nlohmann::json::parse(backup, nullptr, false);
  nlohmann::json out = nlohmann::json::parse(*merged, nullptr, false);
  if (!dev.is_object() || !bak.is_object() || !out.is_object()) return 11;
  if (!out.contains("sent") || !out["sent"].is_object()) return 12;
  for (const auto& [k, v] : dev.items())
    if (k != "sent" && out[k] != v) return 16;
  for (const auto& [k, v] : bak["sent"].items())
    if (v == true && out["sent"][k] != true) return 13;
  if (dev.contains("sent"))
    for (const auto& [k, v] : dev["sent"].items())
      if (v != out["sent"][k] && out["sent"][k] != true) return 14;
  if (provenance::backup::merge_sent(*merged, backup)) return 15;
  return 0;
}

inline int check_merge(const std::uint8_t* data, std::size_t size) {
  const auto p = parts(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  if (int r = check_register(p[0], p[1]); r != 0) return r;
  return check_sent(p[2], p[3]);
}

}  // namespace merge_fuzz
