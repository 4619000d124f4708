/*
 * Reads X.509 certificates with OpenSSL: the validity period in UTC seconds, and the raw public
 * key when it is Ed25519. OpenSSL objects sit in unique_ptrs with their free functions, so every
 * early return releases them. certificate_period parses one DER blob. pem_certificates walks a PEM
 * text through a memory BIO, re-encodes each certificate as DER and as fresh PEM, and stops at the
 * first one it cannot fully take. The failure paths clear OpenSSL's per-thread error queue, so
 * those errors do not linger for later OpenSSL calls on the thread.
 */
#include "provenance/register/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <ctime>
#include <memory>

namespace provenance::reg {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using MemBio = std::unique_ptr<BIO, BioFree>;

std::optional<CertificatePeriod> period_of(const X509* x) {
  std::tm before{};
  std::tm after{};
  if (ASN1_TIME_to_tm(X509_get0_notBefore(x), &before) != 1 || ASN1_TIME_to_tm(X509_get0_notAfter(x), &after) != 1)
    return std::nullopt;
  // timegm reads the broken-down time as UTC, where mktime would apply the local zone.
  return CertificatePeriod{static_cast<int64_t>(timegm(&before)), static_cast<int64_t>(timegm(&after))};
}

std::optional<std::array<uint8_t, 32>> ed25519_key_of(X509* x) {
  // The key is borrowed from the certificate and is not freed here.
  const EVP_PKEY* key = X509_get0_pubkey(x);
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
  std::array<uint8_t, 32> out{};
  // len goes in as the buffer size and comes back as the key length; any length other than 32 is
  // refused.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<CertificatePeriod> certificate_period(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  const CertPtr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) {
    ERR_clear_error();
    return std::nullopt;
  }
  return period_of(x.get());
}

std::vector<PemCertificate> pem_certificates(std::string_view text) {
  std::vector<PemCertificate> out;
  // BIO_new_mem_buf takes an int length, so a longer text yields no certificates.
  if (text.size() > INT_MAX) return out;
  const MemBio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  while (in) {
    const CertPtr x(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!x) break;
    const auto period = period_of(x.get());
    // With a null pointer, i2d_X509 allocates the DER buffer itself; both paths below free it with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = i2d_X509(x.get(), &der);
    const MemBio pem(BIO_new(BIO_s_mem()));
    // A certificate without a readable period or encoding ends the walk, and certificates already
    // collected are kept.
    if (!period || len <= 0 || !pem || PEM_write_bio_X509(pem.get(), x.get()) != 1) {
      OPENSSL_free(der);
      break;
    }
    PemCertificate c;
    c.der.assign(der, der + len);
    OPENSSL_free(der);
    char* data = nullptr;
    // The data pointer refers into the BIO's buffer, so it is copied before the BIO is freed at
    // the end of the iteration.
    const long pem_len = BIO_get_mem_data(pem.get(), &data);
    c.pem.assign(data, static_cast<std::size_t>(pem_len));
    c.period = *period;
    c.ed25519_key = ed25519_key_of(x.get());
    out.push_back(std::move(c));
  }
  // The reader's complaint about the end of the text (or a bad block) is no error here.
  ERR_clear_error();
  return out;
}

}  // namespace provenance::reg
