#pragma once
// Writing a C2PA seal into a photo with the user's key.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "provenance/register/identity.h"
#include "seal/settings.h"
#include "seal/state.h"

namespace seal {

struct OriginalFile {
  std::string bytes;
  std::string name;
};

struct SignOptions {
  std::string title;
  std::optional<std::string> mark_id;  // passed unchanged
  std::optional<std::string> source;   // "capture", "ai" or "digital"
  std::optional<OriginalFile> original;
  SealSettings settings;
  std::optional<std::string> version;
};

// The IPTC digital-source-type URI of a --source word (absent counts as
// "capture").
quiba::Result<std::string> source_type_uri(const std::optional<std::string>& word);

// The photo's bytes with a seal, or the reason it cannot be sealed.
quiba::Result<std::string> sign_photo(std::string_view photo, const std::filesystem::path& folder,
                                      const SignOptions& options);

// Seals a small built-in photo with the state's installed certificate and
// checks that the seal verifies as trusted against `anchors`.
quiba::Status probe_seal(const provenance::reg::IdentityFile& key, const SealState& state,
                         const std::vector<std::string>& anchors);

}  // namespace seal
