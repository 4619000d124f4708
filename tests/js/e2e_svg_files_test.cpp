// End-to-end: SVG documents and the files they name under quiba-run: sizes
// checked before anything is read, image references that cannot be read told
// as warnings, and documents the renderer cannot draw refused as errors the
// script catches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/run_exe.h"
#include "common/sanitizer_pass.h"

namespace fs = std::filesystem;

namespace {

using SvgFilesE2E = quiba_test::QuibaRunTest;

constexpr const char* kSvgHead = "<svg xmlns=\\\"http://www.w3.org/2000/svg\\\" width=\\\"10\\\" height=\\\"10\\\">";

// A script line that loads a 10 × 10 document drawing one image reference and
// prints whether its middle pixel stayed transparent.
std::string image_line(const std::string& href) {
  return std::string("console.log(Engine.loadSVG(\"") + kSvgHead + "<image href=\\\"" + href +
         "\\\" width=\\\"10\\\" height=\\\"10\\\"/></svg>\").getPixel(px(5, 5)).a);\n";
}

// Under an address-space limit with about a gigabyte to spare, a 900 MB SVG
// file and a 900 MB file an image element names are refused by their sizes:
// neither is read.
TEST_F(SvgFilesE2E, SizesAreCheckedBeforeAnythingIsRead) {
  if (quiba_test::sanitizer_pass()) GTEST_SKIP() << "the sanitizer runtime does not run under an address-space limit";
  for (const char* name : {"big.svg", "big.png"}) {
    write(name, "");
    fs::resize_file(dir_ / name, uint64_t(900) << 20);  // sparse: no disk space taken
  }
  const std::string script = write("big.js",
                                   "//!NOIMAGE\n"
                                   "try { Engine.loadSVG('big.svg'); } catch (e) { console.log(e.message); }\n" +
                                       image_line("big.png"));
  const auto r = quiba_test::run_program(
      "/bin/sh", {"-c", "ulimit -v 9500000 && exec \"$0\" \"$@\"", QUIBA_RUN_EXE, script}, dir_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "SVG is 900 MB — the limit is 32 MB\n"
            "[WARN]  loadSVG: image \"big.png\" left out: its 943718400 bytes are more than the 7499250 left of the "
            "7499250 bytes that the images of one document may hold together\n"
            "0\n");
}

// An image reference that cannot be read renders as nothing and tells the
// script why in a warning, once per reference; devices and pipes are not
// read at all, and the run goes on.
TEST_F(SvgFilesE2E, UnreadableImageReferencesAreWarnings) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.png");
  std::string lines = "//!NOIMAGE\n";
  for (const char* href : {"/dev/zero", "pipe.png", "folder.png", "missing.png", "file:///dev/zero",
                           "https://example.com/a.png"})
    lines += image_line(href);
  // One document naming the same missing file twice warns once.
  lines += std::string("Engine.loadSVG(\"") + kSvgHead + "<image href=\\\"gone.png\\\"/><image href=\\\"gone.png\\\"/></svg>\");\n";
  const auto r = run({write("refs.js", lines)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "[WARN]  loadSVG: image \"/dev/zero\" left out: read /dev/zero: not a regular file\n0\n"
            "[WARN]  loadSVG: image \"pipe.png\" left out: read pipe.png: not a regular file\n0\n"
            "[WARN]  loadSVG: image \"folder.png\" left out: read folder.png: Is a directory\n0\n"
            "[WARN]  loadSVG: image \"missing.png\" left out: read missing.png: No such file or directory\n0\n"
            "[WARN]  loadSVG: image \"file:///dev/zero\" left out: read /dev/zero: not a regular file\n0\n"
            "[WARN]  loadSVG: image \"https://example.com/a.png\" left out: only local files and artifact references "
            "are read\n0\n"
            "[WARN]  loadSVG: image \"gone.png\" left out: read gone.png: No such file or directory\n");
}

// A chain of 20,000 use elements, each drawing the one before it, is refused
// with an error the script's try/catch sees; the run goes on.
TEST_F(SvgFilesE2E, ADeepUseChainIsAnErrorTheScriptCatches) {
  const auto r = run({write("deep.js",
                            std::string("//!NOIMAGE\n"
                                        "let defs = '<rect id=\"u0\" width=\"5\" height=\"5\"/>';\n"
                                        "for (let i = 1; i < 20000; i++) defs += `<use id=\"u${i}\" href=\"#u${i - 1}\"/>`;\n"
                                        "try {\n"
                                        "  Engine.loadSVG(\"") +
                                kSvgHead +
                                "<defs>\" + defs + \"</defs><use href=\\\"#u19999\\\"/></svg>\");\n"
                                "} catch (e) { console.log('caught: ' + e.message); }\n"
                                "console.log('after');\n")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "caught: SVG elements and their references nest 20002 levels deep — the limit is 500\n"
            "after\n");
}

}  // namespace
