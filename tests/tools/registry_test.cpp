#include "tools/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_registry.h"

namespace fs = std::filesystem;

namespace {

using quiba::tools::Manifest;
using quiba::tools::ResolveError;
using quiba::tools::ToolRegistry;

std::string complete(const std::string& name) {
  return R"({"name":")" + name +
         R"(","version":"1","command":"run","args":[],"inputs":[{"key":"IN"}],"outputs":[{"key":"OUT"}]})";
}

// A scratch folder with a PATH of its own for the test.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quiba_resolve_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "path");
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", (root_ / "path").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path file(const fs::path& rel, bool executable = true) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "#!/bin/sh\n";
    if (executable) ::chmod((root_ / rel).c_str(), 0755);
    return root_ / rel;
  }
  static Manifest with_command(const std::string& command) {
    Manifest m;
    m.name = "t";
    m.command = command;
    return m;
  }
  fs::path root_;
  std::string old_path_;
};

TEST_F(Resolve, TheStepsInOrder) {
  const fs::path tool_dir = root_ / "tool";
  ToolRegistry reg;

  // An absolute command that is gone stops resolution, even with `run` on PATH.
  file("path/run");
  auto gone = ToolRegistry::resolve(reg, "t", with_command("/opt/t/bin/run"), tool_dir);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.failure().kind, ResolveError::Kind::Gone);
  EXPECT_EQ(gone.error(),
            "the registered program /opt/t/bin/run no longer exists \u2014 moved or deleted after registration");

  // Nothing beside the manifest and no registry entry: the search path, by the last component.
  auto on_path = ToolRegistry::resolve(reg, "t", with_command("bin/run"), tool_dir);
  ASSERT_TRUE(on_path.ok()) << on_path.error();
  EXPECT_EQ(on_path->program, root_ / "path" / "run");
  EXPECT_EQ(on_path->cwd, tool_dir);

  // A registry entry that exists wins over the search path; one that is gone is passed over.
  reg.tools["t"] = file("registered/run", false).string();
  auto registered = ToolRegistry::resolve(reg, "t", with_command("bin/run"), tool_dir);
  ASSERT_TRUE(registered.ok());
  EXPECT_EQ(registered->program, root_ / "registered" / "run");
  reg.tools["t"] = (root_ / "nowhere").string();
  EXPECT_EQ(ToolRegistry::resolve(reg, "t", with_command("bin/run"), tool_dir)->program, root_ / "path" / "run");
  reg.tools["t"] = (root_ / "registered" / "run").string();

  // Beside the manifest wins over both.
  file("tool/bin/run");
  auto beside = ToolRegistry::resolve(reg, "t", with_command("bin/run"), tool_dir);
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(beside->program, tool_dir / "bin" / "run");

  // A payload manifest has no folder: step two is skipped, and there is no working folder.
  auto payload = ToolRegistry::resolve(ToolRegistry{}, "t", with_command("bin/run"), std::nullopt);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->program, root_ / "path" / "run");
  EXPECT_FALSE(payload->cwd.has_value());

  // The search path wants an executable regular file.
  file("path/plain", false);
  fs::create_directories(root_ / "path" / "folder");
  for (const char* command : {"plain", "folder", "missing"}) {
    auto r = ToolRegistry::resolve(ToolRegistry{}, "t", with_command(command), std::nullopt);
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.failure().kind, ResolveError::Kind::NotFound);
    EXPECT_EQ(r.error(), "installed, but its program is missing: '" + std::string(command) +
                             "' was found neither next to the manifest, nor in the registry, nor on PATH. "
                             "Reinstalling in the Add-ons window usually fixes this; `quiba-ext register-tool` "
                             "points at a binary by hand.");
  }
}

// A program runs as this user: wherever it is found, it and every folder on
// the way to it must be this user's or root's, writable by nobody else (a
// sticky folder excepted), or the call is refused with the warning that names
// the first path that is not.
TEST_F(Resolve, OnlyProgramsNobodyElseCanChangeAreTaken) {
  const bool root = ::geteuid() == 0;  // only root can give files away
  const std::string rule = "; add-on folders must belong to you or root and be writable only by their owner";
  const auto refused = [&](const fs::path& p, const std::string& why) { return "skipped " + p.string() + ": " + why + rule; };
  const std::string open_bits = "writable by group or others";
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::string command;                 // the manifest's
    std::optional<std::string> registered;  // the registry's path for the tool
    std::string want;                    // the program, or the refusal
  };
  const fs::path tool = root_ / "tool";
  const std::vector<Case> cases = {
      {"beside, writable by all", [&] { ::chmod(file("tool/run.sh").c_str(), 0777); }, "run.sh", {},
       refused(tool / "run.sh", open_bits)},
      {"beside, writable by the group", [&] { ::chmod(file("tool/run.sh").c_str(), 0775); }, "run.sh", {},
       refused(tool / "run.sh", open_bits)},
      {"beside, in a folder the group may write",
       [&] {
         file("tool/bin/run");
         ::chmod((tool / "bin").c_str(), 0775);
       },
       "bin/run", {}, refused(tool / "bin", open_bits)},
      {"registered, in a shared folder",
       [&] {
         file("shared/run");
         ::chmod((root_ / "shared").c_str(), 0777);
       },
       "run", (root_ / "shared/run").string(), refused(root_ / "shared", open_bits)},
      {"registered, in a sticky shared folder",
       [&] {
         file("sticky/run");
         ::chmod((root_ / "sticky").c_str(), 01777);
       },
       "run", (root_ / "sticky/run").string(), (root_ / "sticky/run").string()},
      {"on the search path, in a folder others may write",
       [&] {
         file("path/run");
         ::chmod((root_ / "path").c_str(), 0777);
       },
       "run", {}, refused(root_ / "path", open_bits)},
      {"absolute, through a link into a shared folder",
       [&] {
         file("shared/run");
         ::chmod((root_ / "shared").c_str(), 0777);
         fs::create_symlink(root_ / "shared/run", root_ / "link");
       },
       (root_ / "link").string(), {}, refused(root_ / "shared", open_bits)},
      {"absolute, through a link into a trusted folder",
       [&] {
         file("safe/run");
         fs::create_symlink("safe", root_ / "link");
       },
       (root_ / "link/run").string(), {}, (root_ / "link/run").string()},
      {"a system program on the search path", [&] { setenv("PATH", "/usr/bin", 1); }, "sh", {}, "/usr/bin/sh"},
  };
  std::vector<Case> all = cases;
  if (root) {
    all.push_back({"beside, another user's",
                   [&] { ASSERT_EQ(::chown(file("tool/run.sh").c_str(), 4242, 4242), 0); }, "run.sh", {},
                   refused(tool / "run.sh", "owned by another user (uid 4242)")});
    all.push_back({"through another user's link",
                   [&] {
                     file("safe/run");
                     fs::create_symlink(root_ / "safe/run", root_ / "link");
                     ASSERT_EQ(::lchown((root_ / "link").c_str(), 4242, 4242), 0);
                   },
                   (root_ / "link").string(), {}, refused(root_ / "link", "owned by another user (uid 4242)")});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    for (const char* sub : {"tool", "shared", "sticky", "safe", "path"}) fs::remove_all(root_ / sub);
    fs::remove(root_ / "link");
    fs::create_directories(root_ / "path");
    setenv("PATH", (root_ / "path").c_str(), 1);
    c.setup();
    ToolRegistry reg;
    if (c.registered) reg.tools["t"] = *c.registered;
    auto r = ToolRegistry::resolve(reg, "t", with_command(c.command), tool);
    EXPECT_EQ(r.ok() ? r->program.string() : r.error(), c.want);
    if (!r.ok()) {
      EXPECT_EQ(r.failure().kind, ResolveError::Kind::Untrusted);
    }
  }
}

TEST_F(Resolve, RegistryFileReading) {
  auto ok = ToolRegistry::parse(R"({"tools":{"a":"/x/a"},"other":5})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->version, 1u);
  EXPECT_EQ(ok->tools.at("a"), "/x/a");
  for (const char* bad : {"5", R"({"version":-1})", R"({"tools":{"a":1}})", R"({"tools":{},"tools":{}})",
                          R"({"tools":{"a":"x","a":"y"}})", "{} 1"})
    EXPECT_FALSE(ToolRegistry::parse(bad).ok()) << bad;
  // The file is written by hand: an editor's byte-order mark at its very
  // start is skipped, one anywhere else is a fault.
  const std::string bom = "\xEF\xBB\xBF";
  const auto marked = ToolRegistry::parse(bom + R"({"tools":{"a":"/x/a"}})");
  ASSERT_TRUE(marked.ok()) << marked.error();
  EXPECT_EQ(marked->tools.at("a"), "/x/a");
  for (const std::string& bad : {bom + bom + "{}", " " + bom + "{}", "{" + bom + "}"})
    EXPECT_FALSE(ToolRegistry::parse(bad).ok()) << bad;

  // A missing file is silent; a malformed one is ignored after a warning.
  EXPECT_TRUE(ToolRegistry::load_from(root_ / "missing.json").tools.empty());
  std::ofstream(root_ / "tools.json") << "42";
  ::testing::internal::CaptureStderr();
  const ToolRegistry reg = ToolRegistry::load_from(root_ / "tools.json");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reg.tools.empty());
  EXPECT_EQ(err.rfind("warning: tool registry at " + (root_ / "tools.json").string() + " is malformed (", 0), 0u)
      << err;
  EXPECT_NE(err.find("); ignoring.\n"), std::string::npos) << err;

  // HOME decides the default path.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(ToolRegistry::default_path(), root_ / ".quiba" / "tools.json");
  fs::create_directories(root_ / ".quiba");
  std::ofstream(root_ / ".quiba" / "tools.json") << R"({"version":2,"tools":{"b":"/y"}})";
  EXPECT_EQ(ToolRegistry::load().tools.at("b"), "/y");
  setenv("HOME", old_home.c_str(), 1);
}

// The registry decides which program a tool's name runs, so it is read only
// when it and its folder belong to this user or root and nobody else may
// write them, as an add-on folder; otherwise it is skipped with the add-on
// folders' warning line, and no tool is registered.
TEST_F(Resolve, TheRegistryIsReadOnlyWhenNobodyElseCanHaveWrittenIt) {
  const bool root = ::geteuid() == 0;  // only root can give files away
  const fs::path folder = root_ / "home" / ".quiba";
  const fs::path file = folder / "tools.json";
  const auto skipped = [](const fs::path& p, const std::string& why) {
    return "tools:  warning: skipped " + p.string() + ": " + why +
           "; add-on folders must belong to you or root and be writable only by their owner\n";
  };
  const std::string open_bits = "writable by group or others";
  struct Case {
    std::string what;
    mode_t folder_mode, file_mode;
    uid_t folder_owner, file_owner;
    std::string warning;  // empty: the registry is read
  };
  std::vector<Case> cases = {
      {"private", 0700, 0600, 0, 0, ""},
      {"readable by all", 0755, 0644, 0, 0, ""},
      {"file writable by all", 0755, 0666, 0, 0, skipped(file, open_bits)},
      {"file writable by the group", 0755, 0664, 0, 0, skipped(file, open_bits)},
      {"folder writable by all", 0777, 0644, 0, 0, skipped(folder, open_bits)},
      {"folder writable by the group", 0775, 0644, 0, 0, skipped(folder, open_bits)},
      {"folder shared with the sticky bit", 01777, 0644, 0, 0, skipped(folder, open_bits)},
  };
  if (root) {
    cases.push_back({"file of another user", 0755, 0644, 0, 4242, skipped(file, "owned by another user (uid 4242)")});
    cases.push_back({"folder of another user", 0755, 0644, 4242, 0, skipped(folder, "owned by another user (uid 4242)")});
  }
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", (root_ / "home").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "home");
    fs::create_directories(folder);
    std::ofstream(file) << R"({"tools":{"t":"/opt/t/run"}})";
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    if (root) {
      ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, 0), 0);
      ASSERT_EQ(::chown(file.c_str(), c.file_owner, 0), 0);
    }
    ::testing::internal::CaptureStderr();
    const ToolRegistry reg = ToolRegistry::load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(reg.tools.count("t"), c.warning.empty() ? 1u : 0u);
  }
  fs::remove_all(root_ / "home");
  // No file: nothing to warn about.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ToolRegistry::load().tools.empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  setenv("HOME", old_home.c_str(), 1);
}

TEST(NotInstalled, ListsTheToolsWithAHint) {
  if (quiba::tools::installed_names().empty()) {  // when this test runs alone in its process
    EXPECT_EQ(quiba::tools::not_installed_message("blur"),
              "not installed \u2014 in fact no tool is. Install one in the Add-ons window, or with "
              "`quiba-ext install-from <catalog-url> blur`.");
  }
  ASSERT_TRUE(quiba::tools::install_from_json({complete("sharpen"), complete("blur-fast")}).ok());
  // Other tests of this program may have installed tools too.
  std::string listed;
  for (const std::string& n : quiba::tools::installed_names()) listed += (listed.empty() ? "" : ", ") + n;
  if (quiba::tools::installed_names().size() == 2) {
    EXPECT_EQ(listed, "blur-fast, sharpen");
  }
  const std::string tail = " Installed here: " + listed +
                           ". Add one in the Add-ons window, or with `quiba-ext install-from <catalog-url> ";
  EXPECT_EQ(quiba::tools::not_installed_message("blur"), "not installed. Did you mean 'blur-fast'?" + tail + "blur`.");
  EXPECT_EQ(quiba::tools::not_installed_message("sharpen-more"),
            "not installed. Did you mean 'sharpen'?" + tail + "sharpen-more`.");
  EXPECT_EQ(quiba::tools::not_installed_message("q"), "not installed." + tail + "q`.");
}

}  // namespace
