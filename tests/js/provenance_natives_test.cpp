// The provenance natives without an image, called as the engine calls them,
// over a scratch QUIBA_HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "js/natives.h"
#include "js/provenance_reg.h"
#include "provenance/register/record.h"

namespace fs = std::filesystem;
using quiba::js::natives::ArgValue;

namespace {

std::string call(std::string_view name, std::vector<ArgValue> args = {}) {
  const auto r = quiba::js::natives::call_row(name, std::move(args));
  return std::get<std::string>(r);
}

class ProvenanceNatives : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_ = quiba_test::fresh_test_dir("quiba_prov_natives");
  quiba_test::ScopedEnv home_{"QUIBA_HOME", root_.c_str()};
  quiba_test::ScopedEnv key_{"QUIBA_KEY_FILE", nullptr};
};

TEST_F(ProvenanceNatives, FolderComesFromQuibaHomeElseHome) {
  const quiba_test::ScopedEnv home("HOME", "/somewhere");
  ASSERT_TRUE(js::provenance::reg::store().ok());
  EXPECT_EQ(js::provenance::reg::store()->dir, root_ / "provenance");
  const quiba_test::ScopedEnv empty("QUIBA_HOME", "");
  EXPECT_EQ(js::provenance::reg::store()->dir, fs::path("/somewhere/.quiba/provenance"));
}

TEST_F(ProvenanceNatives, InitIdentityAndProofs) {
  EXPECT_EQ(call("_provenanceIdentity"), "null");
  EXPECT_EQ(call("_provenanceInit", {std::string(" \t ")}), "{\"error\":\"Name fehlt\"}");
  const std::string no_key =
      "{\"error\":\"Noch kein Schlüssel eingerichtet — einmal: quiba-protect init --name \\\"Vorname Nachname\\\" "
      "(oder Engine.provenance.init(name))\"}";
  EXPECT_EQ(call("_provenanceKeyProof", {std::string("abc"), std::string("u1")}), no_key);
  EXPECT_EQ(call("_provenancePkiProof", {std::string("abc")}), no_key);

  const std::string made = call("_provenanceInit", {std::string(" Anna ")});
  ASSERT_EQ(made.rfind("{\"dir\":\"" + (root_ / "provenance").string() + "\",\"fingerprint\":\"", 0), 0u) << made;
  EXPECT_NE(made.find("\",\"owner\":\"Anna\",\"publicKey\":\""), std::string::npos);
  EXPECT_EQ(call("_provenanceIdentity"), made);
  EXPECT_NE(call("_provenanceInit", {std::string("Anna")}).find(" gibt es schon"), std::string::npos);

  const std::string proof = call("_provenanceKeyProof", {std::string("abc"), std::string("u1")});
  EXPECT_EQ(proof, call("_provenanceKeyProof", {std::string("abc"), std::string("u1")}));
  EXPECT_EQ(proof.rfind("{\"fingerprint\":\"", 0), 0u);
  EXPECT_NE(proof.find("\",\"publicKey\":\""), std::string::npos);
  EXPECT_NE(proof.find("\",\"signature\":\""), std::string::npos);
  EXPECT_EQ(call("_provenanceKeyProof", {std::string(""), std::string("")}), "{\"error\":\"challenge fehlt\"}");
  EXPECT_EQ(call("_provenancePkiProof", {std::string("a\nb")}),
            "{\"error\":\"challenge enthält einen Zeilenumbruch\"}");
}

TEST_F(ProvenanceNatives, HistoryListsSizesAndCleans) {
  EXPECT_EQ(call("_provenanceHistory"), "[]");
  EXPECT_EQ(call("_provenanceHistorySize"), "{\"bytes\":0,\"entries\":0,\"thumbs\":0}");
  const provenance::reg::FileStore store{root_ / "provenance"};
  const provenance::reg::Identity id("Anna", std::array<uint8_t, 32>{1});
  provenance::reg::Record first = id.sign("erstes", "2026-01-01T00:00:00+01:00", 1, 30, 20);
  first.thumb = "QUJD";
  const provenance::reg::Record second = id.sign("zweites", "2026-01-02T00:00:00+01:00", 2, 300, 200);
  ASSERT_TRUE(store.append(first).ok());
  ASSERT_TRUE(store.append(second).ok());

  const std::string fp = id.fingerprint();
  const auto entry = [&](const provenance::reg::Record& r, const std::string& thumb) {
    return "{\"created\":\"" + r.claim.created + "\",\"fingerprint\":\"" + fp +
           "\",\"height\":" + std::to_string(r.claim.height) + ",\"id\":\"" + provenance::reg::hex16(r.id()) +
           "\",\"owner\":\"Anna\",\"sig\":\"" + r.sig + "\"" + thumb + ",\"title\":\"" + r.claim.title +
           "\",\"width\":" + std::to_string(r.claim.width) + "}";
  };
  EXPECT_EQ(call("_provenanceHistory"), "[" + entry(second, "") + "," + entry(first, ",\"thumb\":\"QUJD\"") + "]");
  EXPECT_EQ(call("_provenanceHistorySize"),
            "{\"bytes\":" + std::to_string(store.size()) + ",\"entries\":2,\"thumbs\":1}");

  const uint64_t before = store.size();
  const std::string freed = call("_provenanceHistoryClean", {std::optional<std::string>()});
  EXPECT_EQ(freed,
            "{\"bytes\":" + std::to_string(store.size()) + ",\"freed\":" + std::to_string(before - store.size()) + "}");
  EXPECT_EQ(call("_provenanceHistoryClean", {std::optional<std::string>()}),
            "{\"bytes\":" + std::to_string(store.size()) + ",\"freed\":0}");

  // The grouped lower-case form and sixteen upper-case digits name one entry.
  std::string grouped = provenance::reg::hex16(second.id());
  for (int at : {12, 8, 4}) grouped.insert(static_cast<size_t>(at), "-");
  std::string upper = provenance::reg::hex16(first.id());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  provenance::reg::Record first_bare = first;
  first_bare.thumb.reset();
  const std::string left = "{\"bytes\":" + std::to_string(first_bare.line().size() + 1);
  EXPECT_EQ(call("_provenanceHistoryClean", {std::optional<std::string>(" " + grouped + " ")}),
            left + ",\"removed\":true}");
  EXPECT_EQ(call("_provenanceHistoryClean", {std::optional<std::string>(grouped)}), left + ",\"removed\":false}");
  EXPECT_NE(call("_provenanceHistoryClean", {std::optional<std::string>("+" + upper)}).find("\"removed\":true"),
            std::string::npos);
  EXPECT_EQ(call("_provenanceHistory"), "[]");
  for (const char* bad : {"xyz", "", "-", "+", "11112222333344445", "0x12"}) {
    EXPECT_EQ(call("_provenanceHistoryClean", {std::optional<std::string>(bad)}), "{\"error\":\"Kennung unlesbar\"}")
        << bad;
  }
}

TEST_F(ProvenanceNatives, UnbuiltNativesAnswerAnErrorObject) {
  const struct {
    const char* name;
    std::vector<ArgValue> args;
  } cases[] = {
      {"_mark", {1.0, std::string("abc"), 0.5}},         {"_readMark", {1.0}},
      {"_protect", {1.0, std::string("t"), 0.5}},        {"_verify", {1.0, std::string("[]")}},
      {"_provenanceBackup", {std::string("pw")}},        {"_provenanceRestore", {std::string("x"), std::string("pw")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args), "{\"error\":\"" + std::string(c.name) + ": not implemented yet\"}");
  }
}

}  // namespace
