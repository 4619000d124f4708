/*
 * Reports on and installs the certificate issued for the user's key, and also reports the local
 * authority's leaf. cert_status reads the state file and grades the installed and identity
 * certificates through triple_state, which builds on usable_certificate from the checks.
 * cert_install lays a new triple over the state that ensure_local_ca returns, checks it, has a
 * probe seal verify it and only then saves. serial_of reads the serial straight from the DER,
 * using der_length to step over elements.
 */
#include "seal/certs.h"

#include <algorithm>

#include "base/file_io.h"
#include "seal/local_ca.h"
#include "seal/sign.h"
#include "seal/state.h"

namespace seal {
namespace {

// Thirty days of 86 400 seconds each; triple_state answers "renew" once now is inside this span
// before the end of validity.
constexpr int64_t kRenewSeconds = 2'592'000;  // 30 days

// A missing name becomes JSON null, not an empty string, so the report can tell "no name" from
// "empty name".
nlohmann::ordered_json name_or_null(const std::optional<std::string>& name) {
  return name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
}

// The serial of a certificate: the INTEGER at the start of the to-be-signed
// part (after the [0] version), leading zero bytes dropped.
std::optional<std::string> serial_of(std::string_view pem) {
  const auto der = pem_to_der(pem);
  if (!der) return std::nullopt;
  const auto outer = der_length(*der, 0);
  if (!outer) return std::nullopt;
  const auto tbs = der_length(*der, outer->first);
  if (!tbs) return std::nullopt;
  std::size_t at = tbs->first;
  // A certificate without the optional [0] version element has the serial as the first element of
  // the to-be-signed part.
  if (at < der->size() && (*der)[at] == 0xA0) {
    const auto version = der_length(*der, at);
    if (!version) return std::nullopt;
    at = version->first + version->second;
  }
  if (at >= der->size() || (*der)[at] != 0x02) return std::nullopt;
  const auto serial = der_length(*der, at);
  // A zero length, or content running past the buffer, gives nothing; der_length checks neither
  // itself.
  if (!serial || serial->first + serial->second > der->size() || serial->second == 0) return std::nullopt;
  std::size_t start = serial->first;
  const std::size_t end = serial->first + serial->second;
  while (start + 1 < end && (*der)[start] == 0) ++start;
  return hex_upper(std::vector<uint8_t>(der->begin() + static_cast<std::ptrdiff_t>(start),
                                        der->begin() + static_cast<std::ptrdiff_t>(end)));
}

std::string triple_state(const std::optional<std::string>& cert, const std::optional<std::string>& chain,
                         const std::optional<std::string>& not_after, std::string_view seed,
                         const std::vector<std::string>& anchors, Instant now) {
  // A certificate that usable_certificate rejects is "invalid" before any renewal date is looked
  // at. Reasons are a missing text, a wrong key, an expired certificate or no anchor.
  if (!usable_certificate(cert, chain, not_after, seed, anchors, now)) return "invalid";
  // usable_certificate has parsed not_after.
  const Instant end = *end_of_validity(*not_after, *cert);
  // Example: an end at 2036-05-31T00:00:00Z gives renew_from 2036-05-01T00:00:00Z. Now one second
  // later is "renew", and now exactly at renew_from is still "valid" because the comparison is
  // strict.
  const Instant renew_from{end.seconds - kRenewSeconds, end.nanos};
  return now > renew_from ? "renew" : "valid";
}

}  // namespace

nlohmann::ordered_json cert_status(const std::filesystem::path& folder, std::string_view seed,
                                   const std::vector<std::string>& anchors, Instant now) {
  // Every early return gives this object, so a missing or unparseable state file reads as no
  // certificate at all.
  nlohmann::ordered_json none;
  none["state"] = "none";
  const quiba::FileRead r = quiba::read_whole_file(folder / kStateFile);
  if (!r.ok()) return none;
  const auto state = parse_state(r.bytes);
  if (!state.ok()) return none;
  // The local leaf signs whenever no installed certificate is usable: its
  // end of validity is shown too, which its authority's ends as well (a leaf
  // outside it, or an authority whose time is over, is replaced at the next
  // sign).
  auto leaf = certificate_validity(state->leaf_cert);
  if (const auto ca = certificate_validity(state->ca_cert); leaf && ca)
    leaf->not_after = std::min(leaf->not_after, ca->not_after);
  if (!state->issued_cert) {
    if (leaf) none["leafNotAfter"] = rfc3339_utc(leaf->not_after);
    return none;
  }
  const SealState& s = *state;
  nlohmann::ordered_json out;
  // issued_cert is known to be present from here on, which the dereferences below rely on. A
  // missing chain or end makes the state "invalid", and a missing end makes notAfter an empty
  // string.
  out["state"] = triple_state(s.issued_cert, s.issued_chain, s.not_after, seed, anchors, now);
  out["notAfter"] = s.not_after.value_or("");
  out["subject"] = name_or_null(subject_common_name(*s.issued_cert));
  out["issuer"] = name_or_null(issuer_common_name(*s.issued_cert));
  out["serial"] = name_or_null(serial_of(*s.issued_cert));
  nlohmann::ordered_json identity;
  if (!s.identity_cert) {
    identity["state"] = "none";
  } else {
    identity["state"] = triple_state(s.identity_cert, s.identity_chain, s.identity_not_after, seed, anchors, now);
    identity["notAfter"] = s.identity_not_after.value_or("");
    identity["subject"] = name_or_null(subject_common_name(*s.identity_cert));
  }
  out["identity"] = std::move(identity);
  if (leaf) out["leafNotAfter"] = rfc3339_utc(leaf->not_after);
  return out;
}

quiba::Status cert_install(const std::filesystem::path& folder, const provenance::reg::IdentityFile& key,
                           const CertTriple& issued, const std::optional<CertTriple>& identity,
                           const std::vector<std::string>& anchors, Instant now,
                           const SealSettings& probe_settings) {
  // Starts from the state with the local authority in place. The new fields below are stored only
  // by save_state at the end, after every check has passed.
  SealState state = QUIBA_TRY(ensure_local_ca(key, folder, now));
  state.issued_cert = issued.cert;
  state.issued_chain = issued.chain;
  state.not_after = issued.not_after;
  if (identity) {
    state.identity_cert = identity->cert;
    state.identity_chain = identity->chain;
    state.identity_not_after = identity->not_after;
  } else {
    // Without an identity triple, one installed earlier is cleared so that the saved state never
    // pairs it with the new certificate.
    state.identity_cert.reset();
    state.identity_chain.reset();
    state.identity_not_after.reset();
  }
  // Checked against `now` and the given anchors, so a certificate already expired or not yet begun
  // is refused before any probe.
  if (!usable_certificate(state.issued_cert, state.issued_chain, state.not_after, key.seed, anchors, now)) {
    return quiba::fail("Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root.");
  }
  if (identity &&
      !usable_certificate(state.identity_cert, state.identity_chain, state.identity_not_after, key.seed, anchors, now)) {
    return quiba::fail(
        "Identitäts-Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root.");
  }
  // A probe seal signed with the new certificate must verify as trusted
  // before the certificate is stored.
  QUIBA_TRY_STATUS(probe_seal(key, state, anchors, probe_settings));
  return save_state(state, folder);
}

}  // namespace seal
