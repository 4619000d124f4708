#pragma once
// The seal helper's own certificate authority: made on first use with a
// random Ed25519 key, it issues a leaf certificate for the user's key. Both
// are kept in seal.json and reused for as long as the key file stays the same.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "provenance/register/identity.h"
#include "seal/checks.h"
#include "seal/state.h"

namespace seal {

// The stored state when its leaf carries the user's key; otherwise a new CA
// and leaf, written to seal.json (installed certificates are dropped). A
// leaf outside its validity at `now` (or reaching beyond its authority's, or
// not issued by it) is issued again within the authority's validity; an
// authority whose validity has ended is replaced by a new one, its
// certificate kept among the former ones. A clock behind the authority's
// start is refused, and so is a seal.json that is no regular file
// ("seal.json: not a regular file").
quiba::Result<SealState> ensure_local_ca(const provenance::reg::IdentityFile& key,
                                         const std::filesystem::path& folder, Instant now);
// The same at the current time.
quiba::Result<SealState> ensure_local_ca(const provenance::reg::IdentityFile& key,
                                         const std::filesystem::path& folder);

// The 83-byte PKCS#8 document of an Ed25519 seed that carries its public key.
std::vector<uint8_t> ed25519_pkcs8_with_public_key(const std::array<uint8_t, 32>& seed);

}  // namespace seal
