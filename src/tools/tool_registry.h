#pragma once
// The process-wide table of installed external tools, filled at start-up from
// an add-on tools folder or from the manifest texts of a compiled binary, and
// read at every tool call.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/manifest.h"

namespace quiba::tools {

struct ToolEntry {
  Manifest manifest;
  std::optional<std::filesystem::path> tool_dir;  // absent for payload manifests
};

struct DirInstall {
  std::size_t count = 0;
  std::vector<std::string> warnings;  // "{manifest path}: {error}"
};

// Installs every <entry>/manifest.json of the folder; never fails as a whole.
// An entry without one is passed over; a manifest (or tool folder) that
// fails the add-on owner rule, or that is no regular file, is skipped with
// the rule's one-line warning ("skipped {path}: {reason}; ...").
DirInstall install_from_dir(const std::filesystem::path& folder);
// Installs one manifest file, or refuses it with the message.
Status install_from_path(const std::filesystem::path& manifest_path);
// Installs a whole set or nothing; the number of distinct names, or
// "manifest #{index}: {error}".
Result<std::size_t> install_from_json(const std::vector<std::string>& texts);

std::optional<ToolEntry> lookup(std::string_view name);
std::vector<std::string> installed_names();  // ascending byte order

// Why a tool a script asked for cannot be had: what is installed instead,
// with a hint at a similar name.
std::string not_installed_message(std::string_view name);

}  // namespace quiba::tools
