#pragma once
// The payload a compiled binary carries at the end of its own executable:
// the script, add-on bundles with their manifests, and tool manifests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiba::runner::blob {

struct EmbeddedAddon {
  std::string manifest;  // the add-on's manifest JSON
  std::string bundle;    // its script bundle
};

struct EmbeddedBlob {
  std::string script;
  std::vector<EmbeddedAddon> addons;
  std::vector<std::string> manifests;  // tool manifest JSON texts
};

// The payload of the running executable, or nothing (never reports).
std::optional<EmbeddedBlob> read_self_blob();
// Parses a payload without its trailer; a byte-order mark at the start of
// the script is left out.
std::optional<EmbeddedBlob> parse_blob(std::string_view bytes);
// The payload at the end of the named file (trailer included), or nothing.
std::optional<EmbeddedBlob> read_blob_from_file(const std::string& path);

// The string member "name" of a JSON object, else nothing.
std::optional<std::string> extract_addon_name(std::string_view manifest);
// The add-on prelude: per add-on a banner, the bundle (without a byte-order
// mark at its start) and a line feed.
std::string concat_addon_bundles(const std::vector<EmbeddedAddon>& addons);

}  // namespace quiba::runner::blob
