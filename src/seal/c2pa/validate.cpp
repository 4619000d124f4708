#include "seal/c2pa/validate.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <brotli/decode.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <vector>

#include "base/utf8_lossy.h"
#include "seal/c2pa/cbor.h"
#include "seal/c2pa/openssl_ptr.h"
#include "seal/c2pa/bmff.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/cose.h"
#include "seal/c2pa/jumbf.h"
#include "seal/c2pa/timestamp.h"

namespace seal::c2pa {
namespace {

using Json = nlohmann::ordered_json;
using cbor::Value;

using X509Ptr = OpenSslPtr<X509, X509_free>;
using StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using MdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

X509Ptr parse_der(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return X509Ptr(x);
}

std::optional<std::string> name_entry(const X509_NAME* name, int nid) {
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return std::nullopt;
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, s);
  if (len < 0) return std::nullopt;
  std::string out = quiba::utf8_lossy(std::string_view(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len)));
  OPENSSL_free(utf8);
  return out;
}

const EVP_MD* digest_kind(std::string_view alg) {
  return alg == "sha256" ? EVP_sha256() : alg == "sha384" ? EVP_sha384() : alg == "sha512" ? EVP_sha512() : nullptr;
}

// The hash of the pieces one after another; nothing for an unknown algorithm.
std::optional<std::string> digest_of(std::string_view alg, const std::vector<std::string_view>& pieces) {
  const EVP_MD* md = digest_kind(alg);
  if (!md) return std::nullopt;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
  for (const std::string_view p : pieces)
    if (EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) return std::nullopt;
  std::string out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) return std::nullopt;
  return out;
}

std::optional<std::string> digest(std::string_view alg, std::string_view bytes) { return digest_of(alg, {bytes}); }

// The certificate profile a claim signer must meet.
std::optional<std::string> profile_fault(X509* leaf) {
  if (X509_get_version(leaf) != 2) return "certificate is not X.509 version 3";
  switch (X509_get_signature_nid(leaf)) {
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_rsassaPss:
    case NID_ED25519: break;
    default: return "certificate signature algorithm not allowed";
  }
  const uint32_t flags = X509_get_extension_flags(leaf);
  if (flags & EXFLAG_CA) return "signing certificate is a CA";
  if (flags & EXFLAG_CRITICAL) return "certificate has an unknown critical extension";
  if (!X509_get0_authority_key_id(leaf)) return "certificate has no authority key identifier";
  if (!(flags & EXFLAG_KUSAGE) || !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE))
    return "certificate key usage lacks digitalSignature";
  if (X509_get_key_usage(leaf) & KU_KEY_CERT_SIGN) return "certificate key usage has keyCertSign";
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) return "certificate has no extended key usage";
  static const char* const kAccepted[] = {"1.3.6.1.5.5.7.3.4",  "1.3.6.1.5.5.7.3.36",     "1.3.6.1.5.5.7.3.8",
                                          "1.3.6.1.5.5.7.3.9",  "1.3.6.1.4.1.311.76.59.1.9", "1.3.6.1.4.1.62558.2.1"};
  bool accepted = false;
  bool any = false;
  bool exclusive = false;
  const int n = sk_ASN1_OBJECT_num(eku);
  for (int i = 0; i < n; ++i) {
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku, i), 1);
    const std::string_view o(oid);
    if (o == "2.5.29.37.0") any = true;
    if (o == "1.3.6.1.5.5.7.3.8" || o == "1.3.6.1.5.5.7.3.9") exclusive = true;
    for (const char* a : kAccepted) accepted = accepted || o == a;
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  if (any) return "certificate allows any extended key usage";
  if (!accepted) return "certificate has no accepted extended key usage";
  if (exclusive && n != 1) return "time-stamping or OCSP usage must stand alone";
  return std::nullopt;
}

// Why a certificate that meets the signer profile still does not name an
// identity that can be trusted: an identity credential must be meant for
// signing documents (any accepted usage but e-mail protection), or, for an
// e-mail certificate, be issued under a CA/Browser Forum S/MIME policy that
// validated the organisation, sponsor or individual (not the legacy or the
// mailbox-only policies). The same model other C2PA readers apply.
std::optional<std::string> identity_fault(X509* leaf) {
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) return "identity certificate has no extended key usage";
  bool other = false;
  const int n = sk_ASN1_OBJECT_num(eku);
  for (int i = 0; i < n; ++i) {
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku, i), 1);
    other = other || std::string_view(oid) != "1.3.6.1.5.5.7.3.4";
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  if (other) return std::nullopt;
  auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(leaf, NID_certificate_policies, nullptr, nullptr));
  bool validated = false;
  for (int i = 0; policies && i < sk_POLICYINFO_num(policies); ++i) {
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid, sk_POLICYINFO_value(policies, i)->policyid, 1);
    for (const char* p : {"2.23.140.1.5.2.2", "2.23.140.1.5.2.3", "2.23.140.1.5.3.2", "2.23.140.1.5.3.3",
                          "2.23.140.1.5.4.2", "2.23.140.1.5.4.3"})
      validated = validated || std::string_view(oid) == p;
  }
  CERTIFICATEPOLICIES_free(policies);
  if (validated) return std::nullopt;
  return "an e-mail certificate without a validated S/MIME policy does not name an identity";
}

// Whether a certificate is valid at `at` (now when absent).
bool valid_at(const X509* x, std::optional<time_t> at) {
  if (!at) return X509_cmp_current_time(X509_get0_notBefore(x)) < 0 && X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
  time_t t = *at;
  return X509_cmp_time(X509_get0_notBefore(x), &t) < 0 && X509_cmp_time(X509_get0_notAfter(x), &t) > 0;
}

// The certificates from `leaf` up to an anchor (the anchor included), when
// its chain leads to one, validity left aside; empty otherwise.
std::vector<X509Ptr> anchored_chain(X509* leaf, const std::vector<X509Ptr>& rest, std::string_view anchors_pem) {
  StorePtr store(X509_STORE_new());
  BIO* bio = BIO_new_mem_buf(anchors_pem.data(), static_cast<int>(anchors_pem.size()));
  int added = 0;
  while (X509* a = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    added += X509_STORE_add_cert(store.get(), a) == 1;
    X509_free(a);
  }
  BIO_free(bio);
  ERR_clear_error();
  std::vector<X509Ptr> out;
  if (added == 0) return out;
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  for (const X509Ptr& c : rest) {
    X509_up_ref(c.get());
    sk_X509_push(untrusted.get(), c.get());
  }
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1) return out;
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  if (X509_verify_cert(ctx.get()) == 1) {
    const STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; i < sk_X509_num(built); ++i) {
      X509* c = sk_X509_value(built, i);
      X509_up_ref(c);
      out.emplace_back(c);
    }
  }
  ERR_clear_error();
  return out;
}

// Whether the certificates are all valid at every one of `times`.
bool valid_throughout(const std::vector<X509Ptr>& certs, const std::vector<std::optional<time_t>>& times) {
  for (const X509Ptr& c : certs)
    for (const auto& t : times)
      if (!valid_at(c.get(), t)) return false;
  return true;
}

// Whether a validated time stamp's authority can be trusted: its
// certificate names its issuer's key and is meant for time stamping, and
// leads to an anchor with every certificate valid at the stamped time.
bool stamp_authority_trusted(const StampCheck& stamp, std::string_view anchors_pem) {
  std::vector<X509Ptr> certs;
  for (const std::string& der : stamp.certificates) {
    X509Ptr x = parse_der(der);
    if (!x) return false;
    certs.push_back(std::move(x));
  }
  if (certs.empty()) return false;
  X509* tsa = certs.front().get();
  if (!X509_get0_authority_key_id(tsa) || !(X509_get_extension_flags(tsa) & EXFLAG_XKUSAGE) ||
      !(X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP))
    return false;
  const std::vector<X509Ptr> rest(std::make_move_iterator(certs.begin() + 1), std::make_move_iterator(certs.end()));
  const std::vector<X509Ptr> chain = anchored_chain(tsa, rest, anchors_pem);
  return !chain.empty() && valid_throughout(chain, {static_cast<time_t>(stamp.gen_seconds)});
}

// Whether the certificate leads to an anchor with every certificate valid now.
bool trusted(X509* leaf, const std::vector<X509Ptr>& rest, std::string_view anchors_pem) {
  const std::vector<X509Ptr> chain = anchored_chain(leaf, rest, anchors_pem);
  return !chain.empty() && valid_throughout(chain, {std::nullopt});
}

bool verify_signature(int64_t alg, X509* leaf, std::string_view tbs, std::string_view sig) {
  EVP_PKEY* key = X509_get0_pubkey(leaf);
  if (!key) return false;
  const EVP_MD* md = nullptr;
  std::string signature(sig);
  const int type = EVP_PKEY_get_base_id(key);
  bool pss = false;
  if (alg == cose::kEdDsa) {
    if (type != EVP_PKEY_ED25519) return false;
  } else if (alg == -7 || alg == -35 || alg == -36) {
    if (type != EVP_PKEY_EC) return false;
    md = alg == -7 ? EVP_sha256() : alg == -35 ? EVP_sha384() : EVP_sha512();
    // COSE carries r and s side by side; OpenSSL wants DER.
    if (sig.empty() || sig.size() % 2) return false;
    const auto half = static_cast<int>(sig.size() / 2);
    ECDSA_SIG* es = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), half, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + half, half, nullptr);
    ECDSA_SIG_set0(es, r, s);
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(es, &der);
    ECDSA_SIG_free(es);
    if (len <= 0) return false;
    signature.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
  } else if (alg == -37 || alg == -38 || alg == -39) {
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return false;
    md = alg == -37 ? EVP_sha256() : alg == -38 ? EVP_sha384() : EVP_sha512();
    pss = true;
  } else {
    return false;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1) return false;
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1))
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()) == 1;
}

Json ordered_copy(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      Json o = Json::object();
      auto& members = o.get_ref<Json::object_t&>();
      for (const auto& [k, x] : v.items()) members.emplace_back(k, ordered_copy(x));
      return o;
    }
    case nlohmann::json::value_t::array: {
      Json a = Json::array();
      for (const auto& x : v) a.push_back(ordered_copy(x));
      return a;
    }
    case nlohmann::json::value_t::string: return Json(v.get<std::string>());
    case nlohmann::json::value_t::boolean: return Json(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return Json(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Json(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return Json(v.get<double>());
    default: return Json();
  }
}

// A JSON assertion as a value; discarded when it is not JSON or nests deeper
// than CBOR may (deep values would cost stack when copied or written).
Json parse_json(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > cbor::kMaxDepth) return Json(Json::value_t::discarded);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // Read into sorted maps, then copied member by member: an ordered object
  // would look every key up among the ones before it while reading, which
  // takes time quadratic in the number of keys.
  const nlohmann::json sorted = nlohmann::json::parse(text, nullptr, false);
  if (sorted.is_discarded()) return Json(Json::value_t::discarded);
  return ordered_copy(sorted);
}

bool is_manifest(const jumbf::Node& n) {
  return n.super && (n.type_uuid == jumbf::c2pa_type("c2ma") || n.type_uuid == jumbf::c2pa_type("c2um") ||
                     n.type_uuid == jumbf::c2pa_type("c2md"));
}

bool is_update_manifest(const jumbf::Node& n) { return n.type_uuid == jumbf::c2pa_type("c2um"); }

// The most bytes the compressed manifests of one store may unpack to.
constexpr std::size_t kMaxUnpackedBytes = std::size_t(64) << 20;

// Brotli-compressed bytes unpacked, at most `limit` of them.
quiba::Result<std::string> unbrotli(std::string_view in, std::size_t limit) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return quiba::fail("the compressed manifest cannot be unpacked");
  std::string out;
  std::size_t in_left = in.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[65536];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t out_left = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &in_left, &next_in, &out_left, &next_out, nullptr);
    const std::size_t got = sizeof buf - out_left;
    if (out.size() + got > limit) {
      BrotliDecoderDestroyInstance(st);
      return quiba::fail("the compressed manifests unpack to more than " + std::to_string(kMaxUnpackedBytes) + " bytes");
    }
    out.append(reinterpret_cast<const char*>(buf), got);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return quiba::fail("the compressed manifest cannot be unpacked");
  return out;
}

// The manifests of a store in store order, compressed ones (a "c2cm" super
// box holding a Brotli box of the manifest's contents) unpacked. The
// unpacked manifests are kept here; all of them share the store's budget.
struct StoreManifests {
  struct Entry {
    const jumbf::Node* manifest = nullptr;  // the manifest (unpacked when it was compressed)
    std::string_view stored;                // the box as the store holds it
  };
  std::vector<Entry> list;
  std::deque<std::string> unpacked;
  std::deque<jumbf::Node> trees;
};

quiba::Status read_manifests(const jumbf::Node& root, jumbf::Budget& budget, StoreManifests& out) {
  std::size_t unpacked = 0;
  for (const jumbf::Node& n : root.children) {
    if (is_manifest(n)) {
      out.list.push_back({&n, n.whole});
      continue;
    }
    if (!n.super || n.type_uuid != jumbf::c2pa_type("c2cm")) continue;
    const jumbf::Node* brob = nullptr;
    for (const jumbf::Node& c : n.children)
      if (!c.super && c.type == "brob") brob = &c;
    if (!brob || brob->payload.substr(0, 4) != "jumb") return quiba::fail("a compressed manifest holds no manifest");
    std::string contents = QUIBA_TRY(unbrotli(brob->payload.substr(4), kMaxUnpackedBytes - unpacked));
    unpacked += contents.size();
    std::string box;
    for (int i = 3; i >= 0; --i) box.push_back(static_cast<char>(((contents.size() + 8) >> (8 * i)) & 0xFF));
    box += "jumb";
    box += contents;
    out.unpacked.push_back(std::move(box));
    out.trees.push_back(QUIBA_TRY(jumbf::parse(out.unpacked.back(), budget)));
    if (!is_manifest(out.trees.back())) return quiba::fail("a compressed manifest holds no manifest");
    out.list.push_back({&out.trees.back(), n.whole});
  }
  return {};
}

// The first content box of a super box, when it has this type.
const jumbf::Node* content_box(const jumbf::Node* n, std::string_view type) {
  if (!n) return nullptr;
  for (const jumbf::Node& c : n->children) {
    if (!c.super) return c.type == type ? &c : nullptr;
  }
  return nullptr;
}

// The label of an assertion box named by a URI of the manifest `label`, or
// nothing when the URI names something else.
std::optional<std::string> assertion_label(std::string_view url, std::string_view label) {
  for (const std::string& prefix :
       {std::string("self#jumbf=c2pa.assertions/"), "self#jumbf=/c2pa/" + std::string(label) + "/c2pa.assertions/"}) {
    if (url.substr(0, prefix.size()) == prefix) return std::string(url.substr(prefix.size()));
  }
  return std::nullopt;
}

struct Statuses {
  Json success = Json::array();
  Json informational = Json::array();
  Json failure = Json::array();

  void add(Json& list, std::string_view code, const std::string& url, std::string_view explanation = {}) {
    Json e;
    e["code"] = code;
    e["url"] = quiba::utf8_lossy(url);
    if (!explanation.empty()) e["explanation"] = quiba::utf8_lossy(explanation);
    list.push_back(std::move(e));
  }
  void ok(std::string_view code, const std::string& url) { add(success, code, url); }
  void bad(std::string_view code, const std::string& url, std::string_view why = {}) { add(failure, code, url, why); }
};

struct Claim {
  std::optional<Value> value;
  const jumbf::Node* box = nullptr;
  std::string bytes;
};

Claim read_claim(const jumbf::Node& m) {
  Claim c;
  c.box = m.child("c2pa.claim.v2");
  if (!c.box) c.box = m.child("c2pa.claim");
  const jumbf::Node* body = content_box(c.box, "cbor");
  if (!body) return c;
  c.bytes = std::string(body->payload);
  auto v = cbor::decode(body->payload);
  if (v.ok()) c.value = std::move(*v);
  return c;
}

std::string text_or(const Value* v, std::string_view fallback = "") {
  return v && v->is_text() ? v->text : std::string(fallback);
}

// The check of a signature's time stamp: "sigTst2" stamps the signature,
// the older "sigTst" the claim. Nothing when the signature has none.
std::optional<StampCheck> stamp_of(const cose::Sign1& sig, std::string_view claim_bytes) {
  if (!sig.time_stamp_token) return std::nullopt;
  const std::string stamped = sig.time_stamp_v1 ? claim_countersignature_input(sig.protected_bytes, claim_bytes)
                                                : countersignature_input(sig.protected_bytes, sig.signature);
  return check_time_stamp(*sig.time_stamp_token, stamped);
}

// Who signed a COSE signature, as the report shows it: algorithm, the
// subject's commonName, the issuer's organisation and the serial.
std::optional<Json> signature_info(const cose::Sign1& sig) {
  X509Ptr leaf = parse_der(sig.chain.front());
  if (!leaf) return std::nullopt;
  Json info = Json::object();
  if (sig.alg == cose::kEdDsa) info["alg"] = "Ed25519";
  if (const auto o = name_entry(X509_get_issuer_name(leaf.get()), NID_organizationName)) info["issuer"] = *o;
  if (const auto cn = name_entry(X509_get_subject_name(leaf.get()), NID_commonName)) info["common_name"] = *cn;
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(leaf.get()), nullptr)) {
    char* dec = BN_bn2dec(bn);
    if (dec) info["cert_serial_number"] = dec;
    OPENSSL_free(dec);
    BN_free(bn);
  }
  return info;
}

// An identity assertion as the report shows it: what was signed and who
// signed it, instead of the raw signature bytes.
std::optional<Json> identity_view(const Value& data) {
  const Value* payload = data.find("signer_payload");
  const Value* signature = data.find("signature");
  if (!payload || !signature || !signature->is_bytes()) return std::nullopt;
  Json out;
  out["signer_payload"] = cbor::to_json(*payload);
  if (auto sig = cose::parse(signature->text); sig.ok()) {
    if (auto info = signature_info(*sig)) out["signature_info"] = std::move(*info);
  }
  return out;
}

// The report's view of one manifest (nothing is judged here).
std::string ed25519_key_of(std::string_view der) {
  const X509Ptr cert = parse_der(der);
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return {};
  std::string raw(32, '\0');
  std::size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 || len != 32) return {};
  return raw;
}

Json describe(const jumbf::Node& m, const Claim& claim, const std::optional<cose::Sign1>& sig) {
  Json out = Json::object();
  if (claim.value) {
    const Value& c = *claim.value;
    if (const Value* info = c.find("claim_generator_info")) {
      Json infos = Json::array();
      if (info->is_map()) infos.push_back(cbor::to_json(*info));
      else if (info->is_array())
        for (const Value& i : info->items) infos.push_back(cbor::to_json(i));
      out["claim_generator_info"] = infos;
    }
    if (const Value* t = c.find("dc:title"); t && t->is_text()) out["title"] = quiba::utf8_lossy(t->text);
    if (const Value* i = c.find("instanceID"); i && i->is_text()) out["instance_id"] = quiba::utf8_lossy(i->text);
  }
  if (sig) {
    if (auto info = signature_info(*sig)) {
      if (const auto stamp = stamp_of(*sig, claim.bytes); stamp && stamp->kind == StampCheck::Kind::Validated)
        (*info)["time"] = stamp->gen_time;
      out["signature_info"] = std::move(*info);
    }
  }
  // The assertions the claim names (the others are not part of the manifest).
  std::set<std::string> listed;
  if (claim.value) {
    for (const char* key : {"created_assertions", "gathered_assertions", "assertions"}) {
      const Value* list = claim.value->find(key);
      if (!list || !list->is_array()) continue;
      for (const Value& u : list->items)
        if (const auto label = assertion_label(text_or(u.find("url")), m.label)) listed.insert(*label);
    }
  }
  Json assertions = Json::array();
  if (const jumbf::Node* store = m.child("c2pa.assertions")) {
    for (const jumbf::Node& a : store->children) {
      if (!a.super || !listed.count(std::string(a.label))) continue;
      Json entry;
      entry["label"] = quiba::utf8_lossy(a.label);
      if (const jumbf::Node* b = content_box(&a, "cbor")) {
        auto v = cbor::decode(b->payload);
        if (!v.ok()) continue;
        const auto identity = a.label.substr(0, a.label.find("__")) == "cawg.identity" ? identity_view(*v) : std::nullopt;
        entry["data"] = identity ? *identity : cbor::to_json(*v);
      } else if (const jumbf::Node* j = content_box(&a, "json")) {
        Json data = parse_json(j->payload);
        if (data.is_discarded()) continue;
        entry["data"] = std::move(data);
      } else {
        continue;
      }
      assertions.push_back(std::move(entry));
    }
  }
  out["assertions"] = assertions;
  out["ingredients"] = Json::array();
  return out;
}

std::optional<cose::Sign1> read_signature(const jumbf::Node& m, const Claim& claim, std::string* why) {
  if (!claim.value) return std::nullopt;
  const std::string url = text_or(claim.value->find("signature"));
  const std::string absolute = "self#jumbf=/c2pa/" + std::string(m.label) + "/c2pa.signature";
  if (url != absolute && url != "self#jumbf=c2pa.signature") {
    if (why) *why = "claim signature is not in this manifest";
    return std::nullopt;
  }
  const jumbf::Node* body = content_box(m.child("c2pa.signature"), "cbor");
  if (!body) {
    if (why) *why = "claim signature box missing";
    return std::nullopt;
  }
  auto s = cose::parse(body->payload);
  if (!s.ok()) {
    if (why) *why = s.error();
    return std::nullopt;
  }
  return std::move(*s);
}

// `grown`: the binding was made before later manifests were added to the
// store (an update manifest is active), so the store it left out may since
// have grown where it stands: the range that starts where the store starts
// stands for the store as it is now.
void check_data_hash(const Value& data, std::string_view claim_alg, std::string_view file,
                     const container::Found& where, bool grown, const std::string& url, Statuses& st) {
  const Value* exclusions = data.find("exclusions");
  const Value* hash = data.find("hash");
  if (!hash || !hash->is_bytes()) return st.bad("assertion.dataHash.malformed", url, "no hash");
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (exclusions) {
    if (!exclusions->is_array()) return st.bad("assertion.dataHash.malformed", url, "exclusions is not a list");
    for (const Value& e : exclusions->items) {
      const Value* s = e.find("start");
      const Value* l = e.find("length");
      if (!s || !l || s->kind != Value::Kind::Unsigned || l->kind != Value::Kind::Unsigned)
        return st.bad("assertion.dataHash.malformed", url, "exclusion without start and length");
      ranges.emplace_back(s->number, grown && s->number == where.start ? where.length : l->number);
    }
  }
  uint64_t end = 0;
  bool covers_store = false;
  for (const auto& [s, l] : ranges) {
    if (s < end || l > UINT64_MAX - s) return st.bad("assertion.dataHash.malformed", url, "exclusions overlap");
    end = s + l;
    if (end > file.size()) return st.bad("assertion.dataHash.mismatch", url, "exclusion past the end of the file");
    covers_store = covers_store || (s == where.start && l == where.length);
  }
  if (!covers_store)
    return st.bad("assertion.dataHash.mismatch", url, "data hash exclusion does not match the manifest location");
  const std::string alg = text_or(data.find("alg"), claim_alg);
  std::vector<std::string_view> outside;
  uint64_t at = 0;
  for (const auto& [s, l] : ranges) {
    outside.push_back(file.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(s - at)));
    at = s + l;
  }
  outside.push_back(file.substr(static_cast<std::size_t>(at)));
  const auto h = digest_of(alg, outside);
  if (!h) return st.bad("algorithm.unsupported", url, "hash algorithm " + alg);
  if (*h != hash->text) return st.bad("assertion.dataHash.mismatch", url);
  st.ok("assertion.dataHash.match", url);
}

void check_bmff_hash(const Value& data, std::string_view claim_alg, std::string_view file, const std::string& url,
                     Statuses& st) {
  const Value* exclusions = data.find("exclusions");
  const Value* hash = data.find("hash");
  if (!hash || !hash->is_bytes()) return st.bad("assertion.bmffHash.malformed", url, "no hash");
  std::vector<container::bmff::Exclusion> list;
  if (exclusions) {
    if (!exclusions->is_array()) return st.bad("assertion.bmffHash.malformed", url, "exclusions is not a list");
    for (const Value& e : exclusions->items) {
      const std::string xpath = text_or(e.find("xpath"));
      // Still images are hashed box by box at the top level only.
      if (xpath.size() != 5 || xpath[0] != '/') return st.bad("assertion.bmffHash.malformed", url, "xpath " + xpath);
      container::bmff::Exclusion x;
      x.type = xpath.substr(1);
      const Value* d = e.find("data");
      if (d && !d->is_array()) return st.bad("assertion.bmffHash.malformed", url, "data is not a list");
      for (const Value& item : d ? d->items : std::vector<Value>()) {
        const Value* o = item.find("offset");
        const Value* v = item.find("value");
        if (!o || o->kind != Value::Kind::Unsigned || !v || !v->is_bytes())
          return st.bad("assertion.bmffHash.malformed", url, "data without offset and value");
        x.data.emplace_back(o->number, v->text);
      }
      const Value* sub = e.find("subset");
      if (sub && !sub->is_array()) return st.bad("assertion.bmffHash.malformed", url, "subset is not a list");
      for (const Value& item : sub ? sub->items : std::vector<Value>()) {
        const Value* o = item.find("offset");
        const Value* l = item.find("length");
        if (!o || o->kind != Value::Kind::Unsigned || !l || l->kind != Value::Kind::Unsigned)
          return st.bad("assertion.bmffHash.malformed", url, "subset without offset and length");
        x.subset.emplace_back(o->number, l->number);
      }
      list.push_back(std::move(x));
    }
  }
  const std::string alg = text_or(data.find("alg"), claim_alg);
  const EVP_MD* md = digest_kind(alg);
  if (!md) return st.bad("algorithm.unsupported", url, "hash algorithm " + alg);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return st.bad("algorithm.unsupported", url);
  const quiba::Status fed = container::bmff::feed_hash_input(file, list, [&ctx](std::string_view piece) {
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  });
  if (!fed.ok()) return st.bad("assertion.bmffHash.mismatch", url, fed.error());
  std::string h(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(h.data()), &len) != 1 || h != hash->text)
    return st.bad("assertion.bmffHash.mismatch", url);
  st.ok("assertion.bmffHash.match", url);
}

// `soft_binding`: whether the manifest has a soft binding, which a
// watermark action must name.
void check_actions(const Value& data, bool soft_binding, const std::string& url, Statuses& st) {
  const Value* actions = data.find("actions");
  if (!actions || !actions->is_array()) return st.bad("assertion.action.malformed", url, "no actions list");
  for (const Value& a : actions->items) {
    const std::string action = text_or(a.find("action"));
    if (action.empty()) return st.bad("assertion.action.malformed", url, "action without name");
    if (action == "c2pa.created" && !a.find("digitalSourceType"))
      return st.bad("assertion.action.malformed", url, "c2pa.created action must have a digitalSourceType");
    if (action == "c2pa.watermarked" && !soft_binding)
      return st.bad("assertion.action.softBindingMissing", url, "c2pa.watermarked action without a soft binding");
  }
}

// What validating one manifest needs beyond the manifest itself.
struct Context {
  std::string_view file;
  const container::Found* where = nullptr;
  std::string_view anchors_pem;
  bool verify_trust = false;
  bool strict = false;
  // Every manifest of the store by label (nullptr when not unique).
  std::map<std::string_view, const jumbf::Node*> manifests;
  // Filled for the active manifest: its ingredients as the report shows
  // them, and the results of validating their manifests.
  Json ingredients = Json::array();
  Json deltas = Json::array();
  Json delta_failures = Json::array();
  // Each ingredient manifest is validated once, however many ingredients
  // (at whatever depth) name it: a hostile store cannot make the work grow
  // with the product of its ingredients. `done` is false while a manifest is
  // being validated, so that manifests naming each other end.
  struct Checked {
    Statuses statuses;
    bool done = false;
  };
  std::map<const jumbf::Node*, Checked> checked;
  // The manifest an active update manifest updates: its hard binding is
  // checked against the file.
  const jumbf::Node* binding_from = nullptr;
  bool active_is_update = false;
};

bool all_zero(const Value* pad) {
  return !pad || (pad->is_bytes() && pad->text.find_first_not_of('\0') == std::string::npos);
}

// An X.509 identity assertion: it must name the hard binding among the
// assertions it signs, with their current hashes; its COSE signature must
// verify over the signed payload; and, when trust is judged, its
// certificate must meet the signer profile and lead to an anchor.
// Hashes of assertion boxes by box and algorithm, each taken once however
// often a (hostile) manifest names the box.
using HashCache = std::map<std::pair<const jumbf::Node*, std::string>, std::optional<std::string>>;

const std::optional<std::string>& box_hash(HashCache& cache, const jumbf::Node* box, const std::string& alg) {
  auto it = cache.find({box, alg});
  if (it == cache.end()) it = cache.emplace(std::pair{box, alg}, digest(alg, jumbf::hashed_part(box->whole))).first;
  return it->second;
}

void check_identity(const Value& data, const std::string& url,
                    const std::map<std::string_view, const jumbf::Node*>& by_label, std::string_view manifest_label,
                    std::string_view claim_alg, HashCache& hashes, const Context& cx, Statuses& st) {
  const Value* payload = data.find("signer_payload");
  const Value* signature = data.find("signature");
  const Value* refs = payload && payload->is_map() ? payload->find("referenced_assertions") : nullptr;
  if (!refs || !refs->is_array() || !signature || !signature->is_bytes())
    return st.bad("cawg.identity.malformed", url, "signer payload or signature missing");
  if (text_or(payload->find("sig_type")) != "cawg.x509.cose") return st.bad("cawg.identity.sig_type.unknown", url);
  if (!all_zero(data.find("pad1")) || !all_zero(data.find("pad2"))) return st.bad("cawg.identity.pad.invalid", url);
  bool binding = false;
  for (const Value& r : refs->items) {
    const auto label = assertion_label(text_or(r.find("url")), manifest_label);
    const auto found = label ? by_label.find(*label) : by_label.end();
    const jumbf::Node* box = found == by_label.end() ? nullptr : found->second;
    const Value* hash = r.find("hash");
    if (!box) return st.bad("cawg.identity.assertion.mismatch", url);
    const auto& h = box_hash(hashes, box, text_or(r.find("alg"), claim_alg));
    if (!h || !hash || !hash->is_bytes() || *h != hash->text) return st.bad("cawg.identity.assertion.mismatch", url);
    const std::string base = label->substr(0, label->find("__"));
    binding = binding || base == "c2pa.hash.data" || base.rfind("c2pa.hash.bmff", 0) == 0 || base == "c2pa.hash.boxes";
  }
  if (!binding) return st.bad("cawg.identity.hard_binding_missing", url);
  const auto sig = cose::parse(signature->text);
  if (!sig.ok()) return st.bad("cawg.identity.malformed", url, sig.error());
  std::vector<X509Ptr> chain;
  for (const std::string& der : sig->chain) {
    X509Ptr x = parse_der(der);
    if (!x) return st.bad("cawg.x509.signature.mismatch", url, "certificate does not parse");
    chain.push_back(std::move(x));
  }
  st.ok("cawg.identity.well-formed", url);
  X509* leaf = chain.front().get();
  if (sig->alg && verify_signature(*sig->alg, leaf, cose::sig_structure(sig->protected_bytes, cbor::encode(*payload)),
                                   sig->signature))
    st.ok("cawg.x509.signature.validated", url);
  else
    st.bad("cawg.x509.signature.mismatch", url);
  if (!cx.verify_trust) return;
  const std::vector<X509Ptr> rest(std::make_move_iterator(chain.begin() + 1), std::make_move_iterator(chain.end()));
  std::optional<std::string> fault = profile_fault(leaf);
  if (!fault) fault = identity_fault(leaf);
  if (!fault && !trusted(leaf, rest, cx.anchors_pem)) fault = "identity certificate does not lead to a trust anchor";
  if (!fault) st.ok("cawg.x509.credential.trusted", url);
  else st.bad("cawg.x509.credential.untrusted", url, *fault);
}

// Ingredient manifests are validated to this depth.
constexpr int kMaxIngredientDepth = 8;

void validate_manifest(const jumbf::Node& m, const Claim& claim, Context& cx, int depth, Statuses& st);

void check_ingredient(const Value& data, const std::string& url, Context& cx, int depth, Statuses& st) {
  const std::string relationship = text_or(data.find("relationship"));
  if (relationship != "parentOf" && relationship != "componentOf" && relationship != "inputTo")
    return st.bad("assertion.ingredient.malformed", url, "relationship");
  Json entry;
  if (const Value* t = data.find("dc:title"); t && t->is_text()) entry["title"] = quiba::utf8_lossy(t->text);
  if (const Value* f = data.find("dc:format"); f && f->is_text()) entry["format"] = quiba::utf8_lossy(f->text);
  entry["relationship"] = relationship;
  const Value* manifest_uri = data.find("activeManifest");
  if (!manifest_uri) manifest_uri = data.find("c2pa_manifest");
  const bool record = depth == 0;
  if (!manifest_uri) {
    if (relationship != "inputTo") st.add(st.informational, "ingredient.unknownProvenance", url);
    if (record) cx.ingredients.push_back(std::move(entry));
    return;
  }
  const std::string target = text_or(manifest_uri->find("url"));
  constexpr std::string_view kPrefix = "self#jumbf=/c2pa/";
  const std::string label = target.rfind(kPrefix, 0) == 0 ? target.substr(kPrefix.size()) : std::string();
  const auto it = cx.manifests.find(label);
  const jumbf::Node* m = it == cx.manifests.end() ? nullptr : it->second;
  if (!m) {
    st.bad("ingredient.manifest.missing", url);
    if (record) cx.ingredients.push_back(std::move(entry));
    return;
  }
  entry["active_manifest"] = quiba::utf8_lossy(label);
  const Value* hash = manifest_uri->find("hash");
  const auto h = digest(text_or(manifest_uri->find("alg"), "sha256"), jumbf::hashed_part(m->whole));
  if (hash && hash->is_bytes() && h && *h == hash->text) st.ok("ingredient.manifest.validated", url);
  else st.bad("ingredient.manifest.mismatch", url);
  const auto [checked, fresh] = cx.checked.try_emplace(m);
  if (fresh && depth == 0 && cx.active_is_update && relationship == "parentOf" && !cx.binding_from) cx.binding_from = m;
  if (fresh) {
    if (depth + 1 < kMaxIngredientDepth) validate_manifest(*m, read_claim(*m), cx, depth + 1, checked->second.statuses);
    checked->second.done = true;
  }
  const Statuses& sub = checked->second.statuses;
  // The ingredient records how its manifest validated when it was taken in
  // (which covers its hard binding, the file it was part of then, and a
  // fault that was already there). What validating it now finds beyond that
  // record is the delta: only the delta's failures count against this file,
  // and the ingredient shows the record with the delta added.
  const Value* recorded = nullptr;
  if (const Value* stored = data.find("validationResults"); stored && stored->is_map()) {
    if (const Value* active = stored->find("activeManifest"); active && active->is_map()) recorded = active;
  }
  // A status by code and url (a recorded one may hold anything).
  const auto key_of = [](const Json& f) {
    const auto text = [&f](const char* k) {
      const auto it = f.find(k);
      return it != f.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return std::pair{text("code"), text("url")};
  };
  Json delta_results;
  Json shown;
  for (const auto& [kind, now] : {std::pair<const char*, const Json*>{"success", &sub.success},
                                  {"informational", &sub.informational}, {"failure", &sub.failure}}) {
    Json known = Json::array();
    if (recorded) {
      if (const Value* list = recorded->find(kind); list && list->is_array()) known = cbor::to_json(*list);
    }
    std::set<std::pair<std::string, std::string>> listed;
    for (const Json& f : known)
      if (f.is_object()) listed.insert(key_of(f));
    Json added = Json::array();
    for (const Json& f : *now)
      if (!listed.count(key_of(f))) added.push_back(f);
    for (const Json& f : added) known.push_back(f);
    delta_results[kind] = std::move(added);
    shown[kind] = std::move(known);
  }
  if (fresh) {
    for (const Json& f : delta_results["failure"]) cx.delta_failures.push_back(f);
  }
  if (!record) return;
  entry["validation_results"]["activeManifest"] = std::move(shown);
  cx.ingredients.push_back(std::move(entry));
  if (!fresh) return;
  Json delta;
  delta["ingredientAssertionURI"] = quiba::utf8_lossy(url);
  delta["validationDeltas"] = std::move(delta_results);
  cx.deltas.push_back(std::move(delta));
}

void validate_manifest(const jumbf::Node& m, const Claim& claim, Context& cx, int depth, Statuses& st) {
  const std::string_view file = cx.file;
  const container::Found& where = *cx.where;
  const std::string_view anchors_pem = cx.anchors_pem;
  const bool verify_trust = cx.verify_trust;
  const std::string base = "self#jumbf=/c2pa/" + std::string(m.label);
  if (!claim.box) return st.bad("claim.missing", base);
  if (!claim.value) return st.bad("claim.cbor.invalid", base + "/" + std::string(claim.box->label));
  const Value& c = *claim.value;
  const bool v2 = claim.box->label == "c2pa.claim.v2";
  const Value* listed = v2 ? c.find("created_assertions") : c.find("assertions");
  const Value* info = c.find("claim_generator_info");
  const bool info_ok = v2 ? (info && info->is_map() && info->find("name") && info->find("name")->is_text())
                          : c.find("claim_generator") && c.find("claim_generator")->is_text();
  if (!c.is_map() || !listed || !listed->is_array() || !info_ok || !c.find("signature") ||
      (v2 && !(c.find("instanceID") && c.find("instanceID")->is_text())))
    return st.bad("claim.malformed", base + "/" + std::string(claim.box->label));
  const std::string sig_url = base + "/c2pa.signature";
  std::string why;
  const auto sig = read_signature(m, claim, &why);
  if (!sig) return st.bad("claimSignature.missing", sig_url, why);
  if (!sig->alg || !(*sig->alg == cose::kEdDsa || *sig->alg == -7 || *sig->alg == -35 || *sig->alg == -36 ||
                     (*sig->alg <= -37 && *sig->alg >= -39)))
    return st.bad("algorithm.unsupported", sig_url);
  std::vector<X509Ptr> chain;
  for (const std::string& der : sig->chain) {
    X509Ptr x = parse_der(der);
    if (!x) return st.bad("signingCredential.invalid", sig_url, "certificate does not parse");
    chain.push_back(std::move(x));
  }
  X509* leaf = chain.front().get();
  // The time stamp first: a validated one of a trusted authority fixes the
  // moment at which the certificates must have been valid; otherwise that
  // is now. (A stamp of an authority that nobody vouches for proves no time.)
  std::optional<time_t> stamped;
  bool stamp_counts = false;
  if (const auto stamp = stamp_of(*sig, claim.bytes)) {
    switch (stamp->kind) {
      case StampCheck::Kind::Validated:
        st.ok("timeStamp.validated", sig_url);
        stamped = static_cast<time_t>(stamp->gen_seconds);
        if (verify_trust && stamp_authority_trusted(*stamp, anchors_pem)) {
          st.ok("timeStamp.trusted", sig_url);
          stamp_counts = true;
        } else {
          st.add(st.informational, "timeStamp.untrusted", sig_url, "time stamp authority not trusted");
        }
        break;
      case StampCheck::Kind::Mismatch: st.add(st.informational, "timeStamp.mismatch", sig_url, stamp->reason); break;
      case StampCheck::Kind::OutsideValidity:
        st.add(st.informational, "timeStamp.outsideValidity", sig_url, stamp->reason);
        break;
      case StampCheck::Kind::Malformed: st.add(st.informational, "timeStamp.malformed", sig_url, stamp->reason); break;
    }
  }
  if (const auto fault = profile_fault(leaf)) st.bad("signingCredential.invalid", sig_url, *fault);
  std::vector<std::optional<time_t>> times = {stamp_counts ? stamped : std::nullopt};
  if (cx.strict && stamped && !stamp_counts) times.push_back(stamped);
  // The chain whose certificates must be valid too: the one up to an anchor
  // when trust is judged; judged strictly, the signer's whole chain, as if
  // it led to an anchor of whoever verifies.
  std::vector<X509Ptr> anchored;
  if (!cx.strict && verify_trust) {
    const std::vector<X509Ptr> rest(std::make_move_iterator(chain.begin() + 1), std::make_move_iterator(chain.end()));
    chain.resize(1);
    anchored = anchored_chain(leaf, rest, anchors_pem);
  }
  const std::vector<X509Ptr>& links = cx.strict ? chain : anchored;
  // A signer outside its validity, or a chain that was not valid, ends the
  // judgement of the signature (as other validators do): the claim is not
  // taken as signed.
  if (!std::all_of(times.begin(), times.end(), [leaf](const auto& t) { return valid_at(leaf, t); })) {
    if (verify_trust) st.bad("signingCredential.untrusted", sig_url);
    st.bad("signingCredential.expired", sig_url, "signing certificate outside its validity");
  } else if (!valid_throughout(links, times)) {
    st.bad("claimSignature.outsideValidity", sig_url, "certificate chain outside its validity");
    if (verify_trust) st.bad("signingCredential.untrusted", sig_url);
  } else {
    if (verify_trust) {
      if (!anchored.empty()) st.ok("signingCredential.trusted", sig_url);
      else st.bad("signingCredential.untrusted", sig_url);
    }
    st.ok("claimSignature.insideValidity", sig_url);
    if (verify_signature(*sig->alg, leaf, cose::sig_structure(sig->protected_bytes, claim.bytes), sig->signature))
      st.ok("claimSignature.validated", sig_url);
    else
      st.bad("claimSignature.mismatch", sig_url);
  }

  // Hashed URIs of the assertions, then what the assertions say.
  const std::string claim_alg = text_or(c.find("alg"), "sha256");
  const jumbf::Node* store = m.child("c2pa.assertions");
  // Assertion boxes by label (nullptr when a label is not unique), the boxes
  // named so far and their hashes, so that hostile claims with many URIs
  // cost no more than one pass over the store and one hash per box.
  std::map<std::string_view, const jumbf::Node*> by_label;
  if (store) {
    for (const jumbf::Node& a : store->children) {
      if (!a.super) continue;
      const auto [it, fresh] = by_label.emplace(a.label, &a);
      if (!fresh) it->second = nullptr;
    }
  }
  std::set<const jumbf::Node*> declared;
  HashCache hashes;
  int hard_bindings = 0;
  int parents = 0;
  std::vector<const Value*> uris;
  for (const Value& u : listed->items) uris.push_back(&u);
  if (const Value* gathered = c.find("gathered_assertions"); gathered && gathered->is_array())
    for (const Value& u : gathered->items) uris.push_back(&u);
  for (const Value* u : uris) {
    const std::string url = text_or(u->find("url"));
    const Value* hash = u->find("hash");
    const auto label = assertion_label(url, m.label);
    if (!label) {
      st.bad(url.find("self#jumbf=/c2pa/") == 0 ? "assertion.outsideManifest" : "assertion.missing", url);
      continue;
    }
    const std::string full = base + "/c2pa.assertions/" + *label;
    const auto found = by_label.find(*label);
    const jumbf::Node* box = found == by_label.end() ? nullptr : found->second;
    if (!box) {
      st.bad("assertion.missing", full);
      continue;
    }
    const bool first_mention = declared.insert(box).second;
    const std::string alg = text_or(u->find("alg"), claim_alg);
    const std::optional<std::string>& h = box_hash(hashes, box, alg);
    if (!hash || !hash->is_bytes() || !h || *h != hash->text) {
      st.bad("assertion.hashedURI.mismatch", full);
      continue;
    }
    st.ok("assertion.hashedURI.match", full);
    if (!first_mention) continue;
    const jumbf::Node* body = content_box(box, "cbor");
    std::optional<Value> data;
    if (body) {
      auto v = cbor::decode(body->payload);
      if (!v.ok()) {
        st.bad("assertion.cbor.invalid", full, v.error());
        continue;
      }
      data = std::move(*v);
    } else if (const jumbf::Node* j = content_box(box, "json")) {
      if (parse_json(j->payload).is_discarded()) st.bad("assertion.json.invalid", full);
    }
    const std::string base_label = label->substr(0, label->find("__"));
    if (base_label == "c2pa.hash.data" || base_label.rfind("c2pa.hash.bmff", 0) == 0 ||
        base_label == "c2pa.hash.boxes") {
      if (++hard_bindings > 1) {
        st.bad("assertion.multipleHardBindings", full);
        continue;
      }
      // An ingredient's hard binding covers a file that is not this one.
      // except for the manifest that an active update manifest updates.
      const bool updated = &m == cx.binding_from;
      if (depth > 0 && !updated) continue;
      if (base_label == "c2pa.hash.data") {
        if (data) check_data_hash(*data, claim_alg, file, where, updated, full, st);
      } else if (base_label == "c2pa.hash.bmff.v2" || base_label == "c2pa.hash.bmff.v3") {
        if (data) check_bmff_hash(*data, claim_alg, file, full, st);
      } else {
        st.bad("assertion.dataHash.mismatch", full, "hard binding kind not supported");
      }
    } else if (base_label.rfind("c2pa.ingredient", 0) == 0 && data) {
      // A parent counts with its manifest named as other C2PA readers count
      // it: with the manifest's claim signature too, or in the older form.
      parents += text_or(data->find("relationship")) == "parentOf" &&
                 ((data->find("activeManifest") && data->find("claimSignature")) || data->find("c2pa_manifest"));
      check_ingredient(*data, full, cx, depth, st);
    } else if ((base_label == "c2pa.actions" || base_label == "c2pa.actions.v2") && data) {
      const auto soft = by_label.lower_bound("c2pa.soft-binding");
      check_actions(*data, soft != by_label.end() && soft->first.substr(0, 17) == "c2pa.soft-binding", full, st);
    } else if (base_label == "cawg.identity" && data) {
      check_identity(*data, full, by_label, m.label, claim_alg, hashes, cx, st);
    }
  }
  if (store) {
    for (const jumbf::Node& a : store->children) {
      if (a.super && !declared.count(&a)) st.bad("assertion.undeclared", base + "/c2pa.assertions/" + std::string(a.label));
    }
  }
  // A manifest is made from one sealed parent at most.
  if (parents > 1) st.bad("manifest.multipleParents", base, "more than one parent ingredient with a manifest");
  // An update manifest binds to the content through the manifest it updates.
  if (hard_bindings == 0 && !is_update_manifest(m))
    st.bad("claim.hardBindings.missing", base + "/" + std::string(claim.box->label));
}

bool has_code(const Json& list, std::string_view code) {
  for (const Json& e : list)
    if (e.value("code", "") == code) return true;
  return false;
}

}  // namespace

std::vector<StoredManifest> stored_manifests(std::string_view mime, std::string_view file) {
  std::vector<StoredManifest> out;
  auto search = container::find_store(mime, file);
  if (!search.ok() || !search->found) return out;
  jumbf::Budget budget;
  auto root = jumbf::parse(search->found->store, budget);
  if (!root.ok() || root->type_uuid != jumbf::c2pa_type("c2pa")) return out;
  StoreManifests manifests;
  if (!read_manifests(*root, budget, manifests).ok()) return out;
  for (const StoreManifests::Entry& e : manifests.list) {
    const jumbf::Node* sig = e.manifest->child("c2pa.signature");
    out.push_back({std::string(e.manifest->label), std::string(e.stored), std::string(e.manifest->whole),
                   sig ? std::string(sig->whole) : std::string()});
  }
  return out;
}

bool tolerated_failure(std::string_view code) {
  return code == "signingCredential.untrusted" || code.starts_with("cawg.x509.");
}

Validation validate(std::string_view mime, std::string_view file, std::string_view anchors_pem, bool verify_trust,
                    bool strict) {
  Validation out;
  auto search = container::find_store(mime, file);
  if (!search.ok()) {
    out.kind = Validation::Kind::Unreadable;
    out.message = search.error();
    return out;
  }
  // A damaged file without a store is a damaged file, not a broken seal.
  if (!search->found) {
    if (!search->damage.empty()) {
      out.kind = Validation::Kind::Damaged;
      out.message = search->damage;
    }
    return out;
  }
  const container::Found& where = *search->found;
  out.kind = Validation::Kind::Unreadable;
  jumbf::Budget budget;
  auto root = jumbf::parse(where.store, budget);
  if (!root.ok()) {
    out.message = root.error();
    return out;
  }
  if (root->type_uuid != jumbf::c2pa_type("c2pa") || root->label != "c2pa") {
    out.message = "JUMBF data is not a C2PA manifest store";
    return out;
  }
  StoreManifests stored;
  if (auto read = read_manifests(*root, budget, stored); !read.ok()) {
    out.message = read.error();
    return out;
  }
  std::vector<const jumbf::Node*> manifests;
  for (const StoreManifests::Entry& e : stored.list) manifests.push_back(e.manifest);
  if (manifests.empty()) {
    out.message = "the manifest store holds no manifest";
    return out;
  }
  out.kind = Validation::Kind::Read;
  Json described = Json::object();
  const jumbf::Node& active = *manifests.back();
  Claim active_claim;
  for (const jumbf::Node* m : manifests) {
    Claim claim = read_claim(*m);
    const auto sig = read_signature(*m, claim, nullptr);
    described[quiba::utf8_lossy(m->label)] = describe(*m, claim, sig);
    if (m == &active) {
      active_claim = std::move(claim);
      if (sig) out.signer_ed25519_key = ed25519_key_of(sig->chain.front());
    }
  }
  Statuses st;
  Context cx;
  cx.file = file;
  cx.where = &where;
  cx.anchors_pem = anchors_pem;
  cx.verify_trust = verify_trust && !strict;
  cx.strict = strict;
  cx.active_is_update = is_update_manifest(active);
  for (const jumbf::Node* m : manifests) {
    const auto [it, fresh] = cx.manifests.emplace(m->label, m);
    if (!fresh) it->second = nullptr;
  }
  validate_manifest(active, active_claim, cx, 0, st);
  Json& r = out.report;
  r["active_manifest"] = quiba::utf8_lossy(active.label);
  described[quiba::utf8_lossy(active.label)]["ingredients"] = std::move(cx.ingredients);
  r["manifests"] = std::move(described);
  const auto all_tolerated = [&] {
    for (const Json* list : {&st.failure, &cx.delta_failures}) {
      for (const Json& f : *list)
        if (!tolerated_failure(f.value("code", ""))) return false;
    }
    return true;
  };
  // Damage outside the store changed hashed bytes, which the hard binding
  // shows; damage in the store's range that no hash covers (a wrong CRC of
  // the store's own chunk) still means that the file is not as it was sealed.
  if (!search->store_damage.empty() && all_tolerated()) {
    st.bad(container::uses_bmff_hash(mime) ? "assertion.bmffHash.mismatch" : "assertion.dataHash.mismatch",
           "self#jumbf=/c2pa/" + std::string(active.label), search->store_damage);
  }
  Json all_failures = st.failure;
  for (const Json& f : cx.delta_failures) all_failures.push_back(f);
  if (!all_failures.empty()) r["validation_status"] = all_failures;
  const bool signature_ok = has_code(st.success, "claimSignature.validated") &&
                            has_code(st.success, "claimSignature.insideValidity");
  const bool tolerated = all_tolerated();
  const char* state = "Invalid";
  if (signature_ok && tolerated)
    state = all_failures.empty() && has_code(st.success, "signingCredential.trusted") ? "Trusted" : "Valid";
  Json results;
  results["success"] = std::move(st.success);
  results["informational"] = std::move(st.informational);
  results["failure"] = std::move(st.failure);
  r["validation_results"]["activeManifest"] = std::move(results);
  if (!cx.deltas.empty()) r["validation_results"]["ingredientDeltas"] = std::move(cx.deltas);
  r["validation_state"] = state;
  return out;
}

}  // namespace seal::c2pa
