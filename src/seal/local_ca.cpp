#include "seal/local_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/file_io.h"
#include "seal/checks.h"

namespace seal {
namespace {

namespace reg = provenance::reg;

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using BitsPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using IntPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

constexpr int64_t kDay = 86400;
constexpr int kCaYears = 30;
// The first leaf lasts 10 years; one issued in its place when it is outside
// its validity lasts as long as the authority.
constexpr int kFirstLeafYears = 10;

// From a day before `now` to `years` × 365 days after it (leap days not
// counted).
Validity years_from(Instant now, int years) {
  return Validity{Instant{now.seconds - kDay, 0}, Instant{now.seconds + int64_t{years} * 365 * kDay, 0}};
}

// The certificate generator's description of its last refusal.
std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "Zertifikat: " + std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return "Zertifikat: " + std::string(what) + ": " + buf;
}

std::array<uint8_t, 32> key_sha256(const uint8_t* data, std::size_t size) {
  std::array<uint8_t, 32> d{};
  crypto_hash_sha256(d.data(), data, size);
  return d;
}

// commonName, then organizationName, both UTF8String.
NamePtr make_name(const std::string& common_name, const std::string& organization) {
  NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  const auto add = [&](int nid, const std::string& value) {
    return X509_NAME_add_entry_by_NID(name.get(), nid, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  if (!add(NID_commonName, common_name) || !add(NID_organizationName, organization)) return nullptr;
  return name;
}

// 20 bytes: the first 20 of SHA-256 over the raw public key, top bit cleared.
// Taken as a number, so that leading zero bytes are dropped: DER allows no
// padding in an INTEGER, and a certificate with one does not parse.
bool set_serial(X509* x, const std::array<uint8_t, 32>& public_key) {
  auto digest = key_sha256(public_key.data(), public_key.size());
  digest[0] &= 0x7F;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(digest.data(), 20, nullptr), &BN_free);
  if (!number) return false;
  IntPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  if (!serial) return false;
  return X509_set_serialNumber(x, serial.get()) == 1;
}

// The library writes UTCTime up to 2049, GeneralizedTime after.
bool set_validity(X509* x, const Validity& v) {
  return ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(v.not_before.seconds)) != nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(v.not_after.seconds)) != nullptr;
}

// The first 20 bytes of SHA-256 over the DER of the certificate's SubjectPublicKeyInfo.
std::optional<std::vector<uint8_t>> key_identifier(X509* x) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  if (len <= 0) return std::nullopt;
  const auto d = key_sha256(der, static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return std::vector<uint8_t>(d.begin(), d.begin() + 20);
}

bool add_key_usage(X509* x, std::initializer_list<int> bits) {
  BitsPtr usage(ASN1_BIT_STRING_new());
  if (!usage) return false;
  for (int bit : bits) {
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1) return false;
  }
  return X509_add1_ext_i2d(x, NID_key_usage, usage.get(), 1, X509V3_ADD_DEFAULT) == 1;
}

// Key-usage bit numbers of RFC 5280.
constexpr int kDigitalSignature = 0, kKeyCertSign = 5, kCrlSign = 6;

PkeyPtr ed25519_private(const std::array<uint8_t, 32>& seed) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

PkeyPtr ed25519_public(const std::array<uint8_t, 32>& key) {
  return PkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
}

quiba::Result<std::string> certificate_pem(X509* x) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) return quiba::fail(openssl_error("PEM"));
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

quiba::Result<X509Ptr> make_ca_certificate(const std::string& owner, const std::array<uint8_t, 32>& ca_seed,
                                           const std::array<uint8_t, 32>& ca_public, const Validity& validity) {
  PkeyPtr key = ed25519_private(ca_seed);
  X509Ptr x(X509_new());
  if (!key || !x) return quiba::fail(openssl_error("Schlüssel"));
  NamePtr name = make_name(owner + " — Quendra", owner);
  if (!name || X509_set_version(x.get(), 2) != 1 || !set_serial(x.get(), ca_public) ||
      X509_set_subject_name(x.get(), name.get()) != 1 || X509_set_issuer_name(x.get(), name.get()) != 1 ||
      !set_validity(x.get(), validity) || X509_set_pubkey(x.get(), key.get()) != 1) {
    return quiba::fail(openssl_error("CA"));
  }
  if (!add_key_usage(x.get(), {kDigitalSignature, kKeyCertSign, kCrlSign})) return quiba::fail(openssl_error("keyUsage"));
  const auto ski = key_identifier(x.get());
  OctetPtr ski_value(ASN1_OCTET_STRING_new());
  if (!ski || !ski_value || ASN1_OCTET_STRING_set(ski_value.get(), ski->data(), static_cast<int>(ski->size())) != 1 ||
      X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, ski_value.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return quiba::fail(openssl_error("subjectKeyIdentifier"));
  }
  std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>> bc(BASIC_CONSTRAINTS_new());
  if (!bc) return quiba::fail(openssl_error("basicConstraints"));
  bc->ca = 0xFF;
  bc->pathlen = ASN1_INTEGER_new();
  if (!bc->pathlen || ASN1_INTEGER_set(bc->pathlen, 0) != 1 ||
      X509_add1_ext_i2d(x.get(), NID_basic_constraints, bc.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return quiba::fail(openssl_error("basicConstraints"));
  }
  if (X509_sign(x.get(), key.get(), nullptr) <= 0) return quiba::fail(openssl_error("Signatur"));
  return x;
}

quiba::Result<X509Ptr> make_leaf_certificate(const std::string& owner, X509* ca, const std::array<uint8_t, 32>& ca_seed,
                                             const std::array<uint8_t, 32>& user_public, const Validity& validity) {
  PkeyPtr ca_key = ed25519_private(ca_seed);
  PkeyPtr user_key = ed25519_public(user_public);
  X509Ptr x(X509_new());
  if (!ca_key || !user_key || !x) return quiba::fail(openssl_error("Schlüssel"));
  NamePtr subject = make_name(owner, owner);
  if (!subject || X509_set_version(x.get(), 2) != 1 || !set_serial(x.get(), user_public) ||
      X509_set_issuer_name(x.get(), X509_get_subject_name(ca)) != 1 ||
      X509_set_subject_name(x.get(), subject.get()) != 1 || !set_validity(x.get(), validity) ||
      X509_set_pubkey(x.get(), user_key.get()) != 1) {
    return quiba::fail(openssl_error("Blatt"));
  }
  const auto aki_id = key_identifier(ca);
  std::unique_ptr<AUTHORITY_KEYID, Deleter<AUTHORITY_KEYID, AUTHORITY_KEYID_free>> aki(AUTHORITY_KEYID_new());
  if (!aki_id || !aki) return quiba::fail(openssl_error("authorityKeyIdentifier"));
  aki->keyid = ASN1_OCTET_STRING_new();
  if (!aki->keyid || ASN1_OCTET_STRING_set(aki->keyid, aki_id->data(), static_cast<int>(aki_id->size())) != 1 ||
      X509_add1_ext_i2d(x.get(), NID_authority_key_identifier, aki.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return quiba::fail(openssl_error("authorityKeyIdentifier"));
  }
  if (!add_key_usage(x.get(), {kDigitalSignature})) return quiba::fail(openssl_error("keyUsage"));
  std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>> eku(
      EXTENDED_KEY_USAGE_new());
  ASN1_OBJECT* email = OBJ_nid2obj(NID_email_protect);
  if (!eku || !email || sk_ASN1_OBJECT_push(eku.get(), OBJ_dup(email)) <= 0 ||
      X509_add1_ext_i2d(x.get(), NID_ext_key_usage, eku.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return quiba::fail(openssl_error("extendedKeyUsage"));
  }
  if (X509_sign(x.get(), ca_key.get(), nullptr) <= 0) return quiba::fail(openssl_error("Signatur"));
  return x;
}

// The user's public key when the seed decodes to 32 bytes.
std::optional<std::array<uint8_t, 32>> user_public_key(std::string_view seed_text) {
  auto decoded = quiba::base64::decode(seed_text);
  if (!decoded.ok() || (*decoded).size() != 32) return std::nullopt;
  std::array<uint8_t, 32> seed{};
  std::copy((*decoded).begin(), (*decoded).end(), seed.begin());
  sodium_memzero((*decoded).data(), (*decoded).size());
  return reg::public_key_of_seed(seed);
}

bool inside(const Validity& v, Instant t) { return !(t < v.not_before) && !(v.not_after < t); }

X509Ptr read_certificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return x;
}

// Whether the authority signed the leaf. A leaf of another authority (one
// that came with a state merged from elsewhere) does not chain to this one.
bool issued_by(const std::string& leaf_pem, const std::string& ca_pem) {
  const X509Ptr leaf = read_certificate(leaf_pem);
  const X509Ptr ca = read_certificate(ca_pem);
  const bool signed_by = leaf && ca && X509_verify(leaf.get(), X509_get0_pubkey(ca.get())) == 1;
  ERR_clear_error();
  return signed_by;
}

// A new leaf for the user's key from the stored authority, in place of the
// stored one, valid for `validity`; nothing when the authority's key or
// certificate cannot be read.
std::optional<quiba::Result<std::string>> renewed_leaf(const SealState& state, const std::string& owner,
                                                       const std::array<uint8_t, 32>& user_public,
                                                       const Validity& validity) {
  X509Ptr ca = read_certificate(state.ca_cert);
  auto der = pem_to_der(state.ca_key);
  if (!der || !ca) return std::nullopt;
  // The key is the 83-byte document this authority was made with (the
  // certificate library does not read that form): the seed lies at 16.
  std::array<uint8_t, 32> ca_seed{};
  bool ours = der->size() == 83;
  if (ours) {
    std::copy(der->begin() + 16, der->begin() + 48, ca_seed.begin());
    std::vector<uint8_t> again = ed25519_pkcs8_with_public_key(ca_seed);
    ours = again == *der;
    sodium_memzero(again.data(), again.size());
  }
  sodium_memzero(der->data(), der->size());
  if (!ours) {
    sodium_memzero(ca_seed.data(), ca_seed.size());
    return std::nullopt;
  }
  auto leaf = make_leaf_certificate(owner, ca.get(), ca_seed, user_public, validity);
  sodium_memzero(ca_seed.data(), ca_seed.size());
  if (!leaf.ok()) return quiba::Result<std::string>(std::move(leaf).take_error());
  return certificate_pem(leaf->get());
}

}  // namespace

std::vector<uint8_t> ed25519_pkcs8_with_public_key(const std::array<uint8_t, 32>& seed) {
  static constexpr uint8_t kPrefix[16] = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                          0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  static constexpr uint8_t kPublicKeyTag[3] = {0x81, 0x21, 0x00};
  const auto pk = reg::public_key_of_seed(seed);
  std::vector<uint8_t> der(83);
  auto at = std::copy(std::begin(kPrefix), std::end(kPrefix), der.begin());
  at = std::copy(seed.begin(), seed.end(), at);
  at = std::copy(std::begin(kPublicKeyTag), std::end(kPublicKeyTag), at);
  std::copy(pk.begin(), pk.end(), at);
  return der;
}

quiba::Result<SealState> ensure_local_ca(const reg::IdentityFile& key, const std::filesystem::path& folder) {
  return ensure_local_ca(key, folder, now_utc());
}

quiba::Result<SealState> ensure_local_ca(const reg::IdentityFile& key, const std::filesystem::path& folder,
                                         Instant now) {
  // An authority whose time is over makes way for a new one; the state
  // stays otherwise, the old authority's certificate kept as an anchor.
  std::optional<SealState> ended;
  const quiba::FileRead stored = quiba::read_whole_file(folder / kStateFile);
  // A pipe or device in its place is no state to replace unasked.
  if (stored.error == quiba::kErrNotRegularFile) return quiba::fail("seal.json: " + quiba::error_text(stored.error));
  if (stored.ok()) {
    auto state = parse_state(stored.bytes);
    if (!state.ok()) return quiba::fail("seal.json: " + state.error());
    const auto pk = user_public_key(key.seed);
    if (pk && carries_key(state->leaf_cert, std::vector<uint8_t>(pk->begin(), pk->end()))) {
      const auto ca = certificate_validity(state->ca_cert);
      const auto leaf = certificate_validity(state->leaf_cert);
      // Signed on a clock that is behind the authority's own start, no seal
      // could verify (a leaf lies within its authority's validity).
      if (ca && now < ca->not_before) {
        return quiba::fail("Die lokale CA gilt erst ab " + rfc3339_utc(ca->not_before) +
                           " — Datum und Uhrzeit des Rechners prüfen");
      }
      if (!ca || !(ca->not_after < now)) {
        // A leaf outside its validity, reaching beyond its authority's, or
        // issued by another authority signs seals that do not verify (at
        // once or later): the authority issues a new one within its own
        // validity, and everything else stays.
        if (leaf && inside(*leaf, now) &&
            (!ca || (inside(*ca, leaf->not_before) && inside(*ca, leaf->not_after) &&
                     issued_by(state->leaf_cert, state->ca_cert))))
          return state;
        Validity within = years_from(now, kCaYears);
        if (ca) {
          within.not_before = std::max(within.not_before, ca->not_before);
          within.not_after = std::min(within.not_after, ca->not_after);
        }
        if (auto renewed = renewed_leaf(*state, key.owner, *pk, within)) {
          state->leaf_cert = QUIBA_TRY(std::move(*renewed));
          QUIBA_TRY_STATUS(save_state(*state, folder));
          return state;
        }
      } else {
        ended = std::move(*state);
      }
    }
  }

  std::array<uint8_t, 32> ca_seed{};
  if (sodium_init() < 0) return quiba::fail("Zufallsquelle nicht verfügbar");
  randombytes_buf(ca_seed.data(), ca_seed.size());
  const auto ca_public = reg::public_key_of_seed(ca_seed);
  auto ca = make_ca_certificate(key.owner, ca_seed, ca_public, years_from(now, kCaYears));
  if (!ca.ok()) {
    sodium_memzero(ca_seed.data(), ca_seed.size());
    return std::move(ca).take_error();
  }

  auto decoded = quiba::base64::decode(key.seed);
  if (!decoded.ok() || (*decoded).size() != 32) {
    sodium_memzero(ca_seed.data(), ca_seed.size());
    if (!decoded.ok()) return quiba::fail("Schlüssel nicht lesbar: " + decoded.error());
    sodium_memzero((*decoded).data(), (*decoded).size());
    return quiba::fail("Schlüssel: Seed hat nicht 32 Byte");
  }
  sodium_memzero((*decoded).data(), (*decoded).size());
  const auto user_public = user_public_key(key.seed);
  auto leaf = make_leaf_certificate(key.owner, ca->get(), ca_seed, *user_public, years_from(now, kFirstLeafYears));

  SealState state;
  if (ended) {
    // The same key: installed certificates still hold.
    state = *ended;
    state.former_ca_certs = ended->former_ca_certs.value_or("") + ended->ca_cert;
  }
  std::vector<uint8_t> pkcs8 = ed25519_pkcs8_with_public_key(ca_seed);
  sodium_memzero(ca_seed.data(), ca_seed.size());
  state.ca_key = pem_armour("PRIVATE KEY", pkcs8);
  sodium_memzero(pkcs8.data(), pkcs8.size());
  if (!leaf.ok()) return std::move(leaf).take_error();
  state.ca_cert = QUIBA_TRY(certificate_pem(ca->get()));
  state.leaf_cert = QUIBA_TRY(certificate_pem(leaf->get()));
  QUIBA_TRY_STATUS(save_state(state, folder));
  return state;
}

}  // namespace seal
