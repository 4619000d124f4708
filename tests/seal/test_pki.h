#pragma once
// A certificate authority of the tests' own (ECDSA P-384, like the pinned
// root) whose key they hold, issuing Ed25519 certificates for a user's key;
// and key files made from fixed seeds.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "provenance/register/identity.h"

namespace seal_test {

// 2 January of a year, 00:00 UTC: for certificates and time stamps of long
// ago or far ahead.
inline time_t early_in(int year) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mday = 2;
  return timegm(&tm);
}

inline std::array<uint8_t, 32> seed_of(uint8_t fill) {
  std::array<uint8_t, 32> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(fill + i);
  return s;
}

inline provenance::reg::IdentityFile key_file(const std::string& owner, uint8_t fill) {
  return provenance::reg::Identity(owner, seed_of(fill)).to_file("2026-01-01T00:00:00+00:00");
}

inline std::string pem_of(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

inline void set_name(X509_NAME* name, const std::string& cn) {
  X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Test Maker"), -1, -1, 0);
  if (!cn.empty()) {
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
  }
}

// An extension of `subject` in OpenSSL's configuration form, with `issuer`
// for the key identifiers.
inline void add_extension(X509* issuer, X509* subject, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(subject, ext, -1);
  X509_EXTENSION_free(ext);
}

class TestRoot {
 public:
  explicit TestRoot(const std::string& cn = "Test Orvel Root") {
    const time_t now = std::time(nullptr);
    make(cn, now - 86400, now + 86400L * 3650, nullptr);
  }
  // An authority valid from `not_before` to `not_after` (seconds since
  // 1970, in the past or ahead), issued by `issuer` (an intermediate), or
  // self-signed without one.
  TestRoot(const std::string& cn, time_t not_before, time_t not_after, const TestRoot* issuer = nullptr) {
    make(cn, not_before, not_after, issuer);
  }
  ~TestRoot() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  // The root of the given certificate and private key (PEM texts).
  TestRoot(const std::string& cert_pem, const std::string& key_pem) {
    BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    cert_ = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    key_ = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  std::string pem() const { return pem_of(cert_); }

  // An Ed25519 certificate for `public_key` with the given serial and subject
  // commonName (none when empty), valid from yesterday for `days`; with
  // `signing_profile` it carries what a C2PA claim signer needs (authority
  // key id, critical digitalSignature key usage, an extended key usage:
  // `usage`, emailProtection unless given; identity certificates need one
  // meant for signing documents).
  std::string issue(const std::array<uint8_t, 32>& public_key, long serial, const std::string& cn,
                    bool signing_profile = false, long days = 365L * 30,
                    const char* usage = "emailProtection") const {
    const time_t now = std::time(nullptr);
    return make_leaf(public_key, serial, cn, now - 86400, now + 86400L * days, signing_profile ? usage : nullptr);
  }

  // A claim signer's certificate for `public_key` (as issue makes it)
  // valid from `not_before` to `not_after`.
  std::string issue_between(const std::array<uint8_t, 32>& public_key, long serial, const std::string& cn,
                            time_t not_before, time_t not_after) const {
    return make_leaf(public_key, serial, cn, not_before, not_after, "emailProtection");
  }

 private:
  void make(const std::string& cn, time_t not_before, time_t not_after, const TestRoot* issuer) {
    key_ = EVP_EC_gen("P-384");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), issuer ? 2 : 1);
    set_name(X509_get_subject_name(cert_), cn);
    X509* signer = issuer ? issuer->cert_ : cert_;
    X509_set_issuer_name(cert_, X509_get_subject_name(signer));
    ASN1_TIME_set(X509_getm_notBefore(cert_), not_before);
    ASN1_TIME_set(X509_getm_notAfter(cert_), not_after);
    X509_set_pubkey(cert_, key_);
    add_extension(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert_, cert_, NID_subject_key_identifier, "hash");
    if (issuer) add_extension(signer, cert_, NID_authority_key_identifier, "keyid:always");
    X509_sign(cert_, issuer ? issuer->key_ : key_, EVP_sha384());
  }

  // With the signing profile when `usage` is given.
  std::string make_leaf(const std::array<uint8_t, 32>& public_key, long serial, const std::string& cn,
                        time_t not_before, time_t not_after, const char* usage) const {
    EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_set_issuer_name(x, X509_get_subject_name(cert_));
    set_name(X509_get_subject_name(x), cn);
    ASN1_TIME_set(X509_getm_notBefore(x), not_before);
    ASN1_TIME_set(X509_getm_notAfter(x), not_after);
    X509_set_pubkey(x, pk);
    if (usage) {
      add_extension(cert_, x, NID_authority_key_identifier, "keyid:always");
      add_extension(cert_, x, NID_key_usage, "critical,digitalSignature");
      add_extension(cert_, x, NID_ext_key_usage, usage);
    }
    X509_sign(x, key_, EVP_sha384());
    std::string out = pem_of(x);
    X509_free(x);
    EVP_PKEY_free(pk);
    return out;
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

// The document-signing extended key usage, for identity certificates.
inline constexpr const char* kDocumentSigning = "1.3.6.1.5.5.7.3.36";

// The local authority's key as seal.json stores it: the 83-byte PKCS#8
// document with the public key, which the library does not read (the seed
// lies at offset 16).
inline EVP_PKEY* local_authority_key(const std::string& ca_key_pem) {
  std::string body;
  for (std::size_t at = 0; at < ca_key_pem.size();) {
    const std::size_t end = std::min(ca_key_pem.find('\n', at), ca_key_pem.size());
    if (ca_key_pem.compare(at, 5, "-----") != 0) body += ca_key_pem.substr(at, end - at);
    at = end + 1;
  }
  std::vector<unsigned char> der(body.size());
  EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, der.data() + 16, 32);
}

// The local authority's certificate made again with its stored key (PKCS#8
// as seal.json stores it) and the same name, profile and serial
// (`ca_cert_pem`), but valid from `not_before` to `not_after`: an authority
// whose time is over, or not begun.
inline std::string local_authority(const std::string& ca_cert_pem, const std::string& ca_key_pem, time_t not_before,
                                   time_t not_after) {
  BIO* bio = BIO_new_mem_buf(ca_cert_pem.data(), static_cast<int>(ca_cert_pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY* key = local_authority_key(ca_key_pem);
  ASN1_TIME_set(X509_getm_notBefore(x), not_before);
  ASN1_TIME_set(X509_getm_notAfter(x), not_after);
  X509_sign(x, key, nullptr);
  std::string out = pem_of(x);
  EVP_PKEY_free(key);
  X509_free(x);
  return out;
}

// A leaf for `public_key` as the local authority issues it (the authority's
// certificate and PKCS#8 key as seal.json stores them), valid from `from_days`
// to `to_days` days from now: one whose validity lies in the past, or ahead.
inline std::string local_leaf(const std::string& ca_cert_pem, const std::string& ca_key_pem,
                              const std::array<uint8_t, 32>& public_key, const std::string& owner, long from_days,
                              long to_days) {
  BIO* bio = BIO_new_mem_buf(ca_cert_pem.data(), static_cast<int>(ca_cert_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY* ca_key = local_authority_key(ca_key_pem);
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 77);
  X509_set_issuer_name(x, X509_get_subject_name(ca));
  X509_NAME* name = X509_get_subject_name(x);
  for (const int nid : {NID_commonName, NID_organizationName})
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(owner.c_str()), -1, -1,
                               0);
  X509_gmtime_adj(X509_getm_notBefore(x), 86400L * from_days);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * to_days);
  X509_set_pubkey(x, pk);
  add_extension(ca, x, NID_authority_key_identifier, "keyid:always");
  add_extension(ca, x, NID_key_usage, "critical,digitalSignature");
  add_extension(ca, x, NID_ext_key_usage, "emailProtection");
  X509_sign(x, ca_key, nullptr);
  std::string out = pem_of(x);
  X509_free(x);
  EVP_PKEY_free(pk);
  EVP_PKEY_free(ca_key);
  X509_free(ca);
  return out;
}

}  // namespace seal_test
