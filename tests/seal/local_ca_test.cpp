#include "seal/local_ca.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "base/base64.h"
#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "ops/codecs/codec.h"
#include "provenance/backup/backup.h"
#include "seal/certs.h"
#include "seal/checks.h"
#include "seal/entry.h"
#include "seal/sign.h"
#include "test_pki.h"

using namespace seal;
namespace fs = std::filesystem;

namespace {

struct X509Holder {
  explicit X509Holder(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  ~X509Holder() { X509_free(x); }
  X509* x = nullptr;
};

std::string entry_text(X509_NAME* name, int index) {
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  EXPECT_EQ(ASN1_STRING_type(s), V_ASN1_UTF8STRING);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s)));
}

int nid_at(X509_NAME* name, int index) { return OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, index))); }

// Seconds from `instant` to the certificate time.
int64_t seconds_from(time_t instant, const ASN1_TIME* t) {
  int days = 0, secs = 0;
  ASN1_TIME* base = ASN1_TIME_set(nullptr, instant);
  ASN1_TIME_diff(&days, &secs, base, t);
  ASN1_TIME_free(base);
  return int64_t{days} * 86400 + secs;
}

std::vector<int> extension_nids(X509* x) {
  std::vector<int> out;
  for (int i = 0; i < X509_get_ext_count(x); ++i) out.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x, i))));
  return out;
}

bool critical(X509* x, int nid) { return X509_EXTENSION_get_critical(X509_get_ext(x, X509_get_ext_by_NID(x, nid, -1))) == 1; }

std::vector<uint8_t> serial_bytes(X509* x) {
  const ASN1_INTEGER* s = X509_get0_serialNumber(x);
  return std::vector<uint8_t>(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

// The serial a key's certificate carries: the first 20 bytes of SHA-256 over
// the public key with the top bit cleared, as a number (no leading zeros).
std::vector<uint8_t> serial_number_of(const std::vector<uint8_t>& public_key) {
  std::array<uint8_t, 32> digest{};
  EVP_Digest(public_key.data(), public_key.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  digest[0] &= 0x7F;
  std::vector<uint8_t> serial(digest.begin(), digest.begin() + 20);
  while (serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());
  return serial;
}

class LocalCa : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = quiba_test::fresh_test_dir("quiba_local_ca") / "provenance"; }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

}  // namespace

TEST_F(LocalCa, MakesTheCaAndLeafOnceWithTheirProfiles) {
  const auto key = seal_test::key_file("Anna Beispiel", 1);
  const time_t before = std::time(nullptr);
  const auto state = ensure_local_ca(key, dir_);
  const time_t after = std::time(nullptr);
  ASSERT_TRUE(state.ok()) << state.error();
  const fs::path file = dir_ / "seal.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto stored = parse_state(quiba_test::slurp(file));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->ca_cert, state->ca_cert);
  EXPECT_FALSE(stored->issued_cert.has_value());

  // The CA key: the 83-byte PKCS#8 document with the public key, which the
  // CA certificate carries.
  const auto key_der = pem_to_der(state->ca_key);
  ASSERT_TRUE(key_der.has_value());
  ASSERT_EQ(key_der->size(), 83u);
  EXPECT_EQ(hex_upper(std::vector<uint8_t>(key_der->begin(), key_der->begin() + 16)), "3051020101300506032B657004220420");
  EXPECT_EQ(hex_upper(std::vector<uint8_t>(key_der->begin() + 48, key_der->begin() + 51)), "812100");
  const std::vector<uint8_t> ca_public(key_der->begin() + 51, key_der->end());
  EXPECT_TRUE(carries_key(state->ca_cert, ca_public));
  std::array<uint8_t, 32> ca_seed{};
  std::copy(key_der->begin() + 16, key_der->begin() + 48, ca_seed.begin());
  EXPECT_EQ(ed25519_pkcs8_with_public_key(ca_seed), *key_der);
  EXPECT_EQ(state->ca_key.substr(0, 28), "-----BEGIN PRIVATE KEY-----\n");

  X509Holder ca(state->ca_cert), leaf(state->leaf_cert);
  ASSERT_TRUE(ca.x && leaf.x);
  EXPECT_EQ(X509_get_version(ca.x), 2);
  EXPECT_EQ(X509_get_version(leaf.x), 2);
  EXPECT_EQ(X509_get_signature_nid(ca.x), NID_ED25519);
  EXPECT_EQ(X509_verify(ca.x, X509_get0_pubkey(ca.x)), 1);
  EXPECT_EQ(X509_verify(leaf.x, X509_get0_pubkey(ca.x)), 1);

  X509_NAME* ca_name = X509_get_subject_name(ca.x);
  ASSERT_EQ(X509_NAME_entry_count(ca_name), 2);
  EXPECT_EQ(nid_at(ca_name, 0), NID_commonName);
  EXPECT_EQ(entry_text(ca_name, 0), "Anna Beispiel — Quendra");
  EXPECT_EQ(nid_at(ca_name, 1), NID_organizationName);
  EXPECT_EQ(entry_text(ca_name, 1), "Anna Beispiel");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(ca.x), ca_name), 0);
  X509_NAME* leaf_name = X509_get_subject_name(leaf.x);
  EXPECT_EQ(entry_text(leaf_name, 0), "Anna Beispiel");
  EXPECT_EQ(entry_text(leaf_name, 1), "Anna Beispiel");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.x), ca_name), 0);
  EXPECT_EQ(subject_common_name(state->leaf_cert), "Anna Beispiel");

  // Validity: one day back, 30 × 365 and 10 × 365 days ahead.
  for (X509* x : {ca.x, leaf.x}) {
    const int64_t nb = seconds_from(before, X509_get0_notBefore(x));
    EXPECT_GE(nb, -86400);
    EXPECT_LE(nb, -86400 + (after - before));
  }
  EXPECT_EQ(seconds_from(before, X509_get0_notAfter(ca.x)) - seconds_from(before, X509_get0_notBefore(ca.x)),
            int64_t{10951} * 86400);
  EXPECT_EQ(seconds_from(before, X509_get0_notAfter(leaf.x)) - seconds_from(before, X509_get0_notBefore(leaf.x)),
            int64_t{3651} * 86400);

  // Serials: SHA-256 of the public key, 20 bytes, top bit cleared.
  const auto user_public = provenance::reg::public_key_of_seed(seal_test::seed_of(1));
  for (const auto& [x, pk] : {std::pair{ca.x, ca_public}, std::pair{leaf.x, std::vector<uint8_t>(user_public.begin(), user_public.end())}}) {
    const auto serial = serial_bytes(x);
    EXPECT_EQ(serial, serial_number_of(pk));
  }

  // Extensions, in order, with their criticality and contents.
  EXPECT_EQ(extension_nids(ca.x), (std::vector<int>{NID_key_usage, NID_subject_key_identifier, NID_basic_constraints}));
  EXPECT_TRUE(critical(ca.x, NID_key_usage));
  EXPECT_FALSE(critical(ca.x, NID_subject_key_identifier));
  EXPECT_TRUE(critical(ca.x, NID_basic_constraints));
  EXPECT_EQ(X509_get_key_usage(ca.x), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_EQ(X509_get_pathlen(ca.x), 0);
  EXPECT_NE(X509_get_extension_flags(ca.x) & EXFLAG_CA, 0u);
  EXPECT_EQ(extension_nids(leaf.x), (std::vector<int>{NID_authority_key_identifier, NID_key_usage, NID_ext_key_usage}));
  EXPECT_FALSE(critical(leaf.x, NID_authority_key_identifier));
  EXPECT_TRUE(critical(leaf.x, NID_key_usage));
  EXPECT_FALSE(critical(leaf.x, NID_ext_key_usage));
  EXPECT_EQ(X509_get_key_usage(leaf.x), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(leaf.x), static_cast<uint32_t>(XKU_SMIME));
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(ca.x);
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(leaf.x);
  ASSERT_TRUE(ski && aki);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(ski, aki), 0);
  unsigned char* spki = nullptr;
  const int spki_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(ca.x), &spki);
  std::array<uint8_t, 32> digest{};
  EVP_Digest(spki, static_cast<std::size_t>(spki_len), digest.data(), nullptr, EVP_sha256(), nullptr);
  OPENSSL_free(spki);
  EXPECT_EQ(std::vector<uint8_t>(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski)),
            std::vector<uint8_t>(digest.begin(), digest.begin() + 20));
}

TEST_F(LocalCa, ReusesTheStateForTheSameKeyAndRenewsForANewOne) {
  const auto key = seal_test::key_file("Anna", 1);
  const auto first = ensure_local_ca(key, dir_);
  ASSERT_TRUE(first.ok());
  SealState installed = *first;
  installed.issued_cert = "I";
  installed.issued_chain = "C";
  installed.not_after = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(save_state(installed, dir_).ok());
  const std::string text = quiba_test::slurp(dir_ / "seal.json");

  const auto second = ensure_local_ca(key, dir_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->ca_cert, first->ca_cert);
  EXPECT_EQ(second->issued_cert, "I");
  EXPECT_EQ(quiba_test::slurp(dir_ / "seal.json"), text);

  const auto renewed = ensure_local_ca(seal_test::key_file("Anna", 2), dir_);
  ASSERT_TRUE(renewed.ok());
  EXPECT_NE(renewed->ca_cert, first->ca_cert);
  EXPECT_FALSE(renewed->issued_cert.has_value());
  const auto stored = parse_state(quiba_test::slurp(dir_ / "seal.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->ca_cert, renewed->ca_cert);
  EXPECT_FALSE(stored->issued_cert.has_value());

  // A leaf that does not decode does not carry the key: a new CA.
  SealState broken = *renewed;
  broken.leaf_cert = "-----BEGIN CERTIFICATE-----\n%%%\n-----END CERTIFICATE-----\n";
  ASSERT_TRUE(save_state(broken, dir_).ok());
  const auto again = ensure_local_ca(seal_test::key_file("Anna", 2), dir_);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->ca_cert, renewed->ca_cert);
}

TEST_F(LocalCa, Refusals) {
  auto key = seal_test::key_file("Anna", 1);
  key.seed = quiba::base64::encode(std::vector<uint8_t>(31, 3));
  const auto short_seed = ensure_local_ca(key, dir_);
  ASSERT_FALSE(short_seed.ok());
  EXPECT_EQ(short_seed.error(), "Schlüssel: Seed hat nicht 32 Byte");
  EXPECT_FALSE(fs::exists(dir_ / "seal.json"));

  key.seed = "not base64!";
  const auto bad = ensure_local_ca(key, dir_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Schlüssel nicht lesbar: ", 0), 0u) << bad.error();

  fs::create_directories(dir_);
  std::ofstream(dir_ / "seal.json") << "{\"ca_key\":\"K\",\"ca_cert\":\"C\"}";
  const auto no_leaf = ensure_local_ca(seal_test::key_file("Anna", 1), dir_);
  ASSERT_FALSE(no_leaf.ok());
  EXPECT_EQ(no_leaf.error(), "seal.json: missing field `leaf_cert` at line 1 column 28");
}

// A key whose digest starts with a zero byte once its top bit is cleared, and
// a second byte below 0x80, would give a padded INTEGER, which DER forbids: the certificate must still
// parse and the seal made with it must be trusted.
TEST_F(LocalCa, SerialWithALeadingZeroByteStillParses) {
  std::array<uint8_t, 32> seed = seal_test::seed_of(1);
  std::vector<uint8_t> pk;
  for (int i = 0; i < 65536; ++i) {
    seed[0] = static_cast<uint8_t>(i);
    seed[1] = static_cast<uint8_t>(i >> 8);
    const auto p = provenance::reg::public_key_of_seed(seed);
    pk.assign(p.begin(), p.end());
    const auto serial = serial_number_of(pk);
    if (serial.size() < 20 && serial[0] < 0x80) break;
  }
  ASSERT_LT(serial_number_of(pk).size(), 20u);
  ASSERT_LT(serial_number_of(pk)[0], 0x80);
  const auto key = provenance::reg::Identity("Anna", seed).to_file("2026-01-01T00:00:00+00:00");
  const auto state = ensure_local_ca(key, dir_);
  ASSERT_TRUE(state.ok()) << state.error();
  X509Holder leaf(state->leaf_cert);
  ASSERT_NE(leaf.x, nullptr);
  EXPECT_EQ(serial_bytes(leaf.x), serial_number_of(pk));
  // What the seal validator reads: the DER form, parsed strictly.
  const auto der = pem_to_der(state->leaf_cert);
  ASSERT_TRUE(der.has_value());
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(der->data()) + der->size());
  X509_free(x);
}

// A stored leaf outside its validity (expired, or not yet valid on a clock
// set back) signs seals that do not verify: the same authority issues a new
// one for 30 years, and the rest of the state stays.
TEST_F(LocalCa, ALeafOutsideItsValidityIsReissuedByTheSameAuthorityForThirtyYears) {
  const auto key = seal_test::key_file("Anna", 1);
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(1));
  const auto first = ensure_local_ca(key, dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  const struct {
    const char* why;
    long from_days, to_days;
  } cases[] = {{"expired", -3651, -1}, {"not yet valid", 2, 3652}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SealState stored = *first;
    stored.leaf_cert = seal_test::local_leaf(first->ca_cert, first->ca_key, pk, "Anna", c.from_days, c.to_days);
    stored.issued_cert = "I";
    stored.issued_chain = "C";
    stored.not_after = "2030-01-01T00:00:00Z";
    ASSERT_TRUE(save_state(stored, dir_).ok());
    const time_t before = std::time(nullptr);
    const auto renewed = ensure_local_ca(key, dir_);
    ASSERT_TRUE(renewed.ok()) << renewed.error();
    EXPECT_EQ(renewed->ca_cert, first->ca_cert);
    EXPECT_EQ(renewed->ca_key, first->ca_key);
    EXPECT_EQ(renewed->issued_cert, "I");
    EXPECT_EQ(renewed->not_after, "2030-01-01T00:00:00Z");
    EXPECT_NE(renewed->leaf_cert, stored.leaf_cert);
    X509Holder ca(first->ca_cert), leaf(renewed->leaf_cert);
    ASSERT_TRUE(ca.x && leaf.x);
    EXPECT_EQ(X509_verify(leaf.x, X509_get0_pubkey(ca.x)), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.x), X509_get_subject_name(ca.x)), 0);
    EXPECT_TRUE(carries_key(renewed->leaf_cert, std::vector<uint8_t>(pk.begin(), pk.end())));
    EXPECT_NEAR(double(seconds_from(before, X509_get0_notBefore(leaf.x))), -86400.0, 5.0);
    EXPECT_NEAR(double(seconds_from(before, X509_get0_notAfter(leaf.x))), 10950.0 * 86400, 5.0);
    EXPECT_EQ(extension_nids(leaf.x), extension_nids(X509Holder(first->leaf_cert).x));
    // Written, and kept from then on.
    const auto written = parse_state(quiba_test::slurp(dir_ / "seal.json"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->leaf_cert, renewed->leaf_cert);
    EXPECT_EQ(written->issued_chain, "C");
    EXPECT_EQ(ensure_local_ca(key, dir_)->leaf_cert, renewed->leaf_cert);
  }
}

namespace {

Instant at_utc(const char* text) { return *parse_rfc3339(text); }

Validity validity_of(const std::string& pem) { return *certificate_validity(pem); }

}  // namespace

// Over the life of an authority made in 2014 (the clock given, not the
// system's): a leaf always lies within its authority's validity; when the
// authority's own time is over a new one is made for the same key, its
// predecessor kept as an anchor and the installed certificates kept; a
// clock behind the authority's start is refused with what to check.
TEST_F(LocalCa, ALeafStaysWithinItsAuthorityAndAnAuthorityWhoseTimeIsOverMakesWay) {
  const auto key = seal_test::key_file("Anna", 1);
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(1));
  const std::vector<uint8_t> user(pk.begin(), pk.end());
  const auto made = ensure_local_ca(key, dir_, at_utc("2014-01-02T00:00:00Z"));
  ASSERT_TRUE(made.ok()) << made.error();
  const Validity ca = validity_of(made->ca_cert);
  EXPECT_EQ(rfc3339_utc(ca.not_before), "2014-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(ca.not_after), "2043-12-26T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(validity_of(made->leaf_cert).not_after), "2023-12-31T00:00:00Z");
  SealState installed = *made;
  installed.issued_cert = "I";
  installed.issued_chain = "C";
  installed.not_after = "2099-01-01T00:00:00Z";
  ASSERT_TRUE(save_state(installed, dir_).ok());

  // 2030: the leaf has ended, its authority has not; the new leaf ends with it.
  const auto renewed = ensure_local_ca(key, dir_, at_utc("2030-06-01T12:00:00Z"));
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_EQ(renewed->ca_cert, made->ca_cert);
  EXPECT_EQ(rfc3339_utc(validity_of(renewed->leaf_cert).not_before), "2030-05-31T12:00:00Z");
  EXPECT_EQ(rfc3339_utc(validity_of(renewed->leaf_cert).not_after), "2043-12-26T00:00:00Z");
  EXPECT_EQ(cert_status(dir_, key.seed, {}, at_utc("2030-06-01T12:00:00Z"))["leafNotAfter"], "2043-12-26T00:00:00Z");

  // A leaf that reaches beyond its authority (2014-2056, as one renewed for
  // thirty years in 2026 would) is issued again within it, though valid now;
  // until then the status shows the authority's end.
  SealState beyond = *renewed;
  beyond.leaf_cert = seal_test::local_leaf(made->ca_cert, made->ca_key, pk, "Anna", -4400, 11000);
  ASSERT_TRUE(save_state(beyond, dir_).ok());
  const Instant today = now_utc();
  EXPECT_EQ(cert_status(dir_, key.seed, {}, today)["leafNotAfter"], "2043-12-26T00:00:00Z");
  const auto within = ensure_local_ca(key, dir_, today);
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_NE(within->leaf_cert, beyond.leaf_cert);
  EXPECT_EQ(rfc3339_utc(validity_of(within->leaf_cert).not_after), "2043-12-26T00:00:00Z");

  // 2045: the authority's time is over.
  const auto next = ensure_local_ca(key, dir_, at_utc("2045-03-01T00:00:00Z"));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next->ca_cert, made->ca_cert);
  EXPECT_NE(next->ca_key, made->ca_key);
  EXPECT_EQ(next->former_ca_certs, made->ca_cert);
  EXPECT_EQ(next->issued_cert, "I");
  EXPECT_EQ(next->not_after, "2099-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(validity_of(next->ca_cert).not_before), "2045-02-28T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(validity_of(next->leaf_cert).not_after), "2055-02-27T00:00:00Z");
  EXPECT_TRUE(carries_key(next->leaf_cert, user));
  X509Holder new_ca(next->ca_cert), new_leaf(next->leaf_cert);
  ASSERT_TRUE(new_ca.x && new_leaf.x);
  EXPECT_EQ(X509_verify(new_leaf.x, X509_get0_pubkey(new_ca.x)), 1);
  // Written, and kept; a second end adds the next authority to the former ones.
  EXPECT_EQ(parse_state(quiba_test::slurp(dir_ / "seal.json"))->former_ca_certs, made->ca_cert);
  EXPECT_EQ(ensure_local_ca(key, dir_, at_utc("2046-01-01T00:00:00Z"))->ca_cert, next->ca_cert);
  const auto third = ensure_local_ca(key, dir_, at_utc("2080-01-01T00:00:00Z"));
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third->former_ca_certs, made->ca_cert + next->ca_cert);

  // A clock set back before the authority began.
  const std::string before = quiba_test::slurp(dir_ / "seal.json");
  const auto back = ensure_local_ca(key, dir_, at_utc("2001-01-01T00:00:00Z"));
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), "Die lokale CA gilt erst ab 2079-12-31T00:00:00Z — Datum und Uhrzeit des Rechners prüfen");
  EXPECT_EQ(quiba_test::slurp(dir_ / "seal.json"), before);
}

// A leaf that another authority issued (as a state put together from two
// homes could hold) does not chain to the authority beside it: the next
// sign has that authority issue a new one, and nothing else changes.
TEST_F(LocalCa, ALeafOfAnotherAuthorityIsIssuedAgainByTheStoredOne) {
  const auto key = seal_test::key_file("Anna", 1);
  const Instant now = now_utc();
  const auto mine = ensure_local_ca(key, dir_, now);
  const auto other = ensure_local_ca(key, dir_.parent_path() / "other", now);
  ASSERT_TRUE(mine.ok() && other.ok());
  SealState mixed = *mine;
  mixed.leaf_cert = other->leaf_cert;
  mixed.former_ca_certs = other->ca_cert;
  ASSERT_TRUE(save_state(mixed, dir_).ok());
  const auto mended = ensure_local_ca(key, dir_, now);
  ASSERT_TRUE(mended.ok()) << mended.error();
  EXPECT_EQ(mended->ca_cert, mine->ca_cert);
  EXPECT_EQ(mended->former_ca_certs, other->ca_cert);
  EXPECT_NE(mended->leaf_cert, other->leaf_cert);
  X509Holder ca(mine->ca_cert), leaf(mended->leaf_cert);
  ASSERT_TRUE(ca.x && leaf.x);
  EXPECT_EQ(X509_verify(leaf.x, X509_get0_pubkey(ca.x)), 1);
  EXPECT_EQ(parse_state(quiba_test::slurp(dir_ / "seal.json"))->leaf_cert, mended->leaf_cert);
}

// One identity on two computers, both started from one authority that has
// ended since; either, both or neither made a new one (the time given, not
// the clock's) before a backup of one is restored into the other. The
// authority valid now and made last is current afterwards, with the key and
// leaf it came with; every other authority certificate of either home is
// among the former ones, each once; the installed certificates stay the
// home's own. The next sign makes no new authority, and seals made under
// any authority valid now are trusted where the backup was restored.
TEST_F(LocalCa, ARestoreKeepsEveryAuthorityOfBothHomes) {
  const auto key = seal_test::key_file("Anna", 1);
  const std::string identity = provenance::reg::identity_file_compact(key);
  const Instant now{now_utc().seconds, 0};
  const auto days_ago = [&](long days) { return Instant{now.seconds - days * 86400, 0}; };
  const long year = 365;
  const fs::path root = dir_.parent_path();
  // The authority both homes began with: made 70 years ago, ended 40 years ago.
  const auto start = ensure_local_ca(key, root / "start", days_ago(70 * year));
  ASSERT_TRUE(start.ok()) << start.error();
  std::vector<uint8_t> pixels(48 * 32 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 5);
  const auto jpeg = ops::codec::encode_jpeg_rgb(pixels.data(), 48, 32, 90);
  ASSERT_TRUE(jpeg.ok());
  const std::string photo(jpeg->begin(), jpeg->end());
  const auto sealed_with = [&](const SealState& state) {
    SignOptions o;
    o.title = "Bild";
    o.settings.tsa_url = "";
    const auto sealed = build_seal(photo, key, state, o, {});
    EXPECT_TRUE(sealed.ok()) << sealed.error();
    return sealed.ok() ? *sealed : std::string();
  };
  // The state of `verify` in a home: its seal.json gives the anchors.
  const auto verified_in = [](const fs::path& home, const std::string& sealed) {
    std::ofstream(home / "photo.jpg", std::ios::binary) << sealed;
    const quiba_test::ScopedEnv env("QUIBA_HOME", home.c_str());
    const auto out = seal_entry({"verify", (home / "photo.jpg").string(), "--json"});
    return nlohmann::json::parse(out.out)["files"][0]["state"].get<std::string>();
  };
  const auto bodies_of = [](const std::optional<std::string>& pem) {
    return pem ? certificate_bodies(*pem) : std::vector<std::string>();
  };

  const struct {
    const char* name;
    std::vector<long> renewed_a, renewed_b;  // days ago
    bool b_from_a;                           // b began with a's state after its renewals
    bool a_into_b;                           // else b into a
    bool backup_of_other_key;
    char current;  // the home whose authority is current afterwards
    bool rewritten;
    bool through_restore;
  } cases[] = {
      {"the backup renewed, the home not", {10}, {}, false, true, false, 'a', true, true},
      {"the home renewed, the backup not", {10}, {}, false, false, false, 'a', false, false},
      {"both renewed, the backup's newer", {10}, {5}, false, false, false, 'b', true, false},
      {"both renewed, the home's newer", {10}, {5}, false, true, false, 'b', true, false},
      {"the backup renewed twice", {35 * year, 10}, {}, false, true, false, 'a', true, false},
      {"the home renewed twice, the backup once", {35 * year, 10}, {5}, false, false, false, 'b', true, false},
      // b's clock ran 31 years ahead once: a's authority, among b's former
      // ones, is the one valid now.
      {"the home renewed ahead of time", {10}, {-31 * year}, true, true, false, 'a', true, false},
      {"the backup's state of another key", {}, {5}, false, true, true, 'b', false, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home_a = root / std::to_string(row) / "a";
    const fs::path home_b = root / std::to_string(row++) / "b";
    std::map<char, SealState> state;
    std::map<char, std::string> seal_of;
    for (const auto& [name, home, renewals] :
         {std::tuple{'a', home_a, c.renewed_a}, std::tuple{'b', home_b, c.renewed_b}}) {
      const fs::path folder = home / "provenance";
      ASSERT_TRUE(save_state(name == 'b' && c.b_from_a ? state['a'] : *start, folder).ok());
      const auto other_key = seal_test::key_file("Anna", 2);
      const bool foreign = c.backup_of_other_key && name == (c.a_into_b ? 'a' : 'b');
      for (long days : renewals) ASSERT_TRUE(ensure_local_ca(foreign ? other_key : key, folder, days_ago(days)).ok());
      if (foreign) {
        ASSERT_TRUE(ensure_local_ca(other_key, folder, days_ago(1)).ok());
      }
      SealState s = *parse_state(quiba_test::slurp(folder / "seal.json"));
      s.issued_cert = std::string("issued in ") + name;
      s.issued_chain = "C";
      s.not_after = "2099-01-01T00:00:00Z";
      ASSERT_TRUE(save_state(s, folder).ok());
      state[name] = s;
      if (certificate_validity(s.ca_cert)->not_before < now && now < certificate_validity(s.ca_cert)->not_after &&
          !foreign)
        seal_of[name] = sealed_with(s);
    }
    const char target = c.a_into_b ? 'b' : 'a';
    const char source = c.a_into_b ? 'a' : 'b';
    const fs::path home = target == 'a' ? home_a : home_b;
    const fs::path folder = home / "provenance";
    const fs::path source_folder = (source == 'a' ? home_a : home_b) / "provenance";
    const std::string before = quiba_test::slurp(folder / "seal.json");
    if (c.through_restore) {
      std::array<uint8_t, provenance::backup::kRandomBytes> random{};
      const auto text = provenance::backup::create_from_dir(identity, source_folder, "Passwort1", "2026-01-01", random);
      ASSERT_TRUE(text.ok()) << text.error();
      const auto restored =
          provenance::backup::restore_into_dir(*text, "Passwort1", folder, identity, {}, now.seconds);
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_EQ(restored->added, 0u);
    } else {
      const auto merged = provenance::backup::merge_seal_state(
          before, quiba_test::slurp(source_folder / "seal.json"), key, now.seconds);
      EXPECT_EQ(merged.has_value(), c.rewritten);
      if (merged) {
        ASSERT_TRUE(save_owner_only(folder / "seal.json", *merged).ok());
      }
    }
    const std::string after = quiba_test::slurp(folder / "seal.json");
    EXPECT_EQ(after != before, c.rewritten);
    const auto merged = parse_state(after);
    ASSERT_TRUE(merged.ok()) << merged.error();
    const SealState& current = state[c.current];
    EXPECT_EQ(merged->ca_cert, current.ca_cert);
    EXPECT_EQ(merged->ca_key, current.ca_key);
    EXPECT_EQ(merged->leaf_cert, current.leaf_cert);
    EXPECT_EQ(merged->issued_cert, std::string("issued in ") + target);
    // Every authority of both homes (of this key), the current one aside, once.
    std::set<std::string> expected;
    for (char name : {target, source}) {
      if (c.backup_of_other_key && name == source) continue;
      for (const std::string& b : bodies_of(state[name].ca_cert)) expected.insert(b);
      for (const std::string& b : bodies_of(state[name].former_ca_certs)) expected.insert(b);
    }
    expected.erase(certificate_bodies(current.ca_cert).front());
    const auto former = bodies_of(merged->former_ca_certs);
    EXPECT_EQ(std::set<std::string>(former.begin(), former.end()), expected);
    EXPECT_EQ(former.size(), expected.size());

    // The next sign keeps the authority and the file.
    const auto next = ensure_local_ca(key, folder, now);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->ca_cert, current.ca_cert);
    EXPECT_EQ(quiba_test::slurp(folder / "seal.json"), after);
    EXPECT_EQ(verified_in(home, sealed_with(*next)), "trusted");
    for (const auto& [name, sealed] : seal_of) EXPECT_EQ(verified_in(home, sealed), "trusted") << name;
  }
}
