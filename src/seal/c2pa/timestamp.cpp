/*
 * Builds the bytes a time-stamping authority stamps over a claim signature, writes a DER request
 * for their SHA-256 digest, takes the token out of the authority's answer after checking it, and
 * judges a stored token later. OpenSSL objects are held by the owning pointers declared below, so
 * every early return frees them. Encoding goes through der_of, and imprint comparison goes through
 * imprint_matches. The answer check compares a ready digest, while the stored-token check hashes
 * the stamped bytes itself. A StampCheck stays Malformed unless a later step sets another kind.
 */
#include "seal/c2pa/timestamp.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "seal/c2pa/cbor.h"
#include "seal/c2pa/openssl_ptr.h"

namespace seal::c2pa {
namespace {

using ReqPtr = OpenSslPtr<TS_REQ, TS_REQ_free>;
using ImprintPtr = OpenSslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using AlgorPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using IntPtr = OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using RespPtr = OpenSslPtr<TS_RESP, TS_RESP_free>;
using InfoPtr = OpenSslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free>;
using MdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Passing a null output pointer lets the encoder allocate the buffer; the bytes are copied and the
// buffer freed. An empty result means failure, which callers test for.
template <typename T, typename Encode>
std::string der_of(const T* value, Encode encode) {
  unsigned char* out = nullptr;
  const int len = encode(value, &out);
  if (len <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  OPENSSL_free(out);
  return der;
}

// Whether the imprint names `md` (or, without `md`, any known digest) and
// holds the hash of `stamped` under it.
bool imprint_matches(const TS_MSG_IMPRINT* imprint, std::string_view stamped_or_digest, bool is_digest) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(const_cast<TS_MSG_IMPRINT*>(imprint)));
  const ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(const_cast<TS_MSG_IMPRINT*>(imprint));
  if (!oid || !msg) return false;
  const std::string_view held(reinterpret_cast<const char*>(ASN1_STRING_get0_data(msg)),
                              static_cast<std::size_t>(ASN1_STRING_length(msg)));
  // A ready digest is accepted only under SHA-256, the one algorithm time_stamp_request names.
  if (is_digest) return OBJ_obj2nid(oid) == NID_sha256 && held == stamped_or_digest;
  const int nid = OBJ_obj2nid(oid);
  // A stored token may use SHA-256, SHA-384 or SHA-512; the stamped bytes are hashed under
  // whichever one the imprint names.
  if (nid != NID_sha256 && nid != NID_sha384 && nid != NID_sha512) return false;
  const EVP_MD* md = EVP_get_digestbynid(nid);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), stamped_or_digest.data(), stamped_or_digest.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
    return false;
  return held == std::string_view(reinterpret_cast<const char*>(out), len);
}

}  // namespace

// The signature is CBOR-encoded as a byte string and then wrapped as a byte string again. The
// external data slot is an empty byte string.
std::string countersignature_input(std::string_view protected_bytes, std::string_view signature) {
  using cbor::Value;
  return cbor::encode(Value::array({Value::str("CounterSignature"), Value::bytes(protected_bytes), Value::bytes(""),
                                    Value::bytes(cbor::encode(Value::bytes(signature)))}));
}

// Unlike countersignature_input, the claim bytes go in once, without the inner CBOR wrapping.
std::string claim_countersignature_input(std::string_view protected_bytes, std::string_view claim) {
  using cbor::Value;
  return cbor::encode(
      Value::array({Value::str("CounterSignature"), Value::bytes(protected_bytes), Value::bytes(""), Value::bytes(claim)}));
}

std::string time_stamp_request(std::string_view digest, uint64_t nonce) {
  ReqPtr req(TS_REQ_new());
  ImprintPtr imprint(TS_MSG_IMPRINT_new());
  AlgorPtr algo(X509_ALGOR_new());
  IntPtr n(ASN1_INTEGER_new());
  // Any allocation failure gives an empty string, as does every later failing step.
  if (!req || !imprint || !algo || !n) return {};
  // The imprint is always labelled SHA-256, whatever length `digest` has.
  X509_ALGOR_set_md(algo.get(), EVP_sha256());
  // The certificate request flag asks the authority to put its certificate in the token. Without
  // it, check_time_stamp finds no signer certificate to verify against.
  if (TS_REQ_set_version(req.get(), 1) != 1 || TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(bytes_of(digest)),
                             static_cast<int>(digest.size())) != 1 ||
      TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 || ASN1_INTEGER_set_uint64(n.get(), nonce) != 1 ||
      TS_REQ_set_nonce(req.get(), n.get()) != 1 || TS_REQ_set_cert_req(req.get(), 1) != 1)
    return {};
  return der_of(req.get(), [](const TS_REQ* r, unsigned char** out) { return i2d_TS_REQ(r, out); });
}

quiba::Result<std::string> time_stamp_token(std::string_view response, std::string_view digest, uint64_t nonce) {
  const unsigned char* p = bytes_of(response);
  RespPtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(response.size())));
  if (!resp) return quiba::fail("the time stamp answer is not an RFC 3161 response");
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get()));
  // A missing status becomes -1 and is refused. Only 0 (granted) and 1 (granted with
  // modifications) pass.
  const long granted = status ? ASN1_INTEGER_get(status) : -1;
  if (granted != 0 && granted != 1) {
    return quiba::fail("the time stamp authority refused the request (status " + std::to_string(granted) + ")");
  }
  TS_TST_INFO* info = TS_RESP_get_tst_info(resp.get());
  PKCS7* token = TS_RESP_get_token(resp.get());
  if (!info || !token) return quiba::fail("the time stamp answer holds no token");
  const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(info);
  uint64_t got = 0;
  // An absent nonce, or one too large for 64 bits, fails like a differing one.
  if (!answered || ASN1_INTEGER_get_uint64(&got, answered) != 1 || got != nonce) {
    return quiba::fail("the time stamp answers another request (nonce differs)");
  }
  if (!imprint_matches(TS_TST_INFO_get_msg_imprint(info), digest, true)) {
    return quiba::fail("the time stamp covers other data than the signature");
  }
  std::string der = der_of(token, [](const PKCS7* t, unsigned char** out) { return i2d_PKCS7(t, out); });
  if (der.empty()) return quiba::fail("the time stamp token cannot be written");
  return der;
}

StampCheck check_time_stamp(std::string_view token, std::string_view stamped) {
  StampCheck out;
  const unsigned char* p = bytes_of(token);
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())));
  // The parse must consume the whole token; trailing bytes after the structure count as malformed.
  if (!cms || p != bytes_of(token) + token.size()) {
    out.reason = "the time stamp token is not a CMS structure";
    return out;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo) {
    out.reason = "the time stamp token is not a signed TSTInfo";
    return out;
  }
  // CMS_verify writes the encapsulated TSTInfo into this memory buffer. No extra certificates are
  // passed, so the signer's certificate must come from the token itself.
  BioPtr content(BIO_new(BIO_s_mem()));
  // Only the signature is judged here; trust in the authority is another matter.
  if (!content ||
      CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    // The error queue is cleared so that no later OpenSSL call in this thread sees these errors.
    ERR_clear_error();
    out.reason = "the time stamp signature does not verify";
    return out;
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(content.get(), &data);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(data);
  // An empty content buffer (len 0) leaves info null, which the next check reports.
  InfoPtr info(len > 0 ? d2i_TS_TST_INFO(nullptr, &q, len) : nullptr);
  if (!info) {
    out.reason = "the time stamp token holds no TSTInfo";
    return out;
  }
  // This is the only place where the kind becomes Mismatch; the earlier failures stay Malformed.
  if (!imprint_matches(TS_TST_INFO_get_msg_imprint(info.get()), stamped, false)) {
    out.kind = StampCheck::Kind::Mismatch;
    out.reason = "the time stamp covers other data than the signature";
    return out;
  }
  std::tm tm{};
  const ASN1_GENERALIZEDTIME* when = TS_TST_INFO_get_time(info.get());
  if (!when || ASN1_TIME_to_tm(when, &tm) != 1) {
    out.reason = "the time stamp has no readable time";
    return out;
  }
  // timegm reads the broken-down time as UTC, matching the GeneralizedTime the authority wrote.
  time_t seconds = timegm(&tm);
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  // Exactly one signer is required; with zero or several, tsa is null and the stamp counts as
  // outside validity.
  X509* tsa = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  // Both comparisons are strict, so a time equal to notBefore or notAfter lies outside. A
  // comparison error, which returns 0, also lies outside.
  const bool inside = tsa && X509_cmp_time(X509_get0_notBefore(tsa), &seconds) == -1 &&
                      X509_cmp_time(X509_get0_notAfter(tsa), &seconds) == 1;
  if (inside) {
    const auto der = [](const X509* x) {
      return der_of(x, [](const X509* c, unsigned char** o) { return i2d_X509(c, o); });
    };
    // The authority's certificate goes first, and carried copies equal to it are skipped. This is
    // the order stamp_authority_trusted relies on.
    out.certificates.push_back(der(tsa));
    STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
    for (int i = 0; carried && i < sk_X509_num(carried); ++i) {
      const X509* c = sk_X509_value(carried, i);
      if (X509_cmp(c, tsa) != 0) out.certificates.push_back(der(c));
    }
    // CMS_get1_certs hands over references that must be released here. The signer stack is freed
    // shallowly below because its certificates stay owned by cms.
    sk_X509_pop_free(carried, X509_free);
  }
  sk_X509_free(signers);
  if (!inside) {
    out.kind = StampCheck::Kind::OutsideValidity;
    out.reason = "the time stamp lies outside its authority's certificate validity";
    return out;
  }
  // The formatted text is 25 characters for a four-digit year, which fits in 40 with the
  // terminator.
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  out.kind = StampCheck::Kind::Validated;
  out.gen_time = text;
  out.gen_seconds = static_cast<int64_t>(seconds);
  return out;
}

}  // namespace seal::c2pa
