#pragma once
// Key proofs: three-line messages that the device identity signs to show an
// online service that it holds its key. The key proof binds the photo
// register's challenge to its user id; the certificate proof binds a
// certificate issuer's challenge to the identity's key fingerprint.
#include <string>
#include <string_view>

#include "base/result.h"
#include "provenance/register/identity.h"

namespace provenance::keyproof {

inline constexpr std::string_view kKeyProofLine = "zud-ledger key-proof v1";
inline constexpr std::string_view kPkiProofLine = "orvelsoftwarepki photo-cert v1";

// The fixed line, the challenge and the user id joined by line feeds. An empty
// field gives "{name} fehlt", one holding a line break "{name} enthält einen
// Zeilenumbruch" (challenge checked first).
quiba::Result<std::string> key_proof_message(std::string_view challenge, std::string_view user_id);
quiba::Result<std::string> pki_proof_message(std::string_view challenge, std::string_view fingerprint);

// The base64 Ed25519 signature of the key-proof message (88 characters).
quiba::Result<std::string> sign_key_proof(const reg::Identity& identity, std::string_view challenge,
                                          std::string_view user_id);
// The same over the certificate-proof message with the identity's own
// fingerprint.
quiba::Result<std::string> sign_pki_proof(const reg::Identity& identity, std::string_view challenge);

}  // namespace provenance::keyproof
