/*
 * Tests the runner's add-on handling and script loading. find_addons_dir looks for an addons
 * folder above the script, and then above the working folder. discover_addons_for_run lists the
 * add-on folders inside one of those folders. build_user_prelude joins each add-on's cached bundle
 * behind a banner. run reports why a script could not be read. Every test builds its own tree
 * under the AddonTree fixture's temporary root, and the fixture restores the working folder
 * because several tests change it. Warnings come back through an optional out-vector, so tests
 * compare their exact text, including the kRule suffix on permission refusals.
 */
#include "runner/runner_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/bytes.h"

#include "runner/blob.h"

namespace fs = std::filesystem;

namespace {

using namespace quiba::runner;

// Gives each test an empty folder tree of its own, created in SetUp and removed in TearDown.
class AddonTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder unique, so parallel test processes and
    // different tests in one run never share a tree.
    root_ = fs::temp_directory_path() /
            ("quiba_addons_" + std::to_string(getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything an aborted earlier run with the same process id and test name left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Links in the temporary path are resolved, so root_ names the real location, and every
    // expected path in the tests is built from it.
    root_ = fs::canonical(root_);
    // Saved before any test changes the working folder. TearDown restores it before removing the
    // tree, so the process is not left inside a deleted folder.
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  // Creates any missing parent folders first. Binary mode writes the text byte for byte, which the
  // invalid UTF-8 and byte-order-mark tests depend on.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  fs::path root_, old_cwd_;
};

// The script sits under project and the working folder is home, and both have addons/engines. The
// folder nearer the script must be chosen.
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

// Only real subfolders are listed: file.js and the link to a are left out. Sorting is by byte
// value, so "C" (0x43) comes before "a" (0x61). A folder that does not exist gives an empty list,
// not an error.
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

// Each bundle gets a banner comment naming its folder, with a newline before the banner and after
// the code. The empty add-on has no .cache/bundle.js and contributes nothing, not even a banner.
TEST_F(AddonTree, UserPreludeBannersAndSkippedBundles) {
  write("engines/one/.cache/bundle.js", "var one = 1;");
  fs::create_directories(root_ / "engines/empty");
  write("engines/two/.cache/bundle.js", "var two = 2;");
  const std::string prelude = build_user_prelude(discover_addons_for_run(root_ / "engines"));
  EXPECT_EQ(prelude,
            "\n/* \u2500\u2500 addon: one \u2500\u2500 */\nvar one = 1;\n"
            "\n/* \u2500\u2500 addon: two \u2500\u2500 */\nvar two = 2;\n");
}

// Each error names the path in backticks, followed by the system's reason. For the bad UTF-8 case
// only the prefix is compared: rfind with position 0 returns 0 exactly when the message starts
// with that text.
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

// Suffix appended to every warning that refuses a folder or bundle for its owner or its
// group/other write bits. Not-a-file and size refusals come without it.
const std::string kRule = "; add-on folders must belong to you or root and be writable only by their owner";

// An addons folder that others may write (or that another user owns) could
// have been planted in a shared parent: it is passed over, with a warning,
// and the search goes on upwards.
TEST_F(AddonTree, AddonsFoldersOthersCouldPlantAreSkipped) {
  // spoil makes the nearer addons folder, or its engines child, unsafe. spoilt names the path the
  // warning should report relative to that addons folder, where empty means the addons folder
  // itself. reason is the expected warning text before kRule.
  struct Case {
    std::string name;
    std::function<void(const fs::path& addons)> spoil;
    std::string spoilt;  // under the planted folder
    std::string reason;
  };
  std::vector<Case> cases = {
      {"shared", [](const fs::path& a) { fs::permissions(a / "engines", fs::perms::all); }, "engines",
       "writable by group or others"},
      {"group", [](const fs::path& a) { fs::permissions(a, fs::perms::group_write, fs::perm_options::add); }, "",
       "writable by group or others"},
  };
  // Only root can chown a folder to another user, so the foreign-owner case runs only under root.
  if (::geteuid() == 0)
    cases.push_back({"foreign", [](const fs::path& a) { ASSERT_EQ(::chown((a / "engines").c_str(), 4242, 4242), 0); },
                     "engines", "owned by another user (uid 4242)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = root_ / c.name;
    // Two candidate trees: top/addons and top/shared/addons. The script lives in shared, so
    // shared/addons is the nearer one.
    fs::create_directories(top / "addons/engines");
    fs::create_directories(top / "shared/addons/engines");
    // All six folders start with owner-only write access, so the starting state does not depend on
    // the umask and only spoil makes one of them unsafe.
    for (const char* d : {"", "/addons", "/addons/engines", "/shared", "/shared/addons", "/shared/addons/engines"})
      fs::permissions(top.string() + d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    write(c.name + "/shared/s.js", "1");
    // root_ itself has no addons folder, so only the two folders above the script can be found.
    fs::current_path(root_);
    EXPECT_EQ(find_addons_dir(top / "shared/s.js", "engines"), top / "shared/addons/engines");
    c.spoil(top / "shared/addons");
    std::vector<std::string> warnings;
    // After spoiling, the nearer folder is skipped with exactly one warning and the search
    // continues up to top/addons.
    EXPECT_EQ(find_addons_dir(top / "shared/s.js", "engines", &warnings), top / "addons/engines");
    const fs::path named = c.spoilt.empty() ? top / "shared/addons" : top / "shared/addons" / c.spoilt;
    EXPECT_EQ(warnings, std::vector<std::string>{"skipped " + named.string() + ": " + c.reason + kRule});
  }
}

// A bundle is read only from this user's own add-on folder, only when it is
// a regular file, and only up to the input limit.
TEST_F(AddonTree, BundlesThatMayNotOrCannotBeReadAreSkipped) {
  // Add-ons a through g each test one case. Only a and g pass every check, so only they reach the
  // prelude.
  write("engines/a/.cache/bundle.js", "var a = 1;");
  write("engines/b/.cache/bundle.js", "var b = 1;");
  // The bundle file itself gets the others-write bit, while its folders stay as created.
  fs::permissions(root_ / "engines/b/.cache/bundle.js", fs::perms::others_write, fs::perm_options::add);
  fs::create_directories(root_ / "engines/c/.cache");
  // A FIFO at the bundle path is refused as not a regular file.
  ASSERT_EQ(::mkfifo((root_ / "engines/c/.cache/bundle.js").c_str(), 0600), 0);
  fs::create_directories(root_ / "engines/d/.cache");
  // The refusal for this link reports write bits, so the check looks at the device's mode through
  // the link, not at the link itself.
  fs::create_symlink("/dev/zero", root_ / "engines/d/.cache/bundle.js");
  write("engines/e/.cache/bundle.js", "");
  // One byte over the input limit. resize_file makes the file sparse, so no data is actually
  // written, and the file is refused by its size.
  fs::resize_file(root_ / "engines/e/.cache/bundle.js", quiba::kMaxInputBytes + 1);  // sparse
  write("engines/f/.cache/bundle.js", "var f = 1;");
  // Group write is set on add-on folder f itself, so the warning names the folder rather than the
  // bundle.
  fs::permissions(root_ / "engines/f", fs::perms::group_write, fs::perm_options::add);
  write("engines/g/.cache/bundle.js", "var g = 1;");
  std::vector<std::string> warnings;
  // Warnings arrive in folder order, b to f, because discovery returns the folders sorted by byte
  // value.
  const std::string prelude = build_user_prelude(discover_addons_for_run(root_ / "engines"), &warnings);
  EXPECT_EQ(prelude,
            "\n/* \u2500\u2500 addon: a \u2500\u2500 */\nvar a = 1;\n"
            "\n/* \u2500\u2500 addon: g \u2500\u2500 */\nvar g = 1;\n");
  const std::string e = (root_ / "engines").string();
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "skipped " + e + "/b/.cache/bundle.js: writable by group or others" + kRule,
                          "skipped " + e + "/c/.cache/bundle.js: not a regular file",
                          // The device is everyone's to write.
                          "skipped " + e + "/d/.cache/bundle.js: writable by group or others" + kRule,
                          "skipped " + e + "/e/.cache/bundle.js: " + quiba::kInputTooLarge,
                          "skipped " + e + "/f: writable by group or others" + kRule,
                      }));
}

// A name is returned only for a top-level object whose "name" is a string; arrays, non-string
// names and broken JSON give nullopt. A bundle without a name gets "?" in its banner, and an empty
// list gives an empty string.
TEST(EmbeddedAddons, NamesAndConcatenation) {
  EXPECT_EQ(blob::extract_addon_name(R"({"name":"tone"})"), "tone");
  EXPECT_EQ(blob::extract_addon_name(R"(["tone"])"), std::nullopt);
  EXPECT_EQ(blob::extract_addon_name(R"({"name":3})"), std::nullopt);
  EXPECT_EQ(blob::extract_addon_name("{"), std::nullopt);
  EXPECT_EQ(blob::concat_addon_bundles({{R"({"name":"tone"})", "b1"}, {"[]", "b2"}}),
            "\n/* \u2500\u2500 addon: tone \u2500\u2500 */\nb1\n\n/* \u2500\u2500 addon: ? \u2500\u2500 */\nb2\n");
  EXPECT_EQ(blob::concat_addon_bundles({}), "");
}

// An add-on's manifest and bundle may come from files an editor saved with a
// byte-order mark first: the manifest still names the add-on, and the mark
// stays out of the prelude, on disk as in a payload.
TEST_F(AddonTree, ByteOrderMarksOfAddonFilesAreLeftOut) {
  // The UTF-8 byte-order mark is dropped both before the manifest, where the name is still found,
  // and before the bundle text.
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(blob::concat_addon_bundles({{bom + R"({"name":"tone"})", bom + "b1"}}),
            "\n/* \u2500\u2500 addon: tone \u2500\u2500 */\nb1\n");
  write("engines/a/.cache/bundle.js", bom + "var a = 1;");
  // The same holds for a bundle read from disk through discovery.
  EXPECT_EQ(build_user_prelude(discover_addons_for_run(root_ / "engines")),
            "\n/* \u2500\u2500 addon: a \u2500\u2500 */\nvar a = 1;\n");
}

}  // namespace
