#pragma once
// The property the tool manifest fuzzer checks, shared with the corpus test.
// The input is one or more manifest texts separated by NUL bytes. Every text
// that reads gives a manifest that passes the rules on its own (a name of
// [a-z0-9_-], slot keys of [A-Z0-9_], a relative command without ".."), and
// the texts read as one set exactly when each reads alone: the set fails with
// the first failing text's index and message, or holds the last manifest of
// every name.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/manifest.h"

namespace manifest_fuzz {

inline bool key_ok(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

inline int check_manifests(const std::uint8_t* data, std::size_t size) {
  namespace tools = quiba::tools;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  for (std::size_t start = 0;;) {
    const std::size_t end = all.find('\0', start);
    texts.emplace_back(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::map<std::string, tools::Manifest> last;
  std::string first_error;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto m = tools::parse_manifest(texts[i]);
    if (!m.ok()) {
      if (m.error().rfind("parse manifest JSON: ", 0) != 0 && m.error().rfind("invalid manifest: ", 0) != 0) return 1;
      if (first_error.empty()) first_error = "manifest #" + std::to_string(i) + ": " + m.error();
      continue;
    }
    if (!tools::Manifest::validate(*m).ok()) return 2;
    if (m->name.empty() || m->inputs.empty() || m->outputs.empty() || m->time_limit_sec() == 0) return 3;
    for (const auto* list : {&m->inputs, &m->outputs})
      for (const tools::IOSlot& s : *list)
        if (!key_ok(s.key)) return 4;
    if (!tools::is_absolute_command(m->command) && m->command.find("..") != std::string::npos) return 5;
    last.insert_or_assign(m->name, *m);
  }
  auto set = tools::parse_manifest_set(texts);
  if (!first_error.empty()) return set.ok() || set.error() != first_error ? 6 : 0;
  if (!set.ok() || set->size() != last.size()) return 7;
  for (const auto& [name, m] : *set) {
    const auto found = last.find(name);
    if (found == last.end() || m.name != name || m.command != found->second.command ||
        m.args != found->second.args || m.version != found->second.version)
      return 8;
  }
  return 0;
}

}  // namespace manifest_fuzz
