#pragma once
// What the provenance programs read of X.509 certificates: when they are
// valid and which Ed25519 key they certify. The seal helper's local
// authority issues such certificates for the identity's key, and a backup
// carries them in seal.json; both read them here.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace provenance::reg {

// Seconds since 1970 (UTC).
struct CertificatePeriod {
  int64_t not_before = 0;
  int64_t not_after = 0;
  bool contains(int64_t t) const { return not_before <= t && t <= not_after; }
};

// The validity of a certificate (DER); nothing when it does not parse.
std::optional<CertificatePeriod> certificate_period(std::span<const uint8_t> der);

struct PemCertificate {
  std::string pem;  // the certificate alone, PEM-armoured anew
  std::vector<uint8_t> der;
  CertificatePeriod period;
  std::optional<std::array<uint8_t, 32>> ed25519_key;  // the key it certifies, when an Ed25519 one
};

// The certificates of a PEM text, in order: blocks of other kinds are
// passed over, and reading ends at the first certificate that cannot be
// read.
std::vector<PemCertificate> pem_certificates(std::string_view text);

}  // namespace provenance::reg
