#pragma once
// RFC 3161 time stamps on C2PA claim signatures: the message imprint a
// time-stamping authority signs (a COSE counter-signature structure over the
// claim signature), the request and the checks of its answer, and the
// validation of a stored token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace seal::c2pa {

// The bytes whose SHA-256 the authority stamps for a "sigTst2" token:
// ["CounterSignature", protected, h'', bstr(CBOR of the signature bytes)].
std::string countersignature_input(std::string_view protected_bytes, std::string_view signature);
// The same over the claim itself, which older "sigTst" tokens stamp.
std::string claim_countersignature_input(std::string_view protected_bytes, std::string_view claim);

// A DER TimeStampReq for the SHA-256 `digest`: version 1, no policy, the
// nonce, certificate requested.
std::string time_stamp_request(std::string_view digest, uint64_t nonce);

// The TimeStampToken (a CMS ContentInfo, DER) out of a DER TimeStampResp,
// after checking that it was granted, answers `nonce` and stamps `digest`.
// Every refusal text names the time stamp.
quiba::Result<std::string> time_stamp_token(std::string_view response, std::string_view digest, uint64_t nonce);

struct StampCheck {
  enum class Kind { Validated, Malformed, Mismatch, OutsideValidity };
  Kind kind = Kind::Malformed;
  std::string reason;
  // Validated: the time the authority stamped, as RFC 3339 with "+00:00",
  // and in seconds since 1970.
  std::string gen_time;
  int64_t gen_seconds = 0;
  // Validated: the DER certificates the token carries, the authority's
  // own first.
  std::vector<std::string> certificates;
};

// A stored token judged against the bytes it must stamp: a well-formed
// signed TSTInfo whose signature verifies with the authority's certificate
// carried in the token, whose imprint is the hash of `stamped`, and whose
// time lies within that certificate's validity. Trust in the authority is
// not judged here (its certificates are handed back for that).
StampCheck check_time_stamp(std::string_view token, std::string_view stamped);

}  // namespace seal::c2pa
