// seal-settings.json and seal.json: reading, writing, permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "common/run_exe.h"
#include "seal/settings.h"
#include "seal/state.h"

using namespace seal;
namespace fs = std::filesystem;

// Each text goes through parse_settings, and any failed parse is replaced by a default-built
// SealSettings through value_or, so every fault row expects the defaults: enabled true, NotAllowed
// and the public TSA URL.
TEST(SealSettings, ReadingFallsBackToDefaultsAsAWhole) {
  const std::string pub(public_tsa_url());
  ASSERT_TRUE(pub.starts_with("http://"));
  // Both object form and the positional array form [enabled, aiTraining, optional tsaUrl] are
  // read. In object form an absent key keeps its default, an unknown key such as "x" is skipped,
  // and an empty tsaUrl stays empty.
  const struct {
    const char* text;
    bool enabled;
    AiTrainingChoice ai;
    std::string tsa;
  } cases[] = {
      {"{}", true, AiTrainingChoice::NotAllowed, pub},
      {" {\"aiTraining\": \"allowed\"} ", true, AiTrainingChoice::Allowed, pub},
      {"{\"tsaUrl\":\"\",\"enabled\":false,\"x\":[1,{}]}", false, AiTrainingChoice::NotAllowed, ""},
      {"[false, \"unspecified\"]", false, AiTrainingChoice::Unspecified, pub},
      {"[false, \"allowed\", \"http://t\"]", false, AiTrainingChoice::Allowed, "http://t"},
      // Faults: every field takes its default, also the valid ones.
      {"{\"enabled\":false,\"aiTraining\":\"none\"}", true, AiTrainingChoice::NotAllowed, pub},
      {"{\"enabled\":false,\"tsaUrl\":null}", true, AiTrainingChoice::NotAllowed, pub},
      {"{\"enabled\":false,\"enabled\":false}", true, AiTrainingChoice::NotAllowed, pub},
      {"[false, \"allowed\", \"\", 1]", true, AiTrainingChoice::NotAllowed, pub},
      {"{\"enabled\":0}", true, AiTrainingChoice::NotAllowed, pub},
      {"{\"enabled\":false} x", true, AiTrainingChoice::NotAllowed, pub},
      // A byte-order mark, as an editor may put first, is skipped there only.
      {"\xEF\xBB\xBF{\"aiTraining\": \"allowed\"}", true, AiTrainingChoice::Allowed, pub},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"enabled\":false}", true, AiTrainingChoice::NotAllowed, pub},
      {" \xEF\xBB\xBF{\"enabled\":false}", true, AiTrainingChoice::NotAllowed, pub},
  };
  for (const auto& c : cases) {
    // A bad word, a null, a repeated key, a wrong type, a fifth array element or trailing text
    // such as " x" fails the whole parse, so a valid "enabled": false next to it is dropped too.
    const SealSettings s = parse_settings(c.text).value_or(SealSettings{});
    EXPECT_EQ(s.enabled, c.enabled) << c.text;
    EXPECT_EQ(s.ai_training, c.ai) << c.text;
    EXPECT_EQ(s.tsa_url, c.tsa) << c.text;
  }
}

TEST(SealSettings, WordsAndFileText) {
  // The word "none" maps to Unspecified, while the file text uses "unspecified". Matching is
  // case-sensitive, so "Allowed" is rejected.
  EXPECT_EQ(*parse_ai_training("not-allowed"), AiTrainingChoice::NotAllowed);
  EXPECT_EQ(*parse_ai_training("none"), AiTrainingChoice::Unspecified);
  EXPECT_EQ(parse_ai_training("Allowed").error(), "--ai-training not-allowed|allowed|none");
  EXPECT_EQ(*parse_tsa("off"), "");
  EXPECT_EQ(*parse_tsa("public"), public_tsa_url());
  EXPECT_EQ(*parse_tsa("http://"), "http://");
  EXPECT_EQ(*parse_tsa("https://tsa.example/x"), "https://tsa.example/x");
  for (const char* bad : {"ftp://host", "Public", "HTTP://x", ""}) EXPECT_EQ(parse_tsa(bad).error(), "--tsa off|public|URL");

  SealSettings s;
  s.enabled = false;
  s.ai_training = AiTrainingChoice::Unspecified;
  s.tsa_url = "http://ä\"";
  // The output is two-space indented with keys in a fixed order. The quote is escaped, but the
  // non-ASCII ä is written as raw bytes.
  EXPECT_EQ(settings_text(s), "{\n  \"enabled\": false,\n  \"aiTraining\": \"unspecified\",\n  \"tsaUrl\": \"http://ä\\\"\"\n}");
}

TEST(SealSettings, SaveCreatesTheFolderAndLoadReadsItBack) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_seal_settings") / "a" / "provenance";
  // A folder that does not exist loads as defaults. save_settings then has to create both missing
  // levels, "a" and "provenance".
  EXPECT_EQ(load_settings(dir).tsa_url, public_tsa_url());
  SealSettings s;
  s.ai_training = AiTrainingChoice::Allowed;
  s.tsa_url = "";
  ASSERT_TRUE(save_settings(s, dir).ok());
  const SealSettings back = load_settings(dir);
  EXPECT_EQ(back.ai_training, AiTrainingChoice::Allowed);
  EXPECT_EQ(back.tsa_url, "");
  fs::remove_all(dir.parent_path().parent_path());
}

TEST(SealState, ReadsWritesAndRefuses) {
  // The unknown key "zz" is ignored and a null not_after reads as absent. state_text drops absent
  // optional fields and writes ca_key, ca_cert and leaf_cert in that order.
  const SealState s = *parse_state("{\"leaf_cert\":\"L\",\"ca_cert\":\"C\",\"ca_key\":\"K\",\"not_after\":null,\"zz\":1}");
  EXPECT_EQ(s.leaf_cert, "L");
  EXPECT_FALSE(s.not_after.has_value());
  EXPECT_EQ(state_text(s), "{\n  \"ca_key\": \"K\",\n  \"ca_cert\": \"C\",\n  \"leaf_cert\": \"L\"\n}");

  // With every optional field set, the text round-trips. The newline comes out escaped as \n, and
  // issued_cert is written just before issued_chain.
  SealState full = s;
  full.issued_cert = "I\n";
  full.issued_chain = "H";
  full.not_after = "2030-01-01T00:00:00Z";
  full.identity_cert = "D";
  full.identity_chain = "E";
  full.identity_not_after = "F";
  const auto back = parse_state(state_text(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->issued_cert, "I\n");
  EXPECT_EQ(back->identity_not_after, "F");
  EXPECT_NE(state_text(full).find("\"issued_cert\": \"I\\n\",\n  \"issued_chain\""), std::string::npos);

  const auto missing = parse_state("{\n  \"ca_key\": \"K\",\n  \"ca_cert\": \"C\"\n}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `leaf_cert` at line 4 column 1");
  EXPECT_EQ(parse_state("{\"ca_key\":\"K\",\"ca_key\":\"K\"}").error(), "duplicate field `ca_key` at line 1 column 22");
}

TEST(SealState, OwnerOnlyWriteReplacesAndNarrows) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_seal_state");
  const fs::path file = dir / "p" / "seal.json";
  fs::create_directories(file.parent_path());
  // The old contents are longer than "new", so text left over from an in-place overwrite would
  // show in the comparison below.
  std::ofstream(file) << "old contents that are longer than the new ones";
  ::chmod(file.c_str(), 0644);
  // A second name for the old file: the new contents must not be written
  // through it (the file is replaced, not truncated in place).
  fs::create_hard_link(file, dir / "link");
  ASSERT_TRUE(save_owner_only(file, "new").ok());
  EXPECT_EQ(quiba_test::slurp(file), "new");
  EXPECT_EQ(quiba_test::slurp(dir / "link"), "old contents that are longer than the new ones");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The result is 0600 even though the old file was 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing else is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  const fs::path fresh = dir / "q" / "r" / "seal.json";
  // Missing parent folders q and r are created first.
  ASSERT_TRUE(save_owner_only(fresh, "x").ok());
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // "blocker" is a plain file, so no folder can be made under it. The error must begin with that
  // path followed by ": ", which the substr of length path+2 checks.
  std::ofstream(dir / "blocker") << "";
  const auto blocked = save_owner_only(dir / "blocker" / "seal.json", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().substr(0, (dir / "blocker").string().size() + 2), (dir / "blocker").string() + ": ");
  fs::remove_all(dir);
}

// The provenance folder holds the key: whichever file makes it first makes it
// owner-only, and a folder that already exists keeps its mode.
TEST(SealFolder, AMissingFolderIsMadeOwnerOnly) {
  const struct {
    const char* name;
    std::function<quiba::Status(const fs::path&)> save;
  } writers[] = {
      {"settings", [](const fs::path& d) { return save_settings(SealSettings{}, d); }},
      {"state", [](const fs::path& d) { return save_state(SealState{}, d); }},
  };
  const fs::path root = quiba_test::fresh_test_dir("quiba_seal_folder");
  for (const auto& w : writers) {
    // Both writers are run against a folder that does not exist yet, and each must create it with
    // mode 0700.
    const fs::path dir = root / w.name / "home" / "provenance";
    ASSERT_TRUE(w.save(dir).ok()) << w.name;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << w.name;

    // A folder made beforehand and set to 0755 must still be 0755 after the save.
    const fs::path shared = root / w.name / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0755);
    ASSERT_TRUE(w.save(shared).ok()) << w.name;
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << w.name;
  }
  fs::remove_all(root);
}
