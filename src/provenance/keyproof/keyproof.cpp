/*
 * Builds the two proof messages with one helper and signs them with the identity's base64
 * signature. The helper checks the variable fields and joins three lines with line feeds. A
 * challenge or field that is empty, or that holds CR or LF, is refused before anything is signed.
 * The fixed first line is never checked.
 */
#include "provenance/keyproof/keyproof.h"

namespace provenance::keyproof {
namespace {

quiba::Status check_field(std::string_view name, std::string_view value) {
  if (value.empty()) return quiba::fail(std::string(name) + " fehlt");
  // With a line break allowed, different pairs could give the same message. For example, challenge
  // "a\nb" with id "c" joins to the same text as challenge "a" with id "b\nc".
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    return quiba::fail(std::string(name) + " enthält einen Zeilenumbruch");
  }
  return {};
}

quiba::Result<std::string> message(std::string_view first, std::string_view challenge, std::string_view third_name,
                                   std::string_view third) {
  QUIBA_TRY_STATUS(check_field("challenge", challenge));
  QUIBA_TRY_STATUS(check_field(third_name, third));
  std::string out(first);
  out += '\n';
  out += challenge;
  out += '\n';
  out += third;
  return out;
}

}  // namespace

quiba::Result<std::string> key_proof_message(std::string_view challenge, std::string_view user_id) {
  // The challenge is checked before user_id, so when both are bad, only the challenge's error is
  // reported.
  return message(kKeyProofLine, challenge, "user_id", user_id);
}

quiba::Result<std::string> pki_proof_message(std::string_view challenge, std::string_view fingerprint) {
  return message(kPkiProofLine, challenge, "fingerprint", fingerprint);
}

quiba::Result<std::string> sign_key_proof(const reg::Identity& identity, std::string_view challenge,
                                          std::string_view user_id) {
  const std::string text = QUIBA_TRY(key_proof_message(challenge, user_id));
  return identity.sign_base64(text);
}

quiba::Result<std::string> sign_pki_proof(const reg::Identity& identity, std::string_view challenge) {
  // The fingerprint comes from the signing identity itself, so the message cannot name another
  // key.
  const std::string text = QUIBA_TRY(pki_proof_message(challenge, identity.fingerprint()));
  return identity.sign_base64(text);
}

}  // namespace provenance::keyproof
