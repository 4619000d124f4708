#pragma once
// The certificate state in seal.json: the local authority's key and
// certificate, the leaf it issued for the user's key, and the installed
// certificates. The file holds a private key and is owner-only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace seal {

struct SealState {
  std::string ca_key;   // PEM, PRIVATE KEY (PKCS#8 with the public key)
  std::string ca_cert;  // PEM, CERTIFICATE, self-signed
  std::string leaf_cert;
  std::optional<std::string> issued_cert;
  std::optional<std::string> issued_chain;
  std::optional<std::string> not_after;
  std::optional<std::string> identity_cert;
  std::optional<std::string> identity_chain;
  std::optional<std::string> identity_not_after;
  // The certificates (PEM, one after another) of earlier local authorities
  // whose time ran out: still anchors for the seals they signed.
  std::optional<std::string> former_ca_certs;
};

inline constexpr std::string_view kStateFile = "seal.json";

// The state of a file text, or the JSON reader's description of the fault.
quiba::Result<SealState> parse_state(std::string_view text);
// Pretty JSON in field order, absent fields left out, no line break at the end.
std::string state_text(const SealState& s);

// Writes `bytes` owner-only (0600): the parent folder is created, the bytes go
// to a fresh owner-only temporary file that is flushed and renamed over
// `path`, so the file is never truncated in place nor readable by others.
quiba::Status save_owner_only(const std::filesystem::path& path, std::string_view bytes);

quiba::Status save_state(const SealState& s, const std::filesystem::path& folder);

}  // namespace seal
