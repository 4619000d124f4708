/*
 * Checks the tool registry's two install paths. install_from_dir scans each subfolder of a root
 * for manifest.json and returns a count plus warnings. install_from_json takes manifest texts and
 * installs either all of them or none. Each test then queries the process-wide registry through
 * lookup, so tool names differ between tests and results cannot carry over. The ToolsFolder
 * fixture gives each test its own empty temporary root, named after the process id and test name,
 * and removes it afterwards.
 */
#include "tools/tool_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A complete manifest of the given name; `extra` adds members.
std::string registry_manifest(const std::string& name, const std::string& extra = "") {
  // Only the name varies; extra is spliced in before the closing brace, so it must begin with a
  // comma, as in `,"description":"v2"`.
  return R"({"name":")" + name + R"(","version":"1","command":"run","args":[],)" +
         R"("inputs":[{"key":"IN"}],"outputs":[{"key":"OUT"}])" + extra + "}";
}

class ToolsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("quiba_tools_" + std::to_string(getpid()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier aborted run with the same pid and test name.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& rel, const std::string& text) {
    // Creates missing parent folders, so a test can write "a/manifest.json" in one call.
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  fs::path root_;
};

TEST_F(ToolsFolder, InstallsGoodManifestsAndWarnsAboutBadOnes) {
  write("a/manifest.json", registry_manifest("dir-tool-a"));
  fs::create_directories(root_ / "b");  // no manifest: skipped silently
  // Identical to the manifest in a except for its name, so the name "Upper" is what makes it an
  // invalid manifest.
  write("c/manifest.json", registry_manifest("Upper"));
  // A plain file in the root is neither installed nor warned about.
  write("d", "plain file");
  write("e/manifest.json", "{ not json");
  const auto r = quiba::tools::install_from_dir(root_);
  EXPECT_EQ(r.count, 1u);
  // Listing order is not fixed, so each warning is matched by its path prefix rather than by
  // position.
  ASSERT_EQ(r.warnings.size(), 2u);
  for (const std::string& w : r.warnings) {
    const bool is_c = w.rfind((root_ / "c" / "manifest.json").string() + ": invalid manifest: ", 0) == 0;
    const bool is_e = w.rfind((root_ / "e" / "manifest.json").string() + ": parse manifest JSON: ", 0) == 0;
    EXPECT_TRUE(is_c || is_e) << w;
  }
  const auto entry = quiba::tools::lookup("dir-tool-a");
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->tool_dir.has_value());
  EXPECT_EQ(*entry->tool_dir, root_ / "a");
}

// A tool folder or manifest that others may change is not installed: its
// program would run as this user. Nor is a manifest that is no regular file.
TEST_F(ToolsFolder, ToolsOthersCouldChangeAreSkipped) {
  write("mine/manifest.json", registry_manifest("trust-mine"));
  write("open/manifest.json", registry_manifest("trust-open"));
  // fs::perms::all sets 0777 on the folder itself, so this warning names the folder, not its
  // manifest.
  fs::permissions(root_ / "open", fs::perms::all);
  write("group/manifest.json", registry_manifest("trust-group"));
  fs::permissions(root_ / "group/manifest.json", fs::perms::group_write, fs::perm_options::add);
  write("fifo/placeholder", "");
  // The placeholder file only creates the folder; mkfifo then puts a named pipe where the manifest
  // would be.
  ASSERT_EQ(::mkfifo((root_ / "fifo/manifest.json").c_str(), 0600), 0);
  const auto r = quiba::tools::install_from_dir(root_);
  EXPECT_EQ(r.count, 1u);
  EXPECT_TRUE(quiba::tools::lookup("trust-mine").has_value());
  EXPECT_FALSE(quiba::tools::lookup("trust-open").has_value());
  EXPECT_FALSE(quiba::tools::lookup("trust-group").has_value());
  const std::string rule = "; add-on folders must belong to you or root and be writable only by their owner";
  std::vector<std::string> warnings = r.warnings;
  // Sorted because directory listing order is unspecified; whole-string order puts fifo, group and
  // open in that sequence.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "skipped " + (root_ / "fifo/manifest.json").string() + ": not a regular file" + rule,
                          "skipped " + (root_ / "group/manifest.json").string() + ": writable by group or others" + rule,
                          "skipped " + (root_ / "open").string() + ": writable by group or others" + rule,
                      }));
}

TEST_F(ToolsFolder, UnlistableFolderInstallsNothing) {
  // A root that cannot be listed yields zero and no warnings, not an error.
  const auto r = quiba::tools::install_from_dir(root_ / "missing");
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(InstallFromJson, CountsDistinctNamesAndIsAllOrNothing) {
  const auto ok = quiba::tools::install_from_json(
      {registry_manifest("json-x"), registry_manifest("json-y"), registry_manifest("json-x", R"(,"description":"v2")")});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2u);
  EXPECT_EQ(quiba::tools::lookup("json-x")->manifest.description, "v2");
  EXPECT_FALSE(quiba::tools::lookup("json-x")->tool_dir.has_value());

  // "[1,2]" is zero-based manifest #1, and its failure also keeps json-z out, even though json-z
  // comes first and is valid.
  const auto bad = quiba::tools::install_from_json({registry_manifest("json-z"), "[1,2]"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("manifest #1: ", 0), 0u) << bad.error();
  EXPECT_FALSE(quiba::tools::lookup("json-z").has_value());
}

}  // namespace
