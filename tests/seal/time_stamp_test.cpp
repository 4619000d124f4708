// Time stamps and identity assertions on seals: a time-stamping authority on
// loopback (openssl ts behind a small HTTP handler) and its failures, the
// checks of a stored token, and the identity certificate's assertion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.h"
#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "dated_tsa.h"
#include "loopback_tsa.h"
#include "ops/codecs/codec.h"
#include "seal/c2pa/manifest.h"
#include "seal/c2pa/timestamp.h"
#include "seal/c2pa/validate.h"
#include "seal/checks.h"
#include "seal/entry.h"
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

using seal_test::early_in;

// The codes of a report's validation status list, in order.
Json codes_of(const Json& report) {
  Json out = Json::array();
  for (const Json& e : report.value("validation_status", Json::array())) out.push_back(e["code"]);
  return out;
}

// A seal signed with the chain (PEM, the key of seed 5's certificate first)
// and stamped in process by `tsa` when one is given, whatever time it names:
// as any signer may make one.
std::string signed_by(const std::string& photo, const std::string& chain_pem, const seal_test::DatedTsa* tsa) {
  using seal::cbor::Value;
  seal::c2pa::ManifestInput in;
  in.title = "Bild";
  in.generator_name = "Test";
  in.generator_version = "1";
  Value created = Value::map();
  created.add("action", Value::str("c2pa.created"))
      .add("digitalSourceType", Value::str("http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture"));
  Value actions = Value::map();
  actions.add("actions", Value::array({std::move(created)}));
  in.assertions.push_back(seal::c2pa::cbor_assertion("c2pa.actions.v2", actions));
  seal::c2pa::Signer signer;
  for (const std::string& body : seal::certificate_bodies(chain_pem)) {
    const auto der = quiba::base64::decode(body);
    signer.chain_der.emplace_back(der->begin(), der->end());
  }
  const auto seed = seal_test::seed_of(5);
  std::copy(seed.begin(), seed.end(), signer.seed.begin());
  if (tsa) {
    signer.time_stamp = [tsa](std::string_view stamped) {
      const std::string digest = seal::c2pa::sha256(stamped);
      return seal::c2pa::time_stamp_token(tsa->respond(seal::c2pa::time_stamp_request(digest, 7)), digest, 7);
    };
  }
  auto placed = seal::c2pa::seal_file("image/jpeg", photo, in, signer);
  EXPECT_TRUE(placed.ok()) << placed.error();
  return placed.ok() ? placed->bytes() : std::string();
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

// When a signing certificate must have been valid, as the reference
// validator judges it: at the time a stamp names when its authority leads
// to an anchor (whatever has ended since, the authority's own certificate
// included), else now. A signer outside its validity then is
// signingCredential.expired, a chain certificate outside it (up to an
// anchor) claimSignature.outsideValidity; either way the claim is not taken
// as signed. Judged strictly (what a new seal records of a predecessor),
// every certificate of the chain counts, now and at a stamped time alike.
TEST_F(SealStamps, CertificatesAreJudgedAtTheTimeATrustedStampNamesAndNowOtherwise) {
  const time_t now = std::time(nullptr);
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(5));
  const seal_test::TestRoot root("Test Root 1985", early_in(1985), early_in(2099));
  const seal_test::TestRoot ended_root("Test Root 1985-2000", early_in(1985), early_in(2000));
  const seal_test::TestRoot late_root("Test Root 2090", early_in(2090), early_in(2099));
  const seal_test::TestRoot ended_mid("Test Intermediate 1986-2000", early_in(1986), early_in(2000), &root);
  const seal_test::DatedTsa in_1990(early_in(1985), early_in(2099), early_in(1990));
  const seal_test::DatedTsa in_2005(early_in(1985), early_in(2099), early_in(2005));
  const seal_test::DatedTsa ended_tsa(early_in(1985), early_in(2000), early_in(1990));
  seal_test::DatedTsa spoilt(early_in(1985), early_in(2099), early_in(1990));
  spoilt.spoil_signatures();
  const std::string cas = root.pem() + ended_root.pem() + late_root.pem();
  const std::string tsas = in_1990.pem() + in_2005.pem() + ended_tsa.pem() + spoilt.pem();
  const auto leaf = [&](const seal_test::TestRoot& ca, long serial, time_t from, time_t to) {
    return ca.issue_between(pk, serial, "Anna", from, to);
  };
  const time_t year = 365L * 86400;
  const Json untrusted_expired = Json::array({"signingCredential.untrusted", "signingCredential.expired"});
  const Json outside_untrusted = Json::array({"claimSignature.outsideValidity", "signingCredential.untrusted"});
  const Json expired = Json::array({"signingCredential.expired"});
  const Json outside = Json::array({"claimSignature.outsideValidity"});
  const Json none = Json::array();
  const struct {
    const char* name;
    std::string chain;
    const seal_test::DatedTsa* tsa;
    const char* state;  // with the authorities among the anchors
    Json codes;
    const char* without_tsa_state;  // with the same anchors but no authority
    Json without_tsa_codes;
    Json strict;  // judged strictly
  } cases[] = {
      {"leaf 1990-2020", leaf(root, 1, early_in(1990), early_in(2020)) + root.pem(), nullptr, "Invalid",
       untrusted_expired, "Invalid", untrusted_expired, expired},
      {"leaf not yet valid", leaf(root, 2, early_in(2090), early_in(2095)) + root.pem(), nullptr, "Invalid",
       untrusted_expired, "Invalid", untrusted_expired, expired},
      {"authority ended", leaf(ended_root, 3, now - 86400, now + year) + ended_root.pem(), nullptr, "Invalid",
       outside_untrusted, "Invalid", outside_untrusted, outside},
      {"authority not begun", leaf(late_root, 4, now - 86400, now + year) + late_root.pem(), nullptr, "Invalid",
       outside_untrusted, "Invalid", outside_untrusted, outside},
      {"intermediate ended", leaf(ended_mid, 5, now - 86400, now + year) + ended_mid.pem() + root.pem(), nullptr,
       "Invalid", outside_untrusted, "Invalid", outside_untrusted, outside},
      {"leaf 1989-1999 stamped 1990", leaf(root, 6, early_in(1989), early_in(1999)) + root.pem(), &in_1990,
       "Trusted", none, "Invalid", untrusted_expired, expired},
      {"ended intermediate, stamped 1990", leaf(ended_mid, 7, early_in(1989), early_in(1999)) + ended_mid.pem() +
       root.pem(), &in_1990, "Trusted", none, "Invalid", untrusted_expired, expired},
      {"ended authority, stamped 1990", leaf(ended_root, 8, early_in(1989), early_in(1999)) + ended_root.pem(),
       &in_1990, "Trusted", none, "Invalid", untrusted_expired, expired},
      {"stamping authority ended since", leaf(root, 9, early_in(1989), early_in(1999)) + root.pem(), &ended_tsa,
       "Trusted", none, "Invalid", untrusted_expired, expired},
      {"stamped 2005, after the leaf", leaf(root, 10, early_in(1989), early_in(1999)) + root.pem(), &in_2005,
       "Invalid", untrusted_expired, "Invalid", untrusted_expired, expired},
      {"stamped 1990, before the leaf", leaf(root, 11, early_in(2000), now + year) + root.pem(), &in_1990, "Invalid",
       untrusted_expired, "Trusted", none, expired},
      {"stamp with a broken signature", leaf(root, 12, early_in(1989), early_in(1999)) + root.pem(), &spoilt,
       "Invalid", untrusted_expired, "Invalid", untrusted_expired, expired},
      {"valid now, stamped 1990", leaf(root, 13, early_in(1989), now + year) + root.pem(), &in_1990, "Trusted", none,
       "Trusted", none, none},
  };
  const std::string photo = jpeg();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sealed = signed_by(photo, c.chain, c.tsa);
    const auto with = seal::c2pa::validate("image/jpeg", sealed, cas + tsas, true);
    EXPECT_EQ(with.report["validation_state"], c.state) << with.report.dump();
    EXPECT_EQ(codes_of(with.report), c.codes);
    const auto without = seal::c2pa::validate("image/jpeg", sealed, cas, true);
    EXPECT_EQ(without.report["validation_state"], c.without_tsa_state) << without.report.dump();
    EXPECT_EQ(codes_of(without.report), c.without_tsa_codes);
    const auto strict = seal::c2pa::validate("image/jpeg", sealed, "", false, true);
    EXPECT_EQ(codes_of(strict.report), c.strict) << strict.report.dump();
    // The report counts a stamp and shows its time whether or not its
    // authority is trusted; only a broken one is left aside.
    const Json report = seal::verify_file(sealed, {cas});
    EXPECT_EQ(report["timestamped"], c.tsa && c.tsa != &spoilt);
    EXPECT_EQ(report["signed"].is_string(), c.tsa && c.tsa != &spoilt);
  }
  // The quiba-seal report of a stamped seal whose leaf has ended: trusted
  // with the authority among its anchors.
  const std::string stamped = signed_by(photo, cases[5].chain, &in_1990);
  EXPECT_EQ(seal::verify_file(stamped, {root.pem(), in_1990.pem()})["state"], "trusted");
  EXPECT_EQ(seal::verify_file(stamped, {root.pem()})["state"], "invalid");
}

// An untouched photo whose seal's certificate has ended, or has not begun
// (a clock set back), is invalid, but `verify` does not call it changed; a
// change beside it is still told as one.
TEST_F(SealStamps, AnInvalidSealTellsACertificateOutOfTimeFromAChange) {
  const time_t now = std::time(nullptr);
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(5));
  const seal_test::TestRoot root("Test Root 1985", early_in(1985), early_in(2099));
  const seal_test::TestRoot ended_root("Test Root 1985-2000", early_in(1985), early_in(2000));
  const auto changed = [](std::string file) {
    // A bit of the entropy-coded data near the end, away from any marker.
    for (std::size_t at = file.size() - 20; at > 2; --at) {
      const auto b = static_cast<uint8_t>(file[at]), before = static_cast<uint8_t>(file[at - 1]);
      if (b == 0xFF || before == 0xFF || (b ^ 0x10) == 0xFF) continue;
      file[at] = static_cast<char>(b ^ 0x10);
      break;
    }
    return file;
  };
  const std::string file = (dir_ / "t.jpg").string();
  const std::string anchors = (dir_ / "roots.pem").string();
  const std::string out_of_time = file + ": Siegel UNGÜLTIG — Zertifikat abgelaufen oder noch nicht gültig\n";
  const std::string altered = file + ": Siegel UNGÜLTIG — Datei oder Siegel wurde verändert\n";
  const std::string photo = jpeg();
  const auto by_root = [&](long serial, time_t from, time_t to) {
    return signed_by(photo, root.issue_between(pk, serial, "Anna", from, to) + root.pem(), nullptr);
  };
  const auto by_ended_root = [&](long serial) {
    return signed_by(photo, ended_root.issue_between(pk, serial, "Anna", now - 86400, now + 86400) + ended_root.pem(),
                     nullptr);
  };
  const struct {
    const char* name;
    std::string sealed;
    std::string line;
  } cases[] = {
      {"leaf ended", by_root(1, early_in(1990), early_in(2020)), out_of_time},
      {"leaf not begun", by_root(2, early_in(2090), early_in(2095)), out_of_time},
      {"authority ended", by_ended_root(3), out_of_time},
      {"leaf ended and the photo changed", changed(by_root(4, early_in(1990), early_in(2020))), altered},
      {"authority ended and the photo changed", changed(by_ended_root(5)), altered},
  };
  std::ofstream(anchors) << root.pem() << ended_root.pem();
  const quiba_test::ScopedEnv home("QUIBA_HOME", dir_.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary) << c.sealed;
    const auto text = seal::seal_entry({"verify", file, "--anchor", anchors});
    const auto json = seal::seal_entry({"verify", file, "--anchor", anchors, "--json"});
    EXPECT_EQ(text.out.substr(0, text.out.find('\n') + 1), c.line) << text.out;
    const auto report = nlohmann::json::parse(json.out)["files"][0];
    EXPECT_EQ(report["state"], "invalid") << json.out;
    // The changed photos fail on their hash beside the certificate's time.
    const auto& codes = report["codes"];
    EXPECT_EQ(std::find(codes.begin(), codes.end(), "assertion.dataHash.mismatch") != codes.end(), c.line == altered)
        << json.out;
  }
}

// Signing again a photo whose seal's certificates have ended (or not begun)
// records in the ingredient the codes validators derive for it, judged as
// strictly as any of them may, so that the new seal stays valid whoever
// verifies it; the predecessor shows as invalid, and the signer is told.
TEST_F(SealStamps, APredecessorOutsideItsValidityIsRecordedWithTheCodesValidatorsDerive) {
  const time_t now = std::time(nullptr);
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(5));
  const seal_test::TestRoot root("Test Root 1985", early_in(1985), early_in(2099));
  const seal_test::TestRoot ended_root("Test Root 1985-2000", early_in(1985), early_in(2000));
  const seal_test::DatedTsa in_1990(early_in(1985), early_in(2099), early_in(1990));
  const struct {
    const char* name;
    std::string chain;
    const seal_test::DatedTsa* tsa;
    const char* recorded;
    const char* state;  // of the new seal, with every authority among the anchors
    Json codes;
  } cases[] = {
      {"expired", root.issue_between(pk, 1, "Anna", early_in(1990), early_in(2020)) + root.pem(), nullptr,
       "signingCredential.expired", "valid", Json::array({"signingCredential.untrusted"})},
      {"not yet valid", root.issue_between(pk, 2, "Anna", early_in(2090), early_in(2095)) + root.pem(), nullptr,
       "signingCredential.expired", "valid", Json::array({"signingCredential.untrusted"})},
      {"authority ended", ended_root.issue_between(pk, 3, "Anna", now - 86400, now + 86400L * 365) + ended_root.pem(),
       nullptr, "claimSignature.outsideValidity", "valid", Json::array({"signingCredential.untrusted"})},
      // Trusted where the authority is trusted; a verifier without it finds
      // the leaf expired, which the record names.
      {"stamped 1990", root.issue_between(pk, 4, "Anna", early_in(1989), early_in(1999)) + root.pem(), &in_1990,
       "signingCredential.expired", "trusted", Json::array()},
  };
  const std::string photo = jpeg();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string predecessor = signed_by(photo, c.chain, c.tsa);
    seal::SignOptions o = options_;
    o.settings.tsa_url = "";
    o.photo_name = "pred.jpg";
    std::string warning;
    const auto placed = seal::build_seal_pieces(predecessor, key_, state_, o, {}, &warning);
    ASSERT_TRUE(placed.ok()) << placed.error();
    const std::string sealed = placed->bytes();
    EXPECT_EQ(warning, std::string("Vorgänger pred.jpg: Siegel ungültig (") + c.recorded + ")");
    EXPECT_EQ(seal::sealed_file_fault(sealed), std::nullopt);
    Json report = seal::verify_file(sealed, {state_.ca_cert, root.pem(), ended_root.pem(), in_1990.pem()});
    EXPECT_EQ(report["state"], c.state) << report.dump();
    EXPECT_EQ(report["codes"], c.codes);
    ASSERT_EQ(report["predecessors"].size(), 1u);
    EXPECT_EQ(report["predecessors"][0]["state"], "invalid");
    // Without any anchor the new seal is as sound.
    const auto v = seal::c2pa::validate("image/jpeg", sealed, "", false);
    EXPECT_EQ(v.report["validation_state"], "Valid");
    Json recorded = v.report["manifests"][v.report["active_manifest"].get<std::string>()]["ingredients"][0]
                              ["validation_results"]["activeManifest"]["failure"];
    EXPECT_EQ(recorded[0]["code"], c.recorded) << recorded.dump();
  }
}

// A time stamp that names a time at which the signer's certificates were not
// valid would make the seal judged at that time: the seal is made without it.
TEST_F(SealStamps, AStampOutsideTheSignersValidityIsLeftOut) {
  const time_t now = std::time(nullptr);
  const seal_test::DatedTsa in_2005(early_in(1985), early_in(2099), early_in(2005));
  const seal_test::DatedTsa today(early_in(1985), early_in(2099), now);
  Json left_out = seal::verify_file(seal_with(in_2005.url()), {state_.ca_cert, in_2005.pem()});
  EXPECT_EQ(left_out["state"], "trusted") << left_out.dump();
  EXPECT_EQ(left_out["timestamped"], false);
  Json kept = seal::verify_file(seal_with(today.url()), {state_.ca_cert, today.pem()});
  EXPECT_EQ(kept["state"], "trusted") << kept.dump();
  EXPECT_EQ(kept["timestamped"], true);
}
