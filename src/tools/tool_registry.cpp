/*
 * Keeps the process-wide table of installed tools: a name-ordered map from tool name to manifest
 * plus optional tool folder, guarded by one shared mutex. Installs take the mutex exclusively,
 * while lookups and name listings take it shared. Manifests are read and parsed before the lock is
 * taken, so the lock covers only the table update. A later install under an existing name replaces
 * the earlier entry. install_from_dir feeds each vetted folder entry through install_from_path,
 * and not_installed_message builds on installed_names.
 */
#include "tools/tool_registry.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/file_io.h"
#include "base/fill.h"
#include "base/owned_path.h"
#include "base/regular_file.h"
#include "base/utf8.h"

namespace quiba::tools {
namespace {

constexpr std::string_view kNoneInstalled =
    "not installed \u2014 in fact no tool is. Install one in the Add-ons window, or with "
    "`quiba-ext install-from <catalog-url> {}`.";
constexpr std::string_view kNotInstalled =
    "not installed.{} Installed here: {}. Add one in the Add-ons window, or with "
    "`quiba-ext install-from <catalog-url> {}`.";
constexpr std::string_view kDidYouMean = " Did you mean '{}'?";

// These function-local statics are built on first call, so the mutex and table are ready whenever
// first used, even from another static's initialiser.
std::shared_mutex& table_lock() {
  static std::shared_mutex m;
  return m;
}
std::map<std::string, ToolEntry>& table() {
  static std::map<std::string, ToolEntry> t;
  return t;
}

}  // namespace

Status install_from_path(const std::filesystem::path& manifest_path) {
  // The read is bounded by kMaxInputBytes. A failed read and invalid UTF-8 both come back prefixed
  // with the manifest path.
  const Result<std::string> read = read_regular_file(manifest_path, kMaxInputBytes);
  if (!read.ok()) return fail("read " + manifest_path.string() + ": " + read.error());
  if (Status utf8 = check_utf8(*read); !utf8.ok()) return fail("read " + manifest_path.string() + ": " + utf8.error());
  Manifest m = QUIBA_TRY(parse_manifest(*read));
  std::unique_lock lk(table_lock());
  // The name is copied out before m is moved into the entry, so the key never comes from a
  // moved-from manifest, whatever order the arguments are evaluated in.
  std::string name = m.name;
  // The recorded tool folder is the folder the manifest sits in.
  table().insert_or_assign(std::move(name), ToolEntry{std::move(m), manifest_path.parent_path()});
  return {};
}

DirInstall install_from_dir(const std::filesystem::path& folder) {
  DirInstall result;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A folder that cannot be opened yields zero tools and no warnings.
  if (ec) return result;
  for (; it != end; it.increment(ec)) {
    // An error while stepping ends the walk, but tools installed so far stay installed and
    // counted.
    if (ec) break;
    const std::filesystem::path manifest = it->path() / "manifest.json";
    struct stat st {};
    if (::stat(manifest.c_str(), &st) != 0) continue;  // no manifest (or no folder): no tool
    // The tool runs as this user: its folder and manifest must be this
    // user's own (or root's) and writable by nobody else, and the manifest
    // a regular file (links followed), which no pipe or device in its place
    // is.
    std::optional<std::string> why = addon_skip_warning(it->path());
    // The file check runs only when the folder passed, so one entry gives at most one skip
    // warning.
    if (!why) why = addon_file_skip_warning(manifest);
    if (why) {
      result.warnings.push_back(std::move(*why));
      continue;
    }
    // A manifest that passes the owner checks but fails to read or parse becomes a "path: error"
    // warning instead of stopping the walk.
    if (const Status st = install_from_path(manifest); !st.ok())
      result.warnings.push_back(manifest.string() + ": " + st.error());
    else
      ++result.count;
  }
  return result;
}

Result<std::size_t> install_from_json(const std::vector<std::string>& texts) {
  // The whole set is parsed before the lock is taken. Any error returns here with the table
  // untouched, which is what makes the install all or nothing.
  std::map<std::string, Manifest> set = QUIBA_TRY(parse_manifest_set(texts));
  // The map is keyed by name, so this counts distinct names.
  const std::size_t count = set.size();
  std::unique_lock lk(table_lock());
  for (auto& [name, m] : set) table().insert_or_assign(name, ToolEntry{std::move(m), std::nullopt});
  return count;
}

std::optional<ToolEntry> lookup(std::string_view name) {
  std::shared_lock lk(table_lock());
  const auto it = table().find(std::string(name));
  if (it == table().end()) return std::nullopt;
  // The entry is returned by value, so the caller keeps it after the shared lock is released, and
  // later installs cannot change it.
  return it->second;
}

std::vector<std::string> installed_names() {
  std::shared_lock lk(table_lock());
  std::vector<std::string> names;
  names.reserve(table().size());
  // std::map iterates its keys in ascending order, which gives the listing its byte order.
  for (const auto& [k, v] : table()) names.push_back(k);
  return names;
}

std::string not_installed_message(std::string_view name) {
  // installed_names takes the lock itself and this function holds none, so the list is a snapshot.
  const std::vector<std::string> names = installed_names();
  if (names.empty()) return fill(kNoneInstalled, {name});
  std::string hint;
  for (const std::string& n : names) {
    // The hint is the first name, in ascending order, that contains the request or is contained in
    // it. Example: asking for "blur" with "blur-fast" and "sharpen" installed gives " Did you mean
    // 'blur-fast'?".
    if (n.find(name) != std::string::npos || name.find(n) != std::string_view::npos) {
      hint = fill(kDidYouMean, {n});
      break;
    }
  }
  std::string joined;
  for (const std::string& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return fill(kNotInstalled, {hint, joined, name});
}

}  // namespace quiba::tools
