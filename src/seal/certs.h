#pragma once
// Certificates issued under the pinned root for the user's key: their status
// and their installation.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "provenance/register/identity.h"
#include "seal/checks.h"
#include "seal/settings.h"

namespace seal {

// A certificate, its chain and its end of validity (RFC 3339), as given.
struct CertTriple {
  std::string cert;
  std::string chain;
  std::string not_after;
};

// `state` "none", "invalid", "renew" (the last 30 days) or "valid", with the
// installed certificate's end of validity, subject, issuer, serial and the
// identity certificate's state; then, whenever seal.json holds a readable
// local leaf, its end of validity (`leafNotAfter`). `anchors` are the trust anchors (the pinned
// root in the program).
nlohmann::ordered_json cert_status(const std::filesystem::path& folder, std::string_view seed,
                                   const std::vector<std::string>& anchors, Instant now);

// Checks and stores an installed certificate (and identity certificate).
// The probe seal made with it is time-stamped as `probe_settings` say (the
// command passes the default settings).
quiba::Status cert_install(const std::filesystem::path& folder, const provenance::reg::IdentityFile& key,
                           const CertTriple& issued, const std::optional<CertTriple>& identity,
                           const std::vector<std::string>& anchors, Instant now,
                           const SealSettings& probe_settings);

}  // namespace seal
