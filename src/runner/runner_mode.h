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

// Reads the script (a byte-order mark at its start skipped), loads add-ons
// unless --no-extensions, then runs it; on failure, the error text the caller
// prints as "error: {}".
Status run(const Opts& opts);

// The nearest "addons/<sub>" folder above the script, else above the working
// folder. A folder whose "addons" or "addons/<sub>" is not safely this user's
// own (base/owned_path.h) is passed over as if absent, with one line in
// `warnings` naming it.
std::optional<std::filesystem::path> find_addons_dir(const std::filesystem::path& script_path,
                                                     std::string_view sub,
                                                     std::vector<std::string>* warnings = nullptr);

// The sub-folders of an engines folder (links not followed), sorted by name.
std::vector<std::filesystem::path> discover_addons_for_run(const std::filesystem::path& folder);

// The user prelude made of the bundles of these add-on folders. A missing or
// unreadable bundle is skipped silently; an add-on that is not safely this
// user's own, and a bundle that is no regular file or is larger than the
// input limit, are skipped with one line in `warnings`. A byte-order mark at
// a bundle's start is left out.
std::string build_user_prelude(const std::vector<std::filesystem::path>& addon_dirs,
                               std::vector<std::string>* warnings = nullptr);

// "\n/* ── addon: {} ── */\n"
std::string addon_banner(std::string_view name);

}  // namespace quiba::runner
