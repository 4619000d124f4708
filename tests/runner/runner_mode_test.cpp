#include "runner/runner_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "runner/blob.h"

namespace fs = std::filesystem;

namespace {

using namespace quiba::runner;

class AddonTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("quiba_addons_" + std::to_string(getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  fs::path root_, old_cwd_;
};

TEST_F(AddonTree, NearestAddonsAboveTheScriptWinsOverTheWorkingFolder) {
  write("project/scripts/s.js", "1");
  fs::create_directories(root_ / "project/addons/engines");
  fs::create_directories(root_ / "home/addons/engines");
  fs::create_directories(root_ / "home/addons/tools");
  fs::current_path(root_ / "home");
  EXPECT_EQ(find_addons_dir(root_ / "project/scripts/s.js", "engines"), root_ / "project/addons/engines");
  // The tools folder is searched on its own and found above the working folder.
  EXPECT_EQ(find_addons_dir(root_ / "project/scripts/s.js", "tools"), root_ / "home/addons/tools");
  // A script that does not exist only searches from the working folder.
  EXPECT_EQ(find_addons_dir(root_ / "nowhere/x.js", "engines"), root_ / "home/addons/engines");
}

TEST_F(AddonTree, AddonFoldersInByteOrderWithoutLinksOrFiles) {
  for (const char* n : {"b", "a", "C"}) fs::create_directories(root_ / "engines" / n);
  write("engines/file.js", "x");
  fs::create_directory_symlink(root_ / "engines/a", root_ / "engines/link");
  const auto dirs = discover_addons_for_run(root_ / "engines");
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].filename(), "C");
  EXPECT_EQ(dirs[1].filename(), "a");
  EXPECT_EQ(dirs[2].filename(), "b");
  EXPECT_TRUE(discover_addons_for_run(root_ / "missing").empty());
}

TEST_F(AddonTree, UserPreludeBannersAndSkippedBundles) {
  write("engines/one/.cache/bundle.js", "var one = 1;");
  fs::create_directories(root_ / "engines/empty");
  write("engines/two/.cache/bundle.js", "var two = 2;");
  const std::string prelude = build_user_prelude(discover_addons_for_run(root_ / "engines"));
  EXPECT_EQ(prelude,
            "\n/* \u2500\u2500 addon: one \u2500\u2500 */\nvar one = 1;\n"
            "\n/* \u2500\u2500 addon: two \u2500\u2500 */\nvar two = 2;\n");
}

TEST_F(AddonTree, UnreadableScriptFailsWithReason) {
  Opts o;
  o.script_path = (root_ / "missing.js").string();
  EXPECT_EQ(run(o).error(), "cannot read script `" + o.script_path.value() + "`: No such file or directory");
  o.script_path = root_.string();
  EXPECT_EQ(run(o).error(), "cannot read script `" + root_.string() + "`: Is a directory");
  write("bad.js", "\xC3(");
  o.script_path = (root_ / "bad.js").string();
  EXPECT_EQ(run(o).error().rfind("cannot read script `" + o.script_path.value() + "`: stream did not contain valid UTF-8", 0),
            0u);
}

TEST(EmbeddedAddons, NamesAndConcatenation) {
  EXPECT_EQ(blob::extract_addon_name(R"({"name":"tone"})"), "tone");
  EXPECT_EQ(blob::extract_addon_name(R"(["tone"])"), std::nullopt);
  EXPECT_EQ(blob::extract_addon_name(R"({"name":3})"), std::nullopt);
  EXPECT_EQ(blob::extract_addon_name("{"), std::nullopt);
  EXPECT_EQ(blob::concat_addon_bundles({{R"({"name":"tone"})", "b1"}, {"[]", "b2"}}),
            "\n/* \u2500\u2500 addon: tone \u2500\u2500 */\nb1\n\n/* \u2500\u2500 addon: ? \u2500\u2500 */\nb2\n");
  EXPECT_EQ(blob::concat_addon_bundles({}), "");
}

}  // namespace
