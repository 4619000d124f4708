// What the README and docs/scripting.md say about the programs' own
// behaviour (where log lines go, what --silent hides, how a batch ends, what
// a declared input cannot be, how quiba-seal verify ends), bound to the
// programs: each case names its statements, found in the docs whatever their
// line breaks, and runs the programs to check them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/doc_text.h"
#include "common/run_exe.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;

namespace {

constexpr const char* kScripting = "docs/scripting.md";
constexpr const char* kReadme = "README.md";

using DocsE2E = quiba_test::QuibaRunTest;

TEST_F(DocsE2E, ConsoleLinesGoToStandardErrorAndSilentHidesThem) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "`console.log` (like `info`, `warn`, `error` and `debug`) writes to standard error"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`--silent` hides these lines too, not only the progress"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme,
                                   "`console.log` goes to standard error, and `--silent` hides the script's own "
                                   "`console.log` lines"));
  const std::string s = write("log.js",
                              "//!NOIMAGE\n//!OUTPUT: OUT\nconsole.log('one'); console.info('two'); "
                              "console.error('three');\nEngine.createImage(2, 2, 'red').save(OUT);\n");
  auto r = run({s, "--OUT=-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "\x89PNG");  // standard output holds the image alone
  EXPECT_NE(r.err.find("one\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("two\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("three\n"), std::string::npos) << r.err;
  r = run({"--silent", s, "--OUT=-"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, 4), "\x89PNG");
}

TEST_F(DocsE2E, ABatchStopsAtItsFirstFailingFile) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "A batch stops at its first failing file: the run ends there with exit status 1, "
                                   "and the outputs of the files before it stay."));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "A batch stops at its first failing file (the outputs written before stay)."));
  const std::string make = write("make.js", "//!NOIMAGE\n//!OUTPUT: OUT\nEngine.createImage(3, 2, 'red').save(OUT);\n");
  ASSERT_EQ(run({make, "--OUT=in/a.png"}).exit_code, 0);
  write("in/b.png", "not a picture");
  ASSERT_EQ(run({make, "--OUT=in/c.png"}).exit_code, 0);
  const std::string copy = write("copy.js", "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).save(OUT);\n");
  const auto r = run({"--silent", copy, "--IN=in/*.png", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot decode input IN=\"in/b.png\""), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "b.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "c.png"));
}

TEST_F(DocsE2E, ADeclaredInputIsNeverTiff) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "and not as a declared input such as `--IN=photo.tiff`"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "(not `.tif`, not as a declared input)"));
  const std::string make =
      write("make.js", "//!NOIMAGE\nconst i = Engine.createImage(3, 2, 'red'); i.saveTIFF('photo.tiff'); i.free();\n"
                       "const back = Engine.loadImage('photo.tiff'); console.log(back.width); back.free();\n");
  auto r = run({make});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "3\n");  // the same file loads by path
  const std::string copy = write("copy.js", "//!INPUT: IN\nEngine.loadImage(IN);\n");
  r = run({copy, "--IN=photo.tiff"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot decode input IN=\"photo.tiff\": decode failed: The image format Tiff is not supported\n");
}

TEST_F(DocsE2E, SealVerifyOfAnUnreadableFileStillExitsZero) {
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`quiba-seal verify` reports a file it cannot read on that file's line"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "and still exits with status 0: status 1 means that the call itself failed"));
  const std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / "home").string()};
  auto r = quiba_test::run_program(QUIBA_SEAL_EXE, {"verify", "missing.jpg"}, dir_, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "missing.jpg: Fehler \u2014 No such file or directory\n");
  r = quiba_test::run_program(QUIBA_SEAL_EXE, {"verify", "missing.jpg", "--json"}, dir_, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"action\":\"verify\",\"files\":[{\"file\":\"missing.jpg\",\"state\":\"error\",\"message\":"
                   "\"No such file or directory\"}]}\n");
}

}  // namespace

#endif
