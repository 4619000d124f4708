#pragma once
// Reading and validating the C2PA manifest store of a photo: the claim and
// its signature, the certificate's profile and trust, every hashed URI and
// the hard binding (data hash, or box hash for AVIF and HEIC). The result
// is a report object shaped like the readers of other C2PA tools
// (active_manifest, manifests, validation_results, validation_status,
// validation_state), so that the seal report reads the same members
// whichever side made the seal.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace seal::c2pa {

struct Validation {
  // NotFound: no store. Damaged: no store in the part of the file that
  // could be read. Unreadable: a store that cannot be read. Read: judged.
  enum class Kind { NotFound, Damaged, Unreadable, Read };
  Kind kind = Kind::NotFound;
  std::string message;  // Damaged, Unreadable: why
  nlohmann::ordered_json report;
  // Read: the raw Ed25519 public key of the active manifest's signing
  // certificate; empty for other keys or an unreadable certificate.
  std::string signer_ed25519_key;
};

// The manifests of a file's store in store order (the active one last);
// empty when the file has no readable store.
struct StoredManifest {
  std::string label;
  std::string box;            // the manifest's box as the store holds it (compressed or not)
  std::string manifest_box;   // the complete manifest super box (unpacked)
  std::string signature_box;  // its claim signature super box (may be empty)
};
std::vector<StoredManifest> stored_manifests(std::string_view mime, std::string_view file);

// Whether a failure code leaves a manifest intact: a signer that no trust
// anchor vouches for, or an identity that none does. Any other failure makes
// it invalid.
bool tolerated_failure(std::string_view code);

// `anchors_pem`: concatenated PEM certificates; trust is judged only when
// `verify_trust` is set, and then they serve as anchors for time-stamping
// authorities too. A signing certificate must be valid when the claim was
// signed: at the time a stamp of a trusted authority names, else now; with
// trust judged, so must every certificate of its chain up to an anchor.
//
// `strict` (without trust): judged as strictly as any verifier may judge it,
// whatever its anchors, for what a new seal records of its predecessors and
// for a seal just made: every certificate of the signer's chain must be
// valid now and at a stamped time alike.
Validation validate(std::string_view mime, std::string_view file, std::string_view anchors_pem, bool verify_trust,
                    bool strict = false);

}  // namespace seal::c2pa
