#include "tools/tool_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>

#include "base/utf8.h"

namespace quiba::tools {
namespace {

constexpr std::string_view kParseError = "parse manifest JSON: ";
constexpr std::string_view kInvalidManifest = "invalid manifest: ";

std::shared_mutex& table_lock() {
  static std::shared_mutex m;
  return m;
}
std::map<std::string, ToolEntry>& table() {
  static std::map<std::string, ToolEntry> t;
  return t;
}

bool valid_tool_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(kParseError) + e.what());
  }
  if (!doc.is_object()) return fail(std::string(kParseError) + "expected a JSON object");
  const auto it = doc.find("name");
  if (it == doc.end()) return fail(std::string(kParseError) + "missing field `name`");
  if (!it->is_string()) return fail(std::string(kParseError) + "`name` must be a string");
  std::string name = it->get<std::string>();
  if (!valid_tool_name(name))
    return fail(std::string(kInvalidManifest) + "name must use only a-z, 0-9, '_' and '-'");
  return Manifest{std::move(name), std::string(text)};
}

Status install_from_path(const std::filesystem::path& manifest_path) {
  std::ifstream in(manifest_path, std::ios::binary);
  std::ostringstream buf;
  if (in) buf << in.rdbuf();
  if (!in || in.bad()) return fail("read " + manifest_path.string() + ": " + std::strerror(errno));
  const std::string text = buf.str();
  if (auto err = check_utf8(text); !err.ok()) return fail("read " + manifest_path.string() + ": " + err.error());
  Manifest m = QUIBA_TRY(parse_manifest(text));
  std::unique_lock lk(table_lock());
  std::string name = m.name;
  table()[name] = ToolEntry{std::move(m), manifest_path.parent_path()};
  return {};
}

DirInstall install_from_dir(const std::filesystem::path& folder) {
  DirInstall result;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return result;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path manifest = it->path() / "manifest.json";
    std::error_code fec;
    if (!std::filesystem::is_regular_file(manifest, fec)) continue;  // follows links
    if (const Status st = install_from_path(manifest); !st.ok())
      result.warnings.push_back(manifest.string() + ": " + st.error());
    else
      ++result.count;
  }
  return result;
}

Result<std::size_t> install_from_json(const std::vector<std::string>& texts) {
  std::vector<Manifest> set;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Result<Manifest> parsed = parse_manifest(texts[i]);
    if (!parsed.ok()) return fail("manifest #" + std::to_string(i) + ": " + parsed.error());
    set.push_back(std::move(parsed).value());
  }
  std::set<std::string> names;
  std::unique_lock lk(table_lock());
  for (Manifest& m : set) {
    names.insert(m.name);
    std::string name = m.name;
    table()[name] = ToolEntry{std::move(m), std::nullopt};
  }
  return names.size();
}

std::optional<ToolEntry> lookup(std::string_view name) {
  std::shared_lock lk(table_lock());
  const auto it = table().find(std::string(name));
  if (it == table().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> installed_names() {
  std::shared_lock lk(table_lock());
  std::vector<std::string> names;
  for (const auto& [k, v] : table()) names.push_back(k);
  return names;
}

}  // namespace quiba::tools
