/*
 * Builds a signed C2PA manifest store and places it into a media file. seal_file strips any
 * earlier store and lays the store out with a zero-hash binding and a zero placeholder signature
 * until place_store reports the same start and length twice. It then hashes the file outside the
 * store, lays out again with the real binding and signs the claim with Ed25519. It optionally gets
 * a time stamp and pads the COSE structure to the placeholder's exact size, so the final layout
 * keeps the settled place. Each assertion is a complete JUMBF super box, and hashed_uri hashes
 * that box minus its header.
 */
#include "seal/c2pa/manifest.h"

#include <sodium.h>

#include "seal/c2pa/bmff.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/cose.h"
#include "seal/c2pa/jumbf.h"
#include "seal/c2pa/timestamp.h"

namespace seal::c2pa {
namespace {

using cbor::Value;

// Added to the signature reserve when a time stamp is requested; the token and its padding must
// fit inside it.
constexpr std::size_t kTimeStampRoom = 10000;

// Random version-4 UUID text. The high nibble of byte 6 is forced to 4 and the top two bits of
// byte 8 to 10, then the bytes are printed as 8-4-4-4-12 lowercase hex.
std::string uuid_v4() {
  // sodium_init runs once, on the first call, before randombytes_buf is used.
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::array<uint8_t, 16> b{};
  randombytes_buf(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

// Data-hash assertion that excludes the store's bytes from start to start+length. CBOR integers
// encode in more bytes as values grow, so the box size depends on the placement it describes; this
// is why seal_file repeats the layout.
Assertion hard_binding(std::size_t start, std::size_t length, std::string_view hash) {
  Value exclusion = Value::map();
  exclusion.add("start", Value::uint(start)).add("length", Value::uint(length));
  Value data = Value::map();
  data.add("exclusions", Value::array({exclusion}))
      .add("name", Value::str("jumbf manifest"))
      .add("alg", Value::str("sha256"))
      .add("hash", Value::bytes(hash))
      .add("pad", Value::bytes(""));
  return cbor_assertion("c2pa.hash.data", data);
}

// Each standard exclusion becomes an xpath of its box type, with any offset/value pairs under
// data. Nothing in the box depends on where the store lands.
Assertion bmff_binding(std::string_view hash) {
  Value exclusions = Value::array();
  for (const container::bmff::Exclusion& e : container::bmff::standard_exclusions()) {
    Value x = Value::map();
    x.add("xpath", Value::str("/" + e.type));
    if (!e.data.empty()) {
      Value data = Value::array();
      for (const auto& [offset, value] : e.data) {
        Value d = Value::map();
        d.add("offset", Value::uint(offset)).add("value", Value::bytes(value));
        data.items.push_back(std::move(d));
      }
      x.add("data", std::move(data));
    }
    exclusions.items.push_back(std::move(x));
  }
  Value data = Value::map();
  data.add("exclusions", std::move(exclusions))
      .add("alg", Value::str("sha256"))
      .add("hash", Value::bytes(hash))
      .add("name", Value::str("jumbf manifest"));
  return cbor_assertion("c2pa.hash.bmff.v3", data);
}

// SHA-256 over bytes handed in piece by piece.
class Sha256Stream {
 public:
  Sha256Stream() { crypto_hash_sha256_init(&state_); }
  void add(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::string finish() {
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256_final(&state_, reinterpret_cast<unsigned char*>(out.data()));
    return out;
  }

 private:
  crypto_hash_sha256_state state_;
};

// The hard binding of a laid-out file: the BMFF hash, or the data hash of
// the bytes outside the store.
quiba::Result<Assertion> binding_for(std::string_view mime, const container::Placed& placed) {
  Sha256Stream hash;
  // For BMFF the hash walks the whole laid-out file's boxes minus the standard exclusions. Other
  // types hash every byte outside the store, fed piece by piece without joining.
  if (container::uses_bmff_hash(mime)) {
    // The box hash reads the boxes of the file as a whole.
    const std::string file = placed.bytes();
    QUIBA_TRY_STATUS(container::bmff::feed_hash_input(file, container::bmff::standard_exclusions(),
                                                      [&hash](std::string_view piece) { hash.add(piece); }));
    return bmff_binding(hash.finish());
  }
  placed.for_each_outside([&hash](std::string_view piece) { hash.add(piece); });
  return hard_binding(placed.start, placed.length, hash.finish());
}

// Derives the keypair from the seed on every call, signs detached, and wipes the secret key before
// returning. The public key is not used.
std::string ed25519_sign(const std::array<uint8_t, 32>& seed, std::string_view message) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return signature;
}

// The identity assertion: the signer payload names the hard binding with
// its hash, and a COSE_Sign1 of the identity credential signs that payload.
// Its size does not depend on the binding's hash, so a guess made with a
// provisional binding holds the place of the final one.
Assertion identity_assertion(const Assertion& binding, const IdentitySigner& id) {
  Value payload = Value::map();
  payload.add("referenced_assertions", Value::array({hashed_uri(binding)}))
      .add("sig_type", Value::str("cawg.x509.cose"));
  // The signature covers the encoded signer payload, which names the binding by its 32-byte hash.
  // Zero and real hashes are equally long, so the assertion's size is the same for both.
  const std::string protected_bytes = cose::protected_header(cose::kEdDsa, id.chain_der);
  const std::string signature =
      ed25519_sign(id.seed, cose::sig_structure(protected_bytes, cbor::encode(payload)));
  // Unlike the claim signature, this COSE_Sign1 has an empty unprotected map and no padding.
  const std::string cose = cbor::encode(Value::tagged(
      18, Value::array({Value::bytes(protected_bytes), Value::map(), Value::null(), Value::bytes(signature)})));
  Value data = Value::map();
  data.add("signer_payload", std::move(payload)).add("signature", Value::bytes(cose)).add("pad1", Value::bytes(""));
  return cbor_assertion("cawg.identity", data);
}

// store is the complete outer c2pa super box; claim is the CBOR claim bytes that get signed.
struct Layout {
  std::string store;
  std::string claim;
};

// The store for the given hard binding and claim signature bytes.
Layout lay_out(const ManifestInput& in, const std::string& label, const std::string& instance,
               const Assertion& binding, const std::optional<Assertion>& identity, std::string_view signature) {
  std::string boxes;
  Value created = Value::array();
  const Value* icon = nullptr;
  Value icon_uri;
  // Assertions come in input order, then the binding, then any identity assertion, and
  // created_assertions lists them in that same order.
  for (const Assertion& a : in.assertions) {
    boxes += a.box;
    created.items.push_back(hashed_uri(a));
    // If several assertions carry the icon label, the last one is named.
    if (in.icon_label && a.label == *in.icon_label) {
      icon_uri = hashed_uri(a);
      icon = &icon_uri;
    }
  }
  boxes += binding.box;
  created.items.push_back(hashed_uri(binding));
  if (identity) {
    boxes += identity->box;
    created.items.push_back(hashed_uri(*identity));
  }
  Value generator = Value::map();
  generator.add("name", Value::str(in.generator_name)).add("version", Value::str(in.generator_version));
  if (icon) generator.add("icon", *icon);
  Value claim = Value::map();
  // The signature reference embeds the manifest label, so claim bytes differ from one seal to the
  // next.
  claim.add("instanceID", Value::str(instance))
      .add("claim_generator_info", std::move(generator))
      .add("signature", Value::str("self#jumbf=/c2pa/" + label + "/c2pa.signature"))
      .add("created_assertions", std::move(created))
      .add("dc:title", Value::str(in.title))
      .add("alg", Value::str("sha256"));
  Layout l;
  l.claim = cbor::encode(claim);
  // Assertion store, claim, then signature. Only the signature box differs between the placeholder
  // and final layouts, and its length stays equal.
  const std::string manifest =
      jumbf::super_box(jumbf::c2pa_type("c2as"), "c2pa.assertions", boxes) +
      jumbf::super_box(jumbf::c2pa_type("c2cl"), "c2pa.claim.v2", jumbf::content_box("cbor", l.claim)) +
      jumbf::super_box(jumbf::c2pa_type("c2cs"), "c2pa.signature", jumbf::content_box("cbor", signature));
  // Ingredient manifests go ahead of the new manifest inside the outer c2pa box.
  l.store = jumbf::super_box(jumbf::c2pa_type("c2pa"), "c2pa",
                             in.ingredient_manifests + jumbf::super_box(jumbf::c2pa_type("c2ma"), label, manifest));
  return l;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return out;
}

Assertion cbor_assertion(std::string_view label, const Value& data) {
  // The label names both the Assertion and its super box, and hashed_uri builds the URL from it.
  return {std::string(label),
          jumbf::super_box(jumbf::c2pa_type("cbor"), label, jumbf::content_box("cbor", cbor::encode(data)))};
}

Assertion json_assertion(std::string_view label, std::string_view json) {
  return {std::string(label), jumbf::super_box(jumbf::c2pa_type("json"), label, jumbf::content_box("json", json))};
}

Assertion embedded_assertion(std::string_view label, std::string_view media_type, std::string_view bytes) {
  // The bfdb payload is a zero toggle byte, the media type and a terminating zero, followed by a
  // bidb box holding the file bytes.
  std::string description(1, '\0');
  description += media_type;
  description.push_back('\0');
  return {std::string(label), jumbf::super_box(jumbf::embedded_file_type(), label,
                                               jumbf::content_box("bfdb", description) +
                                                   jumbf::content_box("bidb", bytes))};
}

Value hashed_uri(const Assertion& a) {
  Value v = Value::map();
  v.add("url", Value::str("self#jumbf=c2pa.assertions/" + a.label))
      .add("hash", Value::bytes(sha256(jumbf::hashed_part(a.box))));
  return v;
}

quiba::Result<container::Placed> seal_file(std::string_view mime, std::string_view photo, const ManifestInput& input,
                                           const Signer& signer) {
  if (signer.chain_der.empty()) return quiba::fail("no signing certificate");
  const container::Search search = QUIBA_TRY(container::find_store(mime, photo));
  // A damaged file would carry a seal that no reader can judge.
  if (!search.damage.empty()) return quiba::fail(search.damage);
  // cleaned owns the store-free copy and clean views either that copy or photo. The copy is handed
  // to placed at the end so that views into it stay valid.
  std::shared_ptr<const std::string> cleaned;
  std::string_view clean = photo;
  if (search.found) {
    cleaned = std::make_shared<const std::string>(QUIBA_TRY(container::without_store(mime, photo)));
    clean = *cleaned;
  }
  // Generated once per call and reused in every layout below, so the claim's size stays the same
  // between rounds.
  const std::string label = "urn:c2pa:" + uuid_v4();
  const std::string instance = "xmp:iid:" + uuid_v4();
  // Room for the signature, the chain and, with a time stamp, the token
  // (a few kilobytes with the authority's certificates).
  std::size_t reserve = 64 + 1024 + (signer.time_stamp ? kTimeStampRoom : 0);
  // A 700-byte leaf and a 900-byte root with a time stamp give 64 + 1024 + 10000 + 1600 = 11688
  // bytes.
  for (const std::string& c : signer.chain_der) reserve += c.size();
  // A placeholder of zero bytes whose length sign1_padded must later hit exactly.
  const std::string placeholder(reserve, '\0');
  // Same 32-byte length as the real SHA-256, so the guesses encode at the final binding's size.
  const std::string zero_hash(32, '\0');
  const bool bmff = container::uses_bmff_hash(mime);
  const auto identity_for = [&signer](const Assertion& binding) -> std::optional<Assertion> {
    if (!signer.identity) return std::nullopt;
    return identity_assertion(binding, *signer.identity);
  };
  // The store's place and size depend on the hard binding's own size, which
  // holds the place: lay out until it settles. The bytes outside the store
  // depend only on its size, so the hash is taken once it has settled.
  std::size_t start = 0;
  std::size_t length = 0;
  container::Placed placed;
  bool settled = false;
  // At most eight rounds. Each round puts the previous round's place into the guess, and the loop
  // settles when place_store returns that same place. For BMFF the guess ignores the place, so
  // rounds differ only through place_store.
  for (int round = 0; round < 8 && !settled; ++round) {
    const Assertion guess = bmff ? bmff_binding(zero_hash) : hard_binding(start, length, zero_hash);
    const auto identity = identity_for(guess);
    const Layout l = lay_out(input, label, instance, guess, identity, placeholder);
    placed = QUIBA_TRY(container::place_store(mime, clean, l.store));
    settled = placed.start == start && placed.length == length;
    start = placed.start;
    length = placed.length;
  }
  if (!settled) return quiba::fail("the manifest store's place in the file does not settle");
  // The hash is taken only now, once the bytes outside the store are fixed.
  const Assertion binding = QUIBA_TRY(binding_for(mime, placed));
  const auto identity = identity_for(binding);
  // Same sizes as the settled guess; only the hash bytes differ.
  const Layout unsigned_layout = lay_out(input, label, instance, binding, identity, placeholder);
  const std::string protected_bytes = cose::protected_header(cose::kEdDsa, signer.chain_der);
  const std::string signature =
      ed25519_sign(signer.seed, cose::sig_structure(protected_bytes, unsigned_layout.claim));
  std::string token;
  // The token is requested over the counter-signature input of the finished signature. A failing
  // callback ends sealing with its error.
  if (signer.time_stamp) token = QUIBA_TRY(signer.time_stamp(countersignature_input(protected_bytes, signature)));
  // Padding to reserve keeps the signature box the placeholder's size, so the store's length and
  // place stay as settled.
  const auto cose_bytes = cose::sign1_padded(protected_bytes, signature, reserve, token);
  if (!cose_bytes && !token.empty()) return quiba::fail("the time stamp token does not fit the space reserved for it");
  if (!cose_bytes) return quiba::fail("the claim signature does not fit the space reserved for it");
  const Layout final_layout = lay_out(input, label, instance, binding, identity, *cose_bytes);
  placed = QUIBA_TRY(container::place_store(mime, clean, final_layout.store));
  // Any shift would contradict the exclusion range or hash inside the signed binding.
  if (placed.start != start || placed.length != length) return quiba::fail("the manifest store moved while signing");
  // The signed binding must describe the file as laid out.
  const Assertion check = QUIBA_TRY(binding_for(mime, placed));
  // Recomputes the binding over the final file and compares the whole box.
  if (check.box != binding.box) return quiba::fail("the file changed outside the manifest store while signing");
  // Moves the cleaned copy into the result. It is null when no earlier store was found, in which
  // case the pieces view photo.
  placed.keep(std::move(cleaned));
  return placed;
}

}  // namespace seal::c2pa
