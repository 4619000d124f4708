#pragma once
// Small building blocks of the seal helper for certificates, keys and file
// formats. All are pure functions of their inputs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace seal {

// The root certificate compiled into the program (a build setting): the one
// trust anchor for installed certificates.
std::string_view pinned_root_pem();

// The media type of a file that a seal can be written into and read from,
// recognised by its first bytes; nothing for any other file.
std::optional<std::string> sniff_format(std::string_view bytes);

// Whether the certificate (PEM) contains the 32 public-key bytes anywhere in
// its DER. A text that does not decode gives false.
bool carries_key(std::string_view pem, const std::vector<uint8_t>& key);

// The base64 bodies of the CERTIFICATE blocks of a PEM text, white space
// removed, in order.
std::vector<std::string> certificate_bodies(std::string_view pem);

// Whether `body` equals the first certificate body of one of the anchors.
bool chains_to_anchor(const std::vector<std::string>& anchors, std::string_view body);

// The commonName after the first one in the DER (the subject's, the first
// being the issuer's); nothing when there is none or it is not UTF-8.
std::optional<std::string> subject_common_name(std::string_view pem);

// The commonName at the first occurrence (the issuer's).
std::optional<std::string> issuer_common_name(std::string_view pem);

// The seed as an Ed25519 private key: PKCS#8 (48 bytes) in PEM form.
quiba::Result<std::string> seed_to_private_key_pem(const std::vector<uint8_t>& seed);

// The DER of a PEM text: lines starting with five hyphens dropped, the rest
// joined and decoded as base64; nothing when it does not decode.
std::optional<std::vector<uint8_t>> pem_to_der(std::string_view pem);

// The content start and length of the DER element whose tag is at `position`.
std::optional<std::pair<std::size_t, std::size_t>> der_length(const std::vector<uint8_t>& der, std::size_t position);

// Two upper-case hexadecimal digits per byte.
std::string hex_upper(const std::vector<uint8_t>& bytes);

// Seconds since 1970 (UTC) of an RFC 3339 date-time; nothing when the text is
// not one. Fractions of a second are kept in `nanos`.
struct Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};
std::optional<Instant> parse_rfc3339(std::string_view text);
Instant now_utc();

// A certificate's own validity (not before, not after); nothing when the PEM
// does not hold a certificate that can be read.
struct Validity {
  Instant not_before;
  Instant not_after;
};
std::optional<Validity> certificate_validity(std::string_view cert_pem);
// An instant as RFC 3339 text in UTC to the second ("2036-05-01T10:00:00Z").
std::string rfc3339_utc(Instant t);

// When a certificate stops being usable: the given RFC 3339 end of
// validity, or the certificate's own end when that comes earlier (a
// certificate that cannot be read keeps the given end). Nothing when the
// text is not RFC 3339.
std::optional<Instant> end_of_validity(std::string_view not_after, std::string_view cert_pem);

// The signing chain (certificate, line feed, chain) when the installed
// certificate may sign: all three texts present, not-after (or the
// certificate's own end of validity when earlier) not passed, every
// certificate of the chain within its validity, the seed a valid key that
// the certificate carries, and the chain's last certificate one of the
// anchors. Nothing otherwise.
std::optional<std::string> usable_certificate(const std::optional<std::string>& cert,
                                              const std::optional<std::string>& chain,
                                              const std::optional<std::string>& not_after, std::string_view seed,
                                              const std::vector<std::string>& anchors, Instant now);

// PEM armour: the label's begin line, base64 in lines of 64 characters, the
// end line, each ended by a line feed.
std::string pem_armour(std::string_view label, const std::vector<uint8_t>& der);

}  // namespace seal
