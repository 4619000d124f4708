// `cmake --install` of this build: both programs side by side, so that the
// installed runner finds its seal helper, and the documentation; a runner
// copied away from its helper says where it looked for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/doc_text.h"
#include "common/run_exe.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;

namespace {

using Install = quiba_test::QuibaRunTest;

// The build folder: the first folder above the runner that holds a CMake cache.
fs::path build_dir() {
  for (fs::path p = fs::path(QUIBA_RUN_EXE).parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
    if (fs::exists(p / "CMakeCache.txt")) return p;
  return {};
}

// The first `name` on PATH.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (fs::exists(candidate)) return candidate.string();
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return {};
}

TEST_F(Install, PutsBothProgramsSideBySideAndTheDocs) {
  ASSERT_TRUE(quiba_test::doc_says("README.md",
                                   "`cmake --install build --prefix DIR` installs both programs side by side into "
                                   "`DIR/bin` and this README, `docs/` and `examples/` into `DIR/share/doc/quiba`."));
  const fs::path build = build_dir();
  ASSERT_FALSE(build.empty());
  const std::string cmake = on_path("cmake");
  ASSERT_FALSE(cmake.empty());
  const fs::path prefix = dir_ / "prefix";
  const auto installed = quiba_test::run_program(cmake, {"--install", build.string(), "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  for (const char* file : {"bin/quiba-run", "bin/quiba-seal", "share/doc/quiba/README.md",
                           "share/doc/quiba/docs/scripting.md", "share/doc/quiba/docs/filters.md",
                           "share/doc/quiba/examples/blur.js", "share/doc/quiba/examples/landscape.png",
                           "share/doc/quiba/examples/tool/addons/tools/charcoal/manifest.json"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  // Only the two programs: no test program, library or header.
  size_t bins = 0;
  for (const auto& e : fs::directory_iterator(prefix / "bin")) bins += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(bins, 2u);
  EXPECT_FALSE(fs::exists(prefix / "lib"));
  EXPECT_FALSE(fs::exists(prefix / "include"));

  // The installed runner finds the installed helper, with neither QUIBA_SEAL
  // nor a PATH that holds one.
  write("check.js", "//!NOIMAGE\nconsole.log(JSON.stringify(Engine.provenance.verifySeal('photo.png')));\n");
  write("photo.png", "not a picture");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QUIBA_HOME=" + (dir_ / "home").string(),
                                        "HOME=" + (dir_ / "home").string()};
  auto r = quiba_test::run_program((prefix / "bin" / "quiba-run").string(), {"check.js"}, dir_, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "{\"present\":false,\"state\":\"none\"}\n");

  // A runner copied on its own says where it looked.
  fs::create_directories(dir_ / "alone");
  fs::copy_file(prefix / "bin" / "quiba-run", dir_ / "alone" / "quiba-run");
  r = quiba_test::run_program((dir_ / "alone" / "quiba-run").string(), {"check.js"}, dir_, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error: eval failed: quiba-seal nicht gefunden. Gesucht: " +
                       (dir_ / "alone" / "quiba-seal").string() +
                       ", dann quiba-seal in den Ordnern von PATH (/usr/bin:/bin); QUIBA_SEAL=PFAD nennt es "
                       "ausdr\u00fccklich.\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

#endif
