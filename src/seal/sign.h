#pragma once
// Writing a C2PA seal into a photo with the user's key.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "provenance/register/identity.h"
#include "seal/c2pa/container.h"
#include "seal/settings.h"
#include "seal/state.h"

namespace seal {

// Labels and addresses of the maker that seals carry.
inline constexpr std::string_view kMarkAlgorithm = "dev.tavrelon.mark.v1";
inline constexpr std::string_view kProvenanceLabel = "dev.tavrelon.provenance";
inline constexpr std::string_view kRegisterLookupPrefix = "https://register.tavrelon.dev/lookup?q=";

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
  // The photo's file name. Given without an original, a photo that already
  // carries a seal becomes its own parent ingredient under this name, so
  // that its seal stays in the history; absent, that seal is replaced.
  std::optional<std::string> photo_name;
};

// The IPTC digital-source-type URI of a --source word (absent counts as
// "capture").
quiba::Result<std::string> source_type_uri(const std::optional<std::string>& word);

// The value of a mark id as an unsigned 64-bit hexadecimal number (an
// optional "+", then hexadecimal digits of either case); nothing otherwise.
std::optional<uint64_t> parse_mark_id(std::string_view id);

// The sealed photo: the manifest with author, actions, AI-training choice,
// soft binding, provenance assertion and thumbnail, signed with the
// installed certificate when it is usable, else with the local leaf. Laid
// out as pieces, which may be views into `photo`: it must outlive them. A
// photo whose image data cannot be decoded is refused. `warning`, when
// given, is set to a German line when the parent's seal does not validate.
quiba::Result<container::Placed> build_seal_pieces(std::string_view photo, const provenance::reg::IdentityFile& key,
                                                   const SealState& state, const SignOptions& options,
                                                   const std::vector<std::string>& anchors,
                                                   std::string* warning = nullptr);
// The same as one string of bytes.
quiba::Result<std::string> build_seal(std::string_view photo, const provenance::reg::IdentityFile& key,
                                      const SealState& state, const SignOptions& options,
                                      const std::vector<std::string>& anchors);

// An RFC 3161 token over `stamped` (its SHA-256) from the time-stamping
// authority at `url`. Every failure text names the time stamp.
quiba::Result<std::string> request_time_stamp(const std::string& url, std::string_view stamped);

// The photo with a seal (pieces, as build_seal_pieces gives them), or the
// reason it cannot be sealed.
quiba::Result<container::Placed> sign_photo(std::string_view photo, const std::filesystem::path& folder,
                                            const SignOptions& options, std::string* warning = nullptr);

// Why a freshly sealed file does not verify as it must (signature, hashes
// and hard binding sound), or nothing when it does.
std::optional<std::string> sealed_file_fault(std::string_view file);

// Seals a small built-in photo with the state's installed certificate and
// checks that the seal verifies as trusted against `anchors` (and, with an
// identity certificate, names its holder as author). The probe seal is
// time-stamped as `settings` say (the command passes the defaults).
quiba::Status probe_seal(const provenance::reg::IdentityFile& key, const SealState& state,
                         const std::vector<std::string>& anchors, const SealSettings& settings);

}  // namespace seal
