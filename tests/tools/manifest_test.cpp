/*
 * Tests the tool manifest reader, both parse_manifest on one text and parse_manifest_set on a list
 * of texts. Each test builds its input with manifest_text, then checks parsed values, defaults or
 * the exact error string. Reader failures start with "parse manifest JSON: " and rule failures
 * with "invalid manifest: ". A set's error adds "manifest #i: " in front. The corpus test hands
 * manifest_fuzz::check_manifests, the fuzzer's own property, to check_fuzz_corpus.
 */
#include "tools/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fuzz_corpus.h"
#include "fuzz/manifest_check.h"

namespace {

using quiba::tools::parse_manifest;
using quiba::tools::parse_manifest_set;

// A manifest text: the complete minimal manifest with `replace` members put
// in place of (or beside) the defaults.
std::string manifest_text(const std::string& name = "t", const std::string& command = "run",
                     const std::string& inputs = R"([{"key":"IN"}])", const std::string& outputs = R"([{"key":"OUT"}])",
                     const std::string& extra = "") {
  // Only name and command are quoted here; inputs, outputs and extra go in raw, so extra must
  // start with a comma. manifest_text() gives
  // {"name":"t","version":"1","command":"run","args":[],"inputs":[{"key":"IN"}],"outputs":[{"key":"OUT"}]}.
  return R"({"name":")" + name + R"(","version":"1","command":)" + "\"" + command + "\"" + R"(,"args":[],"inputs":)" +
         inputs + R"(,"outputs":)" + outputs + extra + "}";
}

TEST(Manifest, MinimalManifestTakesTheDefaults) {
  auto m = parse_manifest(manifest_text());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->timeout_sec, 0u);
  // A timeout_sec of 0 means none was given, and time_limit_sec() then reports 120.
  EXPECT_EQ(m->time_limit_sec(), 120u);
  EXPECT_FALSE(m->exclusive);
  EXPECT_TRUE(m->display_name.empty());
  EXPECT_TRUE(m->args.empty());

  // This call accepts an absolute command holding "..", an upper-case format name, and the unknown
  // members "engineMinVersion" and "whatever".
  auto full = parse_manifest(manifest_text("face_detect", "/opt/x/../tool", R"([{"key":"A","format":"JPEG","multiple":true}])",
                                      R"([{"key":"FACES","format":"json"}])",
                                      R"(,"timeoutSec":7,"exclusive":true,"engineMinVersion":"2.0","whatever":[1,{}])"));
  ASSERT_TRUE(full.ok()) << full.error();
  // A nonzero timeoutSec replaces the default, so 7 rather than 120.
  EXPECT_EQ(full->time_limit_sec(), 7u);
  EXPECT_TRUE(full->exclusive);
  EXPECT_TRUE(full->inputs[0].multiple);
  EXPECT_TRUE(full->outputs[0].is_json());
}

TEST(Manifest, ValidationRulesAndTheirMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case breaks one rule, and the whole message must match. Formats are lower-cased in
  // messages: "TIF" is reported as "tif", and "Json" counts as json. Any ".." in a relative
  // command fails, even "tool..sh", which has no ".." segment.
  const std::vector<Case> cases = {
      {manifest_text(""), "invalid manifest: name is required"},
      {manifest_text("Blur"), "invalid manifest: name \"Blur\" contains illegal characters (only [a-z0-9_-] allowed)"},
      {R"({"name":"t","version":"","command":"x","args":[],"inputs":[{"key":"A"}],"outputs":[{"key":"B"}]})",
       "invalid manifest: version is required"},
      {manifest_text("t", ""), "invalid manifest: command is required"},
      {manifest_text("t", "bin/../tool"),
       "invalid manifest: command must not escape the tool dir (no '..' segments in relative paths)"},
      {manifest_text("t", "tool..sh"),
       "invalid manifest: command must not escape the tool dir (no '..' segments in relative paths)"},
      {manifest_text("t", "run", "[]"), "invalid manifest: at least one input slot is required"},
      {manifest_text("t", "run", R"([{"key":"A"}])", "[]"), "invalid manifest: at least one output slot is required"},
      {manifest_text("t", "run", R"([{"key":""}])"), "invalid manifest: inputs[0]: key is required"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"faces"}])"),
       "invalid manifest: outputs[0]: key \"faces\" must match [A-Z0-9_]"},
      {manifest_text("t", "run", R"([{"key":"A"},{"key":"B","format":"TIF"}])"),
       "invalid manifest: inputs[1]: unsupported format \"tif\""},
      {manifest_text("t", "run", R"([{"key":"A","format":"Json"}])"),
       "invalid manifest: inputs[0]: json format is not allowed on inputs"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B","multiple":true}])"),
       "invalid manifest: outputs[0]: multiple=true is not supported on outputs in v1"},
  };
  // ASSERT_FALSE ends the test at the first case that parses, so later cases are not checked after
  // it.
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
  // Absolute commands may hold "..".
  for (const char* command : {"/opt/x/../tool", "C:\\\\tools\\\\x.exe", "\\\\share\\\\x"})
    EXPECT_TRUE(parse_manifest(manifest_text("t", command)).ok()) << command;
}

TEST(Manifest, ReaderFailuresNameTheField) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"t","version":"1","command":"x","inputs":[{"key":"A"}],"outputs":[{"key":"B"}]})",
       "missing field `args`"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B"}])", R"(,"name":"u")"), "duplicate field `name`"},
      {manifest_text("t", "run", R"([{"key":"A","key":"B"}])"), "duplicate field `key`"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B"}])", R"(,"timeoutSec":-1)"), "u32"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B"}])", R"(,"timeoutSec":1.5)"), "u32"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B"}])", R"(,"timeoutSec":4294967296)"), "u32"},
      {manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B"}])", R"(,"exclusive":1)"), "a boolean"},
      {manifest_text("t", "run", R"([{"key":"A","multiple":"yes"}])"), "a boolean"},
      {"[1]", "struct Manifest"},
      {"{ not json", ""},
  };
  // Only the prefix and a fragment are checked. For "{ not json" the part is empty, and find("")
  // is 0, so only the prefix counts.
  for (const auto& [text, part] : cases) {
    auto m = parse_manifest(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error().rfind("parse manifest JSON: ", 0), 0u) << m.error();
    EXPECT_NE(m.error().find(part), std::string::npos) << m.error();
  }
  // 4294967295 is the largest u32 and is accepted, while 4294967296 one case above fails.
  EXPECT_TRUE(parse_manifest(manifest_text("t", "run", R"([{"key":"A"}])", R"([{"key":"B"}])", R"(,"timeoutSec":4294967295)"))
                  .ok());
}

// A manifest is written by hand: the byte-order mark an editor may put at
// its very start is skipped, in a file as in a payload's set. Anywhere else
// it is no white space of JSON.
TEST(Manifest, AByteOrderMarkAtTheVeryStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const auto m = parse_manifest(bom + manifest_text("marked"));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->name, "marked");
  const auto set = parse_manifest_set({manifest_text("a"), bom + manifest_text("b")});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->count("b"), 1u);
  // Three placements that must fail: a second BOM, a BOM after a space, and a BOM inside the
  // object.
  for (const std::string& text : {bom + bom + manifest_text(), " " + bom + manifest_text(), "{" + bom + manifest_text().substr(1)}) {
    const auto bad = parse_manifest(text);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_EQ(bad.error().rfind("parse manifest JSON: ", 0), 0u) << bad.error();
  }
}

TEST(Manifest, SetKeepsTheLaterOfOneNameAndFailsWhole) {
  // The third text reuses the name "a", so it replaces the first, and the set holds 2 entries.
  auto set = parse_manifest_set({manifest_text("a"), manifest_text("b"), manifest_text("a", "later")});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->size(), 2u);
  EXPECT_EQ(set->at("a").command, "later");

  // The index is zero-based, so the third text is "#2". A single failing text fails the whole set.
  auto bad = parse_manifest_set({manifest_text("a"), manifest_text("b"), "nope"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("manifest #2: parse manifest JSON: ", 0), 0u) << bad.error();
}

}  // namespace

TEST(ManifestFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  // check_manifests returns 0 when the property holds and a nonzero code for the first check that
  // fails.
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/tools/fuzz/corpus", 4,
                                manifest_fuzz::check_manifests);
}
