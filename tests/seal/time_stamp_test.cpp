// Time stamps and identity assertions on seals: a time-stamping authority on
// loopback (openssl ts behind a small HTTP handler) and its failures, the
// checks of a stored token, and the identity certificate's assertion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "loopback_tsa.h"
#include "ops/codecs/codec.h"
#include "seal/c2pa/timestamp.h"
#include "seal/c2pa/validate.h"
#include "seal/checks.h"
#include "seal/local_ca.h"
#include "seal/settings.h"
#include "seal/report.h"
#include "seal/sign.h"
#include "test_pki.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using seal::c2pa::StampCheck;

namespace {

std::string jpeg() {
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  auto out = ops::codec::encode_jpeg_rgb(rgb.data(), w, h, 90);
  return std::string(out->begin(), out->end());
}

bool has_code(const Json& list, const std::string& code) {
  for (const Json& e : list)
    if (e.value("code", "") == code) return true;
  return false;
}

class SealStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quiba_test::fresh_test_dir("quiba_seal_stamps");
    key_ = seal_test::key_file("Anna", 5);
    auto st = seal::ensure_local_ca(key_, dir_ / "provenance");
    ASSERT_TRUE(st.ok()) << st.error();
    state_ = *st;
    options_.title = "Bild";
    options_.mark_id = "00ff00ff00ff00ff";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string seal_with(const std::string& tsa_url, const std::vector<std::string>& anchors = {}) {
    seal::SignOptions o = options_;
    o.settings.tsa_url = tsa_url;
    auto r = seal::build_seal(jpeg(), key_, state_, o, anchors);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::string();
  }
  Json active_results(const std::string& sealed, const std::string& anchors = "") const {
    const auto v = seal::c2pa::validate("image/jpeg", sealed, anchors, !anchors.empty());
    return v.report["validation_results"]["activeManifest"];
  }

  fs::path dir_;
  provenance::reg::IdentityFile key_;
  seal::SealState state_;
  seal::SignOptions options_;
};

}  // namespace

TEST_F(SealStamps, TokenOfTheAuthorityValidatesAndDatesTheSeal) {
  seal_test::LoopbackTsa tsa(dir_ / "tsa");
  const std::string sealed = seal_with(" " + tsa.url() + " ");
  ASSERT_EQ(tsa.requests(), 1u);
  const Json report = seal::verify_file(sealed, {state_.ca_cert});
  EXPECT_EQ(report["state"], "trusted") << report.dump();
  EXPECT_EQ(report["codes"], Json::array());
  EXPECT_EQ(report["timestamped"], true);
  ASSERT_TRUE(report["signed"].is_string()) << report.dump();
  const std::string when = report["signed"];
  // Whole seconds in UTC, written with "+00:00".
  EXPECT_EQ(when.size(), 25u) << when;
  EXPECT_TRUE(when.ends_with("+00:00")) << when;
  // The stamped time is now, give or take the machine's load.
  const auto stamped = seal::parse_rfc3339(when);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_LT(std::abs(stamped->seconds - seal::now_utc().seconds), 300);
  EXPECT_TRUE(has_code(active_results(sealed)["success"], "timeStamp.validated"));
}

TEST_F(SealStamps, EveryFailureOfTheAuthorityNamesTheTimeAndTheSealIsMadeWithout) {
  seal_test::LoopbackTsa tsa(dir_ / "tsa");
  ASSERT_TRUE(seal::request_time_stamp(tsa.url(), "first").ok());  // the reply that Replay sends again
  const struct {
    const char* name;
    seal_test::LoopbackTsa::Mode mode;
    bool down;
  } cases[] = {
      {"HTTP 500", seal_test::LoopbackTsa::Mode::ServerError, false},
      {"not a response", seal_test::LoopbackTsa::Mode::Garbage, false},
      {"rejected", seal_test::LoopbackTsa::Mode::Rejection, false},
      {"answer to another request", seal_test::LoopbackTsa::Mode::Replay, false},
      {"nobody listening", seal_test::LoopbackTsa::Mode::Reply, true},
  };
  for (const auto& c : cases) {
    tsa.set_mode(c.mode);
    const std::string url = c.down ? seal_test::closed_port_url() : tsa.url();
    const auto token = seal::request_time_stamp(url, "second");
    ASSERT_FALSE(token.ok()) << c.name;
    std::string lower = token.error();
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("time"), std::string::npos) << c.name << ": " << token.error();

    const Json report = seal::verify_file(seal_with(url), {state_.ca_cert});
    EXPECT_EQ(report["state"], "trusted") << c.name;
    EXPECT_EQ(report["timestamped"], false) << c.name;
    EXPECT_TRUE(report["signed"].is_null()) << c.name;
  }
}

// A seal made with the default settings asks the built-in public authority.
// Under the suite's guard that request ends the process before the name is
// looked up, so a test that forgot to give its seal a loopback or no
// authority fails loudly instead of reaching a public server.
TEST_F(SealStamps, UnderTheSuitesGuardTheBuiltInAuthorityIsNeverAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const quiba_test::ScopedEnv guard{"QUIBA_NET_LOOPBACK_ONLY", "1"};
  const quiba_test::ScopedEnv no_proxy{"http_proxy", nullptr}, no_proxy_upper{"HTTP_PROXY", nullptr},
      no_all_proxy{"all_proxy", nullptr}, no_all_proxy_upper{"ALL_PROXY", nullptr};
  const std::string builtin = seal::SealSettings{}.tsa_url;
  ASSERT_EQ(builtin, seal::public_tsa_url());
  // Each statement runs in a child that set up its own folder and dies before
  // TearDown: it removes that folder first (the seal is made from memory).
  const auto without_folder = [this] {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  };
  EXPECT_DEATH((without_folder(), (void)seal::request_time_stamp(builtin, "probe")),
               "QUIBA_NET_LOOPBACK_ONLY allows loopback only");
  EXPECT_DEATH((without_folder(), (void)seal_with(builtin)), "QUIBA_NET_LOOPBACK_ONLY allows loopback only");
}

TEST_F(SealStamps, StoredTokenIsCheckedAgainstTheStampedBytes) {
  seal_test::LoopbackTsa tsa(dir_ / "tsa");
  const auto token = seal::request_time_stamp(tsa.url(), "the claim signature");
  ASSERT_TRUE(token.ok()) << token.error();
  const StampCheck good = seal::c2pa::check_time_stamp(*token, "the claim signature");
  EXPECT_EQ(good.kind, StampCheck::Kind::Validated) << good.reason;
  EXPECT_FALSE(good.gen_time.empty());

  std::string flipped = *token;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);  // inside the authority's signature
  const struct {
    const char* name;
    std::string token, stamped;
    StampCheck::Kind kind;
  } cases[] = {
      {"other bytes", *token, "another claim signature", StampCheck::Kind::Mismatch},
      {"broken signature", flipped, "the claim signature", StampCheck::Kind::Malformed},
      {"cut short", token->substr(0, token->size() / 2), "the claim signature", StampCheck::Kind::Malformed},
      {"no token", "junk", "the claim signature", StampCheck::Kind::Malformed},
  };
  for (const auto& c : cases) {
    const StampCheck r = seal::c2pa::check_time_stamp(c.token, c.stamped);
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.reason;
    EXPECT_TRUE(r.gen_time.empty()) << c.name;
  }
}

TEST_F(SealStamps, IdentityCertificateSignsAnAssertionThatNamesTheAuthor) {
  const seal_test::TestRoot root;
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(5));
  state_.issued_cert = root.issue(pk, 10, "Anna", true);
  state_.issued_chain = root.pem();
  state_.not_after = "2050-01-01T00:00:00Z";
  state_.identity_cert = root.issue(pk, 11, "Anna Beispiel", true, 365L * 30, seal_test::kDocumentSigning);
  state_.identity_chain = root.pem();
  state_.identity_not_after = "2050-01-01T00:00:00Z";
  const std::string sealed = seal_with("", {root.pem()});

  const Json report = seal::verify_file(sealed, {root.pem()});
  EXPECT_EQ(report["state"], "trusted") << report.dump();
  EXPECT_EQ(report["author"], "Anna Beispiel");
  EXPECT_EQ(report["signer"], "Anna");
  const Json results = active_results(sealed, root.pem());
  for (const char* code : {"cawg.identity.well-formed", "cawg.x509.signature.validated", "cawg.x509.credential.trusted"})
    EXPECT_TRUE(has_code(results["success"], code)) << code << " " << results.dump();

  // The report shows who signed the identity assertion and what it covers.
  const auto v = seal::c2pa::validate("image/jpeg", sealed, "", false);
  const Json& manifest = v.report["manifests"][v.report["active_manifest"].get<std::string>()];
  const Json* identity = nullptr;
  for (const Json& a : manifest["assertions"])
    if (a["label"] == "cawg.identity") identity = &a["data"];
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ((*identity)["signature_info"]["common_name"], "Anna Beispiel");
  EXPECT_EQ((*identity)["signer_payload"]["sig_type"], "cawg.x509.cose");
  EXPECT_EQ((*identity)["signer_payload"]["referenced_assertions"][0]["url"],
            "self#jumbf=c2pa.assertions/c2pa.hash.data");

  // Anchors that do not reach the identity's issuer: the seal is still
  // sound, but neither signer is trusted.
  const Json untrusted = seal::verify_file(sealed, {state_.ca_cert});
  EXPECT_EQ(untrusted["state"], "valid") << untrusted.dump();
  EXPECT_EQ(untrusted["codes"], Json::array({"signingCredential.untrusted", "cawg.x509.credential.untrusted"}));

  // An e-mail certificate names no trusted identity (without a validated
  // S/MIME policy): the identity is not trusted, though the signer is.
  state_.identity_cert = root.issue(pk, 13, "Anna Beispiel", true);
  const Json mail = seal::verify_file(seal_with("", {root.pem()}), {root.pem()});
  EXPECT_EQ(mail["state"], "valid") << mail.dump();
  EXPECT_EQ(mail["codes"], Json::array({"cawg.x509.credential.untrusted"}));

  // An identity certificate whose own validity has passed adds no identity.
  state_.identity_cert = root.issue(pk, 12, "Anna Beispiel", true, -1, seal_test::kDocumentSigning);
  const Json without = seal::verify_file(seal_with("", {root.pem()}), {root.pem()});
  EXPECT_EQ(without["state"], "trusted");
  EXPECT_EQ(without["author"], "Anna");
}
