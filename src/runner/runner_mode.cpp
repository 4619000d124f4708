/*
 * Prepares a run from the script path: reads the script as UTF-8, builds a user prelude from
 * engine addon bundles, installs tool manifests, then hands everything to run_with_script. Addon
 * folders are looked for by walking upward from the script's real folder, then from the working
 * folder. Each candidate folder and bundle must pass addon_skip_warning; a failing one is skipped,
 * and its text is collected once into a shared list that is printed before tools load. With
 * no_extensions set, no addons are looked for and the prelude stays empty.
 */
#include "runner/runner_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/owned_path.h"
#include "base/regular_file.h"
#include "base/utf8.h"
#include "runner/driver.h"
#include "runner/fill.h"
#include "tools/registry.h"
#include "tools/tool_registry.h"

namespace fs = std::filesystem;

namespace quiba::runner {
namespace {

constexpr std::string_view kCannotReadScript = "cannot read script `{}`: {}";
constexpr std::string_view kBanner = "\n/* \u2500\u2500 addon: {} \u2500\u2500 */\n";
constexpr std::string_view kToolsLoaded = "tools:  {} manifest(s) loaded from {}\n";
constexpr std::string_view kAddonsWarning = "addons: warning: {}\n";
constexpr std::string_view kSkipped = "skipped {}: {}";

// The whole file as UTF-8 text without a byte-order mark at its start, or
// the reason it could not be read.
Result<std::string> read_text(const fs::path& p) {
  // A failed check leaves is_directory false, and opening is then tried.
  std::error_code dec;
  // Opening succeeds on a folder, reading does not.
  if (fs::is_directory(p, dec)) return fail(std::strerror(EISDIR));
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  // Only a stream fault fails here; errno gives its reason.
  if (in.bad()) return fail(std::strerror(errno));
  std::string text = buf.str();
  // UTF-8 is checked before the mark is stripped.
  if (auto e = check_utf8(text); !e.ok()) return fail("stream did not contain valid UTF-8: " + e.error());
  // An editor's byte-order mark would hide the first line's directive.
  text.erase(0, text.size() - without_byte_order_mark(text).size());
  return text;
}

// A null list discards warnings; an identical text already present is not added twice.
void warn(std::vector<std::string>* warnings, std::string text) {
  if (warnings == nullptr) return;
  for (const std::string& w : *warnings)
    if (w == text) return;
  warnings->push_back(std::move(text));
}

// Tries dir/addons/sub at each ancestor in turn and stops at the top, where parent_path is empty
// or equals dir. A refused candidate does not end the walk; the search goes on upward.
std::optional<fs::path> search_up(fs::path dir, std::string_view sub, std::vector<std::string>* warnings) {
  while (true) {
    std::error_code ec;
    const fs::path candidate = dir / "addons" / std::string(sub);
    if (fs::is_directory(candidate, ec)) {
      // Anyone who may write the shared parent could have put it there.
      std::optional<std::string> why = addon_skip_warning(dir / "addons");
      if (!why) why = addon_skip_warning(candidate);
      if (!why) return candidate;
      warn(warnings, std::move(*why));
    }
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = parent;
  }
}

}  // namespace

std::string addon_banner(std::string_view name) { return fill(kBanner, {name}); }

std::optional<fs::path> find_addons_dir(const fs::path& script_path, std::string_view sub,
                                        std::vector<std::string>* warnings) {
  std::vector<fs::path> starts;
  std::error_code ec;
  // Canonical resolves links; if the script cannot be resolved, only the working folder is
  // searched.
  const fs::path canon = fs::canonical(script_path, ec);
  if (!ec && canon.has_parent_path()) starts.push_back(canon.parent_path());
  const fs::path cwd = fs::current_path(ec);
  // The working folder is added unless it equals the script's folder.
  if (!ec && (starts.empty() || starts.front() != cwd)) starts.push_back(cwd);
  for (const fs::path& start : starts)
    if (auto found = search_up(start, sub, warnings)) return found;
  return std::nullopt;
}

std::vector<fs::path> discover_addons_for_run(const fs::path& folder) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // An unreadable folder yields no addons.
  if (ec) return dirs;
  for (; it != end; it.increment(ec)) {
    // An iteration error ends the listing, keeping what was found.
    if (ec) break;
    std::error_code tec;
    const fs::file_status st = it->symlink_status(tec);  // the entry's own type
    if (tec) continue;
    // The entry's own status is used, so a link to a folder is not taken as an addon.
    if (fs::is_directory(st)) dirs.push_back(it->path());
  }
  // Sorted by file-name bytes, so the prelude order is fixed: "B" comes before "a".
  std::sort(dirs.begin(), dirs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return dirs;
}

std::string build_user_prelude(const std::vector<fs::path>& addon_dirs, std::vector<std::string>* warnings) {
  std::string prelude;
  for (const fs::path& dir : addon_dirs) {
    const fs::path bundle_path = dir / ".cache" / "bundle.js";
    std::error_code ec;
    // Only folders with .cache/bundle.js contribute; others are skipped without a warning.
    if (!fs::exists(bundle_path, ec)) continue;
    std::optional<std::string> why = addon_skip_warning(dir);
    if (!why) why = addon_skip_warning(dir / ".cache");
    if (!why) why = addon_skip_warning(bundle_path);
    if (why) {
      warn(warnings, std::move(*why));
      continue;
    }
    // Bounded like a declared input, and never a pipe or a device.
    Result<std::string> bundle = read_regular_file(bundle_path, kMaxInputBytes);
    if (!bundle.ok()) {
      // Only a non-regular or oversized bundle is reported; other read failures and invalid UTF-8
      // are skipped silently.
      if (bundle.error() == kNotRegularFile || bundle.error() == input_too_large(kMaxInputBytes))
        warn(warnings, fill(kSkipped, {bundle_path.string(), bundle.error()}));
      continue;
    }
    if (!is_valid_utf8(*bundle)) continue;
    const std::string name = dir.filename().string();
    // The banner names the folder, or "?" when its name is not valid UTF-8.
    prelude += addon_banner(is_valid_utf8(name) ? std::string_view(name) : std::string_view("?"));
    prelude += without_byte_order_mark(*bundle);
    // The newline keeps the next banner on its own line.
    prelude += '\n';
  }
  return prelude;
}

Status run(const Opts& opts) {
  // Without a script path the read fails and the error names the empty path.
  const std::string path = opts.script_path.value_or("");
  const Result<std::string> script = read_text(path);
  if (!script.ok()) return fail(fill(kCannotReadScript, {path, script.error()}));
  std::string user_prelude;
  if (!opts.flags.no_extensions) {
    std::vector<std::string> skipped;
    // Engines and tools share the skipped list, so all addon warnings print together before tools
    // install.
    if (auto engines = find_addons_dir(path, "engines", &skipped))
      user_prelude = build_user_prelude(discover_addons_for_run(*engines), &skipped);
    const auto tools_dir = find_addons_dir(path, "tools", &skipped);
    for (const std::string& w : skipped) std::cerr << fill(kAddonsWarning, {w});
    std::cerr << std::flush;
    if (tools_dir) {
      const auto result = tools::install_from_dir(*tools_dir);
      // The count line respects the silent flag; tool warnings are always printed.
      if (result.count > 0 && !opts.flags.silent)
        std::cerr << fill(kToolsLoaded, {std::to_string(result.count), tools_dir->string()});
      for (const std::string& w : result.warnings) std::cerr << fill(tools::kToolsWarningLine, {w});
      std::cerr << std::flush;
    }
  }
  return run_with_script(opts, *script, user_prelude);
}

}  // namespace quiba::runner
