#pragma once
// COSE_Sign1 (RFC 9052) as C2PA claim signatures use it: the algorithm and
// the certificate chain (x5chain, label 33) in the protected header, the
// claim as detached payload, padding in the unprotected header so that the
// signature box keeps the size reserved for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace seal::cose {

inline constexpr int64_t kEdDsa = -8;

// The protected header bytes: {1: alg, 33: chain} (one certificate as a bare
// byte string, several as an array).
std::string protected_header(int64_t alg, const std::vector<std::string>& chain_der);

// The bytes that are signed: ["Signature1", protected, h'', payload].
std::string sig_structure(std::string_view protected_bytes, std::string_view payload);

// COSE_Sign1_Tagged with a nil payload and the unprotected header holding
// the time-stamp token (as "sigTst2"), if any, then padding, exactly `size`
// bytes long; nothing when it cannot be made that small.
std::optional<std::string> sign1_padded(std::string_view protected_bytes, std::string_view signature,
                                        std::size_t size, std::string_view time_stamp_token = {});

struct Sign1 {
  std::string protected_bytes;
  std::optional<int64_t> alg;
  std::vector<std::string> chain;  // DER, leaf first
  std::string signature;
  bool has_time_stamp = false;
  // The first RFC 3161 token of "sigTst2" (stamping the signature) or of the
  // older "sigTst" (stamping the claim), when there is one.
  std::optional<std::string> time_stamp_token;
  bool time_stamp_v1 = false;
};

// A COSE_Sign1 (tagged or not) with a detached payload.
quiba::Result<Sign1> parse(std::string_view bytes);

}  // namespace seal::cose
