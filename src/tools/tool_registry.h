#pragma once
// The process-wide table of installed external tools, filled at start-up from
// an add-on tools folder or from the manifest texts of a compiled binary.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quiba::tools {

// One manifest as far as the table needs it: its name and its JSON text.
struct Manifest {
  std::string name;
  std::string json;
};

// A manifest text read into a Manifest, or the error text.
Result<Manifest> parse_manifest(std::string_view text);

struct ToolEntry {
  Manifest manifest;
  std::optional<std::filesystem::path> tool_dir;  // absent for payload manifests
};

struct DirInstall {
  std::size_t count = 0;
  std::vector<std::string> warnings;  // "{manifest path}: {error}"
};

// Installs every <entry>/manifest.json of the folder; never fails as a whole.
DirInstall install_from_dir(const std::filesystem::path& folder);
// Installs one manifest file, or refuses it with the message.
Status install_from_path(const std::filesystem::path& manifest_path);
// Installs a whole set or nothing; the number of distinct names, or
// "manifest #{index}: {error}".
Result<std::size_t> install_from_json(const std::vector<std::string>& texts);

std::optional<ToolEntry> lookup(std::string_view name);
std::vector<std::string> installed_names();  // ascending byte order

}  // namespace quiba::tools
