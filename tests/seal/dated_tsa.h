#pragma once
// A time-stamping authority of the tests' own that stamps at a time the test
// chooses (long past, or while a certificate was still valid), with a
// certificate whose validity the test chooses too: answered in process
// (`respond`) or over loopback HTTP (`url`), as the seal's signer asks.
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <string>
#include <string_view>

#include "common/loopback_server.h"
#include "test_pki.h"

namespace seal_test {

class DatedTsa {
 public:
  // A self-signed P-256 authority (critical timeStamping usage) valid from
  // `not_before` to `not_after`, stamping at `at`.
  DatedTsa(time_t not_before, time_t not_after, time_t at)
      : at_(at), server_([this](const quiba_test::HttpRequest& r, quiba_test::HttpConnection& c) {
          const std::string reply = respond(r.body);
          c.respond(reply.empty() ? 500 : 200, {{"Content-Type", "application/timestamp-reply"}}, reply);
        }) {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 9);
    set_name(X509_get_subject_name(cert_), "Test Dated TSA");
    X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
    ASN1_TIME_set(X509_getm_notBefore(cert_), not_before);
    ASN1_TIME_set(X509_getm_notAfter(cert_), not_after);
    X509_set_pubkey(cert_, key_);
    // Validators want the authority key identifier on it too.
    add_extension(cert_, cert_, NID_ext_key_usage, "critical,timeStamping");
    add_extension(cert_, cert_, NID_key_usage, "critical,digitalSignature");
    add_extension(cert_, cert_, NID_subject_key_identifier, "hash");
    add_extension(cert_, cert_, NID_authority_key_identifier, "keyid:always");
    X509_sign(cert_, key_, EVP_sha256());
  }
  ~DatedTsa() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  DatedTsa(const DatedTsa&) = delete;
  DatedTsa& operator=(const DatedTsa&) = delete;

  std::string pem() const { return pem_of(cert_); }
  std::string url() const { return server_.url("/"); }
  // The signature of every later token spoilt (one bit of it flipped).
  void spoil_signatures() { spoil_ = true; }

  // The DER TimeStampResp to a DER TimeStampReq; empty when it cannot be made.
  std::string respond(std::string_view request) const {
    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    TS_RESP_CTX_set_signer_cert(ctx, cert_);
    TS_RESP_CTX_set_signer_key(ctx, key_);
    TS_RESP_CTX_set_def_policy(ctx, policy);
    TS_RESP_CTX_add_md(ctx, EVP_sha256());
    TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256());
    TS_RESP_CTX_set_ess_cert_id_digest(ctx, EVP_sha256());
    TS_RESP_CTX_set_time_cb(ctx, &DatedTsa::time_of, const_cast<time_t*>(&at_));
    BIO* in = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
    TS_RESP* resp = TS_RESP_create_response(ctx, in);
    std::string out;
    if (resp && spoil_) {
      // The last byte of the DER is the end of the token's signature value.
      PKCS7* token = TS_RESP_get_token(resp);
      PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token), 0);
      ASN1_OCTET_STRING* sig = si->enc_digest;
      auto* d = const_cast<unsigned char*>(ASN1_STRING_get0_data(sig));
      d[ASN1_STRING_length(sig) / 2] ^= 0x01;
    }
    unsigned char* der = nullptr;
    const int len = resp ? i2d_TS_RESP(resp, &der) : 0;
    if (len > 0) out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    TS_RESP_free(resp);
    BIO_free(in);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_free(ctx);
    return out;
  }

 private:
  static int time_of(TS_RESP_CTX*, void* data, long* sec, long* usec) {
    *sec = static_cast<long>(*static_cast<time_t*>(data));
    *usec = 0;
    return 1;
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  time_t at_;
  std::atomic<bool> spoil_{false};
  quiba_test::LoopbackServer server_;
};

}  // namespace seal_test
