#pragma once
// Runner mode: a script file from the command line, with add-on bundles and
// tool manifests found by walking up from the script's folder and from the
// working folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runner/cli.h"

namespace quiba::runner {

// Reads the script, loads add-ons unless --no-extensions, then runs it; on
// failure, the error text the caller prints as "error: {}".
Status run(const Opts& opts);

// The nearest "addons/<sub>" folder above the script, else above the working folder.
std::optional<std::filesystem::path> find_addons_dir(const std::filesystem::path& script_path,
                                                     std::string_view sub);

// The sub-folders of an engines folder (links not followed), sorted by name.
std::vector<std::filesystem::path> discover_addons_for_run(const std::filesystem::path& folder);

// The user prelude made of the bundles of these add-on folders.
std::string build_user_prelude(const std::vector<std::filesystem::path>& addon_dirs);

// "\n/* ── addon: {} ── */\n"
std::string addon_banner(std::string_view name);

}  // namespace quiba::runner
