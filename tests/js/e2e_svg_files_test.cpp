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
            "[WARN]  loadSVG: image \"big.png\" left out: its 943718400 bytes are more than the 268435456 left of the "
            "268435456 bytes that the image files of one document may hold together\n"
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

// A document loaded by its path has its relative image references taken in
// its own folder, not the working folder: "pic.png" beside it, "../" above
// it, xlink:href as well as href, and an SVG document it names with that
// document's own references taken in its folder. Run from another folder,
// with the document named by the script and as a declared input.
// A document given as text still has its references taken as they stand.
TEST_F(SvgFilesE2E, RelativeReferencesResolveInTheDocumentsFolder) {
  fs::copy(fs::path(QUIBA_SOURCE_DIR) / "tests/ops/vectorize/data/refs", dir_ / "refs", fs::copy_options::recursive);
  fs::create_directories(dir_ / "elsewhere");
  const std::string colours =
      "console.log([5, 15, 25].map((x) => { const p = im.getPixel(px(x, 5)); return [p.r, p.g, p.b, p.a].join(' '); }).join());\nim.free();\n";
  write("elsewhere/rel.js", "//!NOIMAGE\nconst im = Engine.loadSVG('../refs/doc/rel.svg');\n" + colours);
  auto r = quiba_test::run_program(QUIBA_RUN_EXE, {"rel.js"}, dir_ / "elsewhere");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "0 1 0 1,0 0 1 1,0 1 0 1\n");
  // The same document as a declared input.
  write("elsewhere/input.js", "//!NOIMAGE\n//!INPUT: DOC:svg\nconst im = Engine.loadSVG(DOC);\n" + colours);
  r = quiba_test::run_program(QUIBA_RUN_EXE, {"input.js", "--DOC=../refs/doc/rel.svg"}, dir_ / "elsewhere");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "0 1 0 1,0 0 1 1,0 1 0 1\n");
  write("text.js", std::string("//!NOIMAGE\nconst im = Engine.loadSVG(\"") + kSvgHead +
                       "<image width=\\\"10\\\" height=\\\"10\\\" href=\\\"refs/doc/green.png\\\"/></svg>\");\n"
                       "const p = im.getPixel(px(5, 5)); console.log([p.r, p.g, p.b, p.a].join(' '));\nim.free();\n");
  r = run({"text.js"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "0 1 0 1\n");
}

// A 30,000 × 30,000 PNG named by a small document is left out at once with a
// warning that names it, from its header, before anything of it is decoded.
TEST_F(SvgFilesE2E, AnImageBeyondThePixelLimitIsToldAtOnce) {
  fs::copy(fs::path(QUIBA_SOURCE_DIR) / "tests/ops/vectorize/data/huge.png", dir_ / "huge.png");
  const auto r = run({write("huge.js", "//!NOIMAGE\n" + image_line("huge.png"))});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "[WARN]  loadSVG: image \"huge.png\" left out: it decodes to 30000×30000 pixels, more than the 100000000 "
            "left of the 100000000 pixels that the images of one document may decode to together\n0\n");
}

}  // namespace
