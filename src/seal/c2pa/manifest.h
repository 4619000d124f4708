#pragma once
// Writing a C2PA manifest store with one standard manifest: the assertions,
// a claim v2 that lists each of them by hashed URI, a data-hash hard binding
// over the whole file except the store, and an Ed25519 COSE_Sign1 claim
// signature; then the store placed into the photo.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "seal/c2pa/cbor.h"
#include "seal/c2pa/container.h"

namespace seal::c2pa {

// One assertion: its label and its complete super box.
struct Assertion {
  std::string label;
  std::string box;
};

Assertion cbor_assertion(std::string_view label, const cbor::Value& data);
Assertion json_assertion(std::string_view label, std::string_view json);
// An embedded file (thumbnail, icon): media type and bytes.
Assertion embedded_assertion(std::string_view label, std::string_view media_type, std::string_view bytes);

// SHA-256 of bytes.
std::string sha256(std::string_view bytes);

// A hashed URI to an assertion of the same manifest.
cbor::Value hashed_uri(const Assertion& a);

struct ManifestInput {
  std::string title;
  std::string generator_name;
  std::string generator_version;
  // In store order; the hard binding is added after them.
  std::vector<Assertion> assertions;
  // The label of one of `assertions` that the generator info names as icon.
  std::optional<std::string> icon_label;
  // Complete manifest super boxes of a sealed original, placed in the store
  // before the new manifest.
  std::string ingredient_manifests;
};

// The X.509 credential of an identity assertion: its chain and key.
struct IdentitySigner {
  std::vector<std::string> chain_der;  // leaf first
  std::array<uint8_t, 32> seed{};      // Ed25519
};

struct Signer {
  std::vector<std::string> chain_der;  // leaf first
  std::array<uint8_t, 32> seed{};      // Ed25519
  // When set, asked for an RFC 3161 token over the given bytes (the
  // counter-signature structure of the claim signature); its failure ends
  // the signing with its text.
  std::function<quiba::Result<std::string>(std::string_view stamped)> time_stamp;
  // When set, the manifest carries one identity assertion ("cawg.identity")
  // signed with this credential over the hard binding.
  std::optional<IdentitySigner> identity;
};

// The photo (any media type the container layer supports) with a store
// holding the signed manifest, any earlier store replaced, laid out as pieces
// that may be views into `photo` (which must outlive the result). A damaged
// photo is refused.
quiba::Result<container::Placed> seal_file(std::string_view mime, std::string_view photo, const ManifestInput& input,
                                           const Signer& signer);

}  // namespace seal::c2pa
