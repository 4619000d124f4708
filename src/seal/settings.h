#pragma once
// The user's standing choices for seals, kept in seal-settings.json in the
// provenance folder. Reading never fails: a missing or damaged file gives the
// defaults.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace seal {

enum class AiTrainingChoice { NotAllowed = 0, Allowed = 1, Unspecified = 2 };

// The built-in public time-stamping authority (a build setting).
std::string_view public_tsa_url();

struct SealSettings {
  bool enabled = true;
  AiTrainingChoice ai_training = AiTrainingChoice::NotAllowed;
  std::string tsa_url = std::string(public_tsa_url());
};

inline constexpr std::string_view kSettingsFile = "seal-settings.json";

// The JSON word of a choice: "notAllowed", "allowed", "unspecified".
std::string_view ai_training_word(AiTrainingChoice c);

// The settings of a file text, or nothing when the text is not a valid record.
// A byte-order mark at its start is skipped.
std::optional<SealSettings> parse_settings(std::string_view text);
// The file text: pretty JSON, two-space indent, no line break at the end.
std::string settings_text(const SealSettings& s);

// The settings of the folder's file; the defaults when it is missing, no
// regular file (a pipe there is never waited on), unreadable or not a valid
// record.
SealSettings load_settings(const std::filesystem::path& folder);
// Writes the file; "seal-settings.json: not a regular file" when a pipe or a
// device is in its place.
quiba::Status save_settings(const SealSettings& s, const std::filesystem::path& folder);

// Command-line words: "not-allowed", "allowed", "none".
quiba::Result<AiTrainingChoice> parse_ai_training(std::string_view word);
// "off" (empty URL), "public", or a URL beginning http:// or https://.
quiba::Result<std::string> parse_tsa(std::string_view value);

}  // namespace seal
