/*
 * Builds the add-on prelude from embedded add-ons, taking each banner's name from the manifest's
 * JSON "name" string and using "?" when the manifest is not an object with a string name.
 */
#include "runner/blob.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "runner/runner_mode.h"

namespace quiba::runner::blob {

std::optional<std::string> extract_addon_name(std::string_view manifest) {
  // With exceptions turned off, bad JSON gives a discarded value rather than throwing, so any
  // manifest text is handled.
  const nlohmann::json doc = nlohmann::json::parse(manifest, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto it = doc.find("name");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string concat_addon_bundles(const std::vector<EmbeddedAddon>& addons) {
  std::string out;
  for (const EmbeddedAddon& a : addons) {
    out += addon_banner(extract_addon_name(a.manifest).value_or("?"));
    out += without_byte_order_mark(a.bundle);
    out += '\n';
  }
  return out;
}

}  // namespace quiba::runner::blob
