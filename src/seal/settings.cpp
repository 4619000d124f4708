/*
 * Reads and writes the user's seal settings as JSON, and turns command-line words into the same
 * choices. parse_settings takes either an object with enabled, aiTraining and tsaUrl, or an array
 * of up to three values in that order. Both forms go through set_field, so each field keeps one
 * type rule, and any field left out keeps its SealSettings default. settings_text writes the
 * object form with ai_training_word, whose words choice_of_word reads back. load_settings falls
 * back to the defaults, and save_settings creates the folder before it writes.
 */
#include "seal/settings.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "provenance/register/identity.h"

namespace seal {
namespace {

namespace jr = quiba::json_reader;

// These are the JSON words, not the command-line words of parse_ai_training ("not-allowed",
// "none"); an unknown word gives nothing, so the whole record is refused.
std::optional<AiTrainingChoice> choice_of_word(const std::string& w) {
  if (w == "notAllowed") return AiTrainingChoice::NotAllowed;
  if (w == "allowed") return AiTrainingChoice::Allowed;
  if (w == "unspecified") return AiTrainingChoice::Unspecified;
  return std::nullopt;
}

// Each field in turn; false on a value of the wrong kind.
bool set_field(SealSettings& s, std::size_t k, const jr::Value& v) {
  // k is the field's position: 0 is enabled, 1 is aiTraining, and any other index is tsaUrl;
  // callers pass only 0 to 2.
  switch (k) {
    case 0:
      if (v.kind != jr::Value::Kind::Bool) return false;
      s.enabled = v.boolean;
      return true;
    case 1: {
      if (!v.is_string()) return false;
      const auto c = choice_of_word(v.text);
      if (!c) return false;
      s.ai_training = *c;
      return true;
    }
    default:
      if (!v.is_string()) return false;
      s.tsa_url = v.text;
      return true;
  }
}

}  // namespace


// NotAllowed, and any value outside the three named ones, falls through to "notAllowed".
std::string_view ai_training_word(AiTrainingChoice c) {
  switch (c) {
    case AiTrainingChoice::Allowed: return "allowed";
    case AiTrainingChoice::Unspecified: return "unspecified";
    case AiTrainingChoice::NotAllowed: break;
  }
  return "notAllowed";
}

std::optional<SealSettings> parse_settings(std::string_view text) {
  // The user's own file, perhaps saved by an editor that marks its encoding.
  auto doc = jr::parse(quiba::without_byte_order_mark(text));
  if (!doc.ok()) return std::nullopt;
  SealSettings s;
  if (doc->kind == jr::Value::Kind::Array) {
    // A fourth item has no field to go into; a short array such as [false] sets only enabled and
    // keeps the default choice and URL.
    if (doc->items.size() > 3) return std::nullopt;
    for (std::size_t k = 0; k < doc->items.size(); ++k) {
      if (!set_field(s, k, doc->items[k])) return std::nullopt;
    }
    return s;
  }
  if (doc->kind != jr::Value::Kind::Object) return std::nullopt;
  auto found = jr::record_fields(*doc, {"enabled", "aiTraining", "tsaUrl"});
  if (!found.ok()) return std::nullopt;
  // Each entry of found lines up with set_field's index, and an empty entry leaves that field at
  // its default.
  for (std::size_t k = 0; k < 3; ++k) {
    if ((*found)[k] && !set_field(s, k, *(*found)[k])) return std::nullopt;
  }
  return s;
}

std::string settings_text(const SealSettings& s) {
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["aiTraining"] = ai_training_word(s.ai_training);
  j["tsaUrl"] = s.tsa_url;
  return j.dump(2);
}

SealSettings load_settings(const std::filesystem::path& folder) {
  const quiba::FileRead r = quiba::read_whole_file(folder / kSettingsFile);
  // A failed read and a rejected record both give fresh defaults, never a partly filled record.
  if (!r.ok()) return SealSettings{};
  return parse_settings(r.bytes).value_or(SealSettings{});
}

quiba::Status save_settings(const SealSettings& s, const std::filesystem::path& folder) {
  // The provenance folder holds the key too: made owner-only when missing.
  if (const int err = provenance::reg::create_private_dir(folder); err != 0)
    return quiba::fail(folder.string() + ": " + quiba::error_text(err));
  // A pipe (or a device) in the file's place would be written in place, and a
  // pipe that nobody reads would hold the program for good.
  const std::filesystem::path path = folder / kSettingsFile;
  struct stat st_now {};
  // A missing file fails stat and passes on to be created; a directory is not refused here.
  if (::stat(path.c_str(), &st_now) == 0 && !S_ISREG(st_now.st_mode) && !S_ISDIR(st_now.st_mode))
    return quiba::fail(std::string(kSettingsFile) + ": " + quiba::kNotRegularFile);
  const quiba::Status st = quiba::write_whole_file(path, settings_text(s));
  if (!st.ok()) return quiba::fail(std::string(kSettingsFile) + ": " + st.error());
  return {};
}

quiba::Result<AiTrainingChoice> parse_ai_training(std::string_view word) {
  if (word == "not-allowed") return AiTrainingChoice::NotAllowed;
  if (word == "allowed") return AiTrainingChoice::Allowed;
  if (word == "none") return AiTrainingChoice::Unspecified;
  return quiba::fail("--ai-training not-allowed|allowed|none");
}

quiba::Result<std::string> parse_tsa(std::string_view value) {
  // The empty URL means no time stamp: sign_once skips the authority when tsa is empty.
  if (value == "off") return std::string();
  if (value == "public") return std::string(public_tsa_url());
  if (value.starts_with("http://") || value.starts_with("https://")) return std::string(value);
  return quiba::fail("--tsa off|public|URL");
}

}  // namespace seal
