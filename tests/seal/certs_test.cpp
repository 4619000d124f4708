/*
 * Tests for reading the status of, and installing, the certificates stored under a seal directory.
 * A fixture writes seal state files through `ensure_local_ca` and `save_state`. `cert_status` is
 * then queried with the test root as the only trust anchor and a fixed or shifted clock. Status
 * checks cover the classification by end of validity, refusals for wrong keys, roots or chains,
 * and the exact JSON layout. Install checks show that a refused certificate never reaches the
 * stored state, and that a certificate is kept only once its probe seal is trusted.
 */
#include "seal/certs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/run_exe.h"
#include "seal/local_ca.h"
#include "seal/state.h"
#include "test_pki.h"

using namespace seal;
namespace fs = std::filesystem;

namespace {

// A certificate's end of validity as RFC 3339 text in UTC.
std::string status_leaf_end(const std::string& pem) {
  // Parses the first PEM certificate in the text. On failure the expectation below records an
  // error rather than aborting the test.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::tm tm{};
  // The end of validity is converted to a broken-down UTC time, so the formatted text ends in "Z"
  // without any time-zone shift.
  EXPECT_TRUE(x && ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm) == 1);
  X509_free(x);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

class CertStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory sits one level below the fresh test directory, so TearDown can remove the
    // whole tree through parent_path().
    dir_ = quiba_test::fresh_test_dir("quiba_cert_status") / "provenance";
    key_ = seal_test::key_file("Anna", 1);
    public_key_ = provenance::reg::public_key_of_seed(seal_test::seed_of(1));
    // A fixed clock keeps the typed end dates in the tests at known distances from now, for
    // example 2030-06-21 is 20 days ahead.
    now_ = *parse_rfc3339("2030-06-01T00:00:00Z");
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  // Stores the local state plus the given installed certificate.
  void install(const std::string& cert, const std::string& chain, const std::string& not_after,
               const std::optional<CertTriple>& identity = std::nullopt) {
    // Creates or loads the local authority first, so the installed fields are written over a state
    // that already has its own CA and leaf.
    auto state = ensure_local_ca(key_, dir_);
    ASSERT_TRUE(state.ok()) << state.error();
    state->issued_cert = cert;
    state->issued_chain = chain;
    state->not_after = not_after;
    if (identity) {
      state->identity_cert = identity->cert;
      state->identity_chain = identity->chain;
      state->identity_not_after = identity->not_after;
    }
    ASSERT_TRUE(save_state(*state, dir_).ok());
  }
  // Only the test root is trusted, so chains ending at any other root must come out invalid.
  nlohmann::ordered_json status() const { return cert_status(dir_, key_.seed, {root_.pem()}, now_); }

  seal_test::TestRoot root_;
  // The probe seals of these tests are not time-stamped.
  seal::SealSettings no_tsa_ = [] {
    seal::SealSettings s;
    s.tsa_url = "";
    return s;
  }();
  fs::path dir_;
  provenance::reg::IdentityFile key_;
  std::array<uint8_t, 32> public_key_{};
  Instant now_;
};

}  // namespace

TEST_F(CertStatus, NoneWithoutAnInstalledCertificate) {
  // With no state file at all, only the bare state is reported.
  EXPECT_EQ(status().dump(), R"({"state":"none"})");
  const auto local = ensure_local_ca(key_, dir_);
  ASSERT_TRUE(local.ok());
  // The local leaf that signs instead shows its end of validity, also when
  // it lies in the past.
  EXPECT_EQ(status().dump(), R"({"state":"none","leafNotAfter":")" + status_leaf_end(local->leaf_cert) + R"("})");
  SealState expired = *local;
  // Replaces the leaf with one whose validity ended already, to show an expired local leaf is
  // still reported.
  expired.leaf_cert = seal_test::local_leaf(local->ca_cert, local->ca_key, public_key_, "Anna", -3651, -1);
  ASSERT_TRUE(save_state(expired, dir_).ok());
  const std::string past = status_leaf_end(expired.leaf_cert);
  // The check uses the real clock, not the fixture's 2030 clock.
  EXPECT_LT(*parse_rfc3339(past), now_utc());
  EXPECT_EQ(status().dump(), R"({"state":"none","leafNotAfter":")" + past + R"("})");
  // A state file that cannot be parsed is reported like no state at all, with no leaf date.
  std::ofstream(dir_ / "seal.json") << "{broken";
  EXPECT_EQ(status().dump(), R"({"state":"none"})");
}

TEST_F(CertStatus, StatesByEndOfValidity) {
  const std::string cert = root_.issue(public_key_, 0x8F01, "Anna Beispiel");
  const struct {
    const char* not_after;
    const char* state;
  } cases[] = {
      {"2030-06-21T00:00:00Z", "renew"},     // 20 days ahead
      {"2030-07-11T00:00:00Z", "valid"},     // 40 days ahead
      {"2030-07-01T00:00:00Z", "valid"},     // exactly 30 days ahead
      {"2030-06-30T23:59:59Z", "renew"},
      {"2030-05-31T23:59:59Z", "invalid"},   // one second past
      {"2030-07-11", "invalid"},             // not RFC 3339
  };
  for (const auto& c : cases) {
    install(cert, root_.pem(), c.not_after);
    const auto s = status();
    // Each pass overwrites the same state, so the status after the loop reflects only the last
    // case.
    EXPECT_EQ(s["state"], c.state) << c.not_after;
    // The typed end is echoed as given, even when it cannot be parsed.
    EXPECT_EQ(s["notAfter"], c.not_after);
  }
  const auto s = status();
  // The dump is compared as text, so the key order of the ordered JSON is part of what is checked.
  // The serial appears as hexadecimal text (0x8F01 gives "8F01").
  EXPECT_EQ(s.dump(),
            R"({"state":"invalid","notAfter":"2030-07-11","subject":"Anna Beispiel","issuer":"Test Orvel Root",)"
            R"("serial":"8F01","identity":{"state":"none"},"leafNotAfter":")" +
                status_leaf_end(parse_state(quiba_test::slurp(dir_ / "seal.json"))->leaf_cert) + R"("})");
}

TEST_F(CertStatus, InvalidForAnotherKeyOrRootAndFieldsOfOddCertificates) {
  const auto other = provenance::reg::public_key_of_seed(seal_test::seed_of(2));
  seal_test::TestRoot other_root("Other Root");
  // An intermediate signed by the test root whose own validity runs from early 1985 to early 2000,
  // so a chain through it fails even though the leaf is current.
  const seal_test::TestRoot ended_issuer("Ended Issuer", seal_test::early_in(1985), seal_test::early_in(2000), &root_);
  const std::string good = root_.issue(public_key_, 1, "Anna");
  const struct {
    std::string cert, chain;
    const char* why;
  } cases[] = {
      {root_.issue(other, 1, "Anna"), root_.pem(), "another key"},
      {good, other_root.pem(), "another root"},
      {good, root_.pem() + good, "root listed first"},
      {root_.issue_between(public_key_, 2, "Anna", seal_test::early_in(2090), seal_test::early_in(2095)), root_.pem(),
       "not yet valid"},
      {ended_issuer.issue(public_key_, 3, "Anna"), ended_issuer.pem() + root_.pem(), "an issuer whose time is over"},
  };
  for (const auto& c : cases) {
    install(c.cert, c.chain, "2031-01-01T00:00:00Z");
    EXPECT_EQ(status()["state"], "invalid") << c.why;
  }
  // A certificate with serial 0 and an empty subject is still valid. The subject comes out null
  // and the serial comes out as "00".
  install(root_.issue(public_key_, 0, ""), root_.pem(), "2031-01-01T00:00:00Z");
  const auto s = status();
  EXPECT_EQ(s["state"], "valid");
  EXPECT_TRUE(s["subject"].is_null());
  EXPECT_EQ(s["issuer"], "Test Orvel Root");
  EXPECT_EQ(s["serial"], "00");
}

TEST_F(CertStatus, IdentityCertificate) {
  const std::string cert = root_.issue(public_key_, 1, "Anna");
  install(cert, root_.pem(), "2031-01-01T00:00:00Z",
          CertTriple{root_.issue(public_key_, 2, "Anna Beispiel"), root_.pem(), "2030-06-10T00:00:00Z"});
  // The identity is judged by its own typed end, 9 days ahead, so it is renew while the main
  // certificate is valid. Its object carries no issuer or serial.
  EXPECT_EQ(status()["identity"].dump(), R"({"state":"renew","notAfter":"2030-06-10T00:00:00Z","subject":"Anna Beispiel"})");
}

TEST_F(CertStatus, InstallRefusesUnusableCertificatesAndKeepsTheLocalState) {
  const std::string good = root_.issue(public_key_, 1, "Anna");
  const auto other = provenance::reg::public_key_of_seed(seal_test::seed_of(2));
  const std::vector<std::string> anchors = {root_.pem()};
  auto st = cert_install(dir_, key_, CertTriple{root_.issue(other, 1, "Anna"), root_.pem(), "2031-01-01T00:00:00Z"},
                         std::nullopt, anchors, now_, no_tsa_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root.");
  // The local authority was made on the way; the certificate is not stored.
  const auto stored = parse_state(quiba_test::slurp(dir_ / "seal.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->issued_cert.has_value());

  st = cert_install(dir_, key_, CertTriple{good, root_.pem(), "2031-01-01T00:00:00Z"},
                    CertTriple{good, root_.pem(), "2030-01-01T00:00:00Z"}, anchors, now_, no_tsa_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "Identitäts-Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root.");
  EXPECT_FALSE(parse_state(quiba_test::slurp(dir_ / "seal.json"))->issued_cert.has_value());
}

TEST_F(CertStatus, InstallKeepsACertificateOnlyWhenItsProbeSealIsTrusted) {
  const std::vector<std::string> anchors = {root_.pem()};
  // Without the extensions a claim signer needs, the probe seal is not trusted.
  auto st = cert_install(dir_, key_, CertTriple{root_.issue(public_key_, 1, "Anna"), root_.pem(), "2031-01-01T00:00:00Z"},
                         std::nullopt, anchors, now_, no_tsa_);
  ASSERT_FALSE(st.ok());
  // The error carries the verification report as JSON after a fixed German prefix.
  EXPECT_TRUE(st.error().starts_with("Probesiegel mit dem neuen Zertifikat ist nicht vertrauenswürdig: {\"present\":true,"))
      << st.error();
  EXPECT_NE(st.error().find("signingCredential.invalid"), std::string::npos);
  EXPECT_FALSE(parse_state(quiba_test::slurp(dir_ / "seal.json"))->issued_cert.has_value());

  // The extra flag issues the certificate with the extensions a claim signer needs, so it passes
  // as the main certificate.
  const std::string cert = root_.issue(public_key_, 2, "Anna", true);
  // An e-mail certificate as identity names no identity that can be trusted.
  st = cert_install(dir_, key_, CertTriple{cert, root_.pem(), "2031-01-01T00:00:00Z"},
                    CertTriple{root_.issue(public_key_, 4, "Anna Beispiel", true), root_.pem(), "2031-01-01T00:00:00Z"},
                    anchors, now_, no_tsa_);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("cawg.x509.credential.untrusted"), std::string::npos) << st.error();
  // Here the identity certificate is valid for 365 × 30 days and carries the document-signing
  // usage. Only with that usage is the probe seal trusted and the install accepted.
  st = cert_install(dir_, key_, CertTriple{cert, root_.pem(), "2031-01-01T00:00:00Z"},
                    CertTriple{root_.issue(public_key_, 3, "Anna Beispiel", true, 365L * 30, seal_test::kDocumentSigning),
                               root_.pem(), "2031-01-01T00:00:00Z"},
                    anchors, now_, no_tsa_);
  ASSERT_TRUE(st.ok()) << st.error();
  const auto stored = parse_state(quiba_test::slurp(dir_ / "seal.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->issued_cert, cert);
  EXPECT_EQ(status()["identity"]["subject"], "Anna Beispiel");
}

TEST_F(CertStatus, TheCertificatesOwnEndOfValidityCountsWhenItComesFirst) {
  // Valid for 100 days from yesterday, though the typed end lies far ahead.
  const std::string cert = root_.issue(public_key_, 7, "Anna", false, 100);
  install(cert, root_.pem(), "2099-01-01T00:00:00Z");
  const Instant today = now_utc();
  const struct {
    int64_t days;
    const char* state;
  } cases[] = {{10, "valid"}, {80, "renew"}, {110, "invalid"}};
  for (const auto& c : cases) {
    // Shifted clocks: the certificate ends about 99 days from today. At +10 days over 30 days
    // remain, so valid. At +80 about 19 remain, so renew. At +110 it has ended, so invalid.
    const auto s = cert_status(dir_, key_.seed, {root_.pem()}, Instant{today.seconds + c.days * 86400, 0});
    EXPECT_EQ(s["state"], c.state) << c.days;
    // The reported end stays the typed value even when the certificate's own earlier end decides
    // the state.
    EXPECT_EQ(s["notAfter"], "2099-01-01T00:00:00Z");
  }
  // An expired certificate is refused at install, whatever end was typed.
  const auto st = cert_install(dir_, key_, CertTriple{root_.issue(public_key_, 8, "Anna", true, -1), root_.pem(),
                                                      "2099-01-01T00:00:00Z"},
                               std::nullopt, {root_.pem()}, today, no_tsa_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root.");
}
