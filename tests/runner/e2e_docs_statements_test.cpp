// What the README and docs/scripting.md say about the programs' own
// behaviour (where log lines go, what --silent hides, how a batch ends, what
// a declared input cannot be, how quiba-seal verify ends), bound to the
// programs: each case names its statements, found in the docs whatever their
// line breaks, and runs the programs to check them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/doc_text.h"
#include "common/run_exe.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;

namespace {

// The two documents the statements are looked up in; every doc_says call below names one of them.
constexpr const char* kScripting = "docs/scripting.md";
constexpr const char* kReadme = "README.md";

// One run of a script with some arguments, and how it must end.
struct RunCase {
  // Arguments that follow the script path; expect_runs puts the script itself first.
  std::vector<std::string> args;
  // Exit status the run must end with.
  int exit_code;
  // The whole standard error expected, compared exactly, so every log line and its trailing
  // newline must match.
  std::string err;
};

// Adds to QuibaRunTest a table-driven check: one script run once per RunCase, each run checked for
// its status and its exact standard error.
class DocsE2E : public quiba_test::QuibaRunTest {
 protected:
  // Each case is checked with EXPECT, not ASSERT, so a failing case does not stop the later ones
  // from running.
  void expect_runs(const std::string& script, const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
      std::vector<std::string> args = {script};
      // Case arguments follow the script, so the case {"--N= 7"} runs as the script path followed
      // by --N= 7.
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto r = run(args);
      // A wrong status prints the standard error to show why; a wrong standard error prints the
      // case's arguments to show which case failed.
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
      EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    }
  }
};

TEST_F(DocsE2E, ConsoleLinesGoToStandardErrorAndSilentHidesThem) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "`console.log` (like `info`, `warn`, `error` and `debug`) writes to standard error"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`--silent` hides these lines too, not only the progress"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme,
                                   "`console.log` goes to standard error, and `--silent` hides the script's own "
                                   "`console.log` lines"));
  // The script declares no input image and one output; console.log, console.info and console.error
  // each write one line.
  const std::string s = write("log.js",
                              "//!NOIMAGE\n//!OUTPUT: OUT\nconsole.log('one'); console.info('two'); "
                              "console.error('three');\nEngine.createImage(2, 2, 'red').save(OUT);\n");
  // With --OUT=- the image goes to standard output, so any log line there would break it; its
  // first four bytes must be the PNG signature.
  auto r = run({s, "--OUT=-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "\x89PNG");  // standard output holds the image alone
  EXPECT_NE(r.err.find("one\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("two\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("three\n"), std::string::npos) << r.err;
  // --silent comes before the script, as an option of the runner and not a script parameter;
  // standard error must then be empty while the image still arrives.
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
  // make.js writes a valid 3 by 2 PNG, while b.png holds plain text; the test expects the batch to
  // take a, b and c in that order.
  const std::string make = write("make.js", "//!NOIMAGE\n//!OUTPUT: OUT\nEngine.createImage(3, 2, 'red').save(OUT);\n");
  ASSERT_EQ(run({make, "--OUT=in/a.png"}).exit_code, 0);
  write("in/b.png", "not a picture");
  ASSERT_EQ(run({make, "--OUT=in/c.png"}).exit_code, 0);
  const std::string copy = write("copy.js", "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).save(OUT);\n");
  // --silent keeps progress lines out of standard error, and {stem} names each output after its
  // input, so in/a.png becomes out/a.png.
  const auto r = run({"--silent", copy, "--IN=in/*.png", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot decode input IN=\"in/b.png\""), std::string::npos) << r.err;
  // a.png came before the failure and stays; b.png failed, and c.png was never reached.
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "b.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "c.png"));
}

TEST_F(DocsE2E, ADeclaredInputIsNeverTiff) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "and not as a declared input such as `--IN=photo.tiff`"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "(not `.tif`, not as a declared input)"));
  // The TIFF is written and read back by path inside one script, showing that the file itself can
  // be decoded.
  const std::string make =
      write("make.js", "//!NOIMAGE\nconst i = Engine.createImage(3, 2, 'red'); i.saveTIFF('photo.tiff'); i.free();\n"
                       "const back = Engine.loadImage('photo.tiff'); console.log(back.width); back.free();\n");
  auto r = run({make});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the width is logged, so standard error is exactly that one line.
  EXPECT_EQ(r.err, "3\n");  // the same file loads by path
  const std::string copy = write("copy.js", "//!INPUT: IN\nEngine.loadImage(IN);\n");
  // The same file given as a declared input is refused, ending the run with status 1 and the exact
  // message the check expects.
  r = run({copy, "--IN=photo.tiff"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot decode input IN=\"photo.tiff\": decode failed: The image format Tiff is not supported\n");
}

TEST_F(DocsE2E, CmykJpegsLoadOnlyAsInputsAndFromBytes) {
  ASSERT_TRUE(quiba_test::doc_says(kReadme,
                                   "CMYK JPEGs are refused by `Engine.loadImage` from a `.jpg`/`.jpeg` path "
                                   "(\"unsupported number of color components: 4\"); as a declared input "
                                   "(`--IN=photo.jpg`) or from bytes they load as RGB."));
  // A CMYK sample from the source tree's fuzz corpus; an empty read stops the test here instead of
  // testing nothing.
  const std::string cmyk =
      quiba_test::slurp(fs::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus/decode_jpeg/cmyk.jpg");
  ASSERT_FALSE(cmyk.empty());
  write("cmyk.jpg", cmyk);
  std::string bytes;
  // The file's bytes become a JS array literal of decimal values, so bytes 1, 2, 3 become "1,2,3";
  // unsigned char keeps each value in 0 to 255.
  for (unsigned char c : cmyk) bytes += (bytes.empty() ? "" : ",") + std::to_string(c);
  // Three loads of one file: as a declared input, from bytes and by path; only the path load
  // throws, and its message is logged instead of ending the run.
  const std::string s = write("cmyk.js",
                              "//!INPUT: IN\nconst a = Engine.loadImage(IN); console.log(a.width, a.height);\n"
                              "const b = Engine.loadImageFromBytes([" + bytes + "]); console.log(b.width);\n"
                              "try { Engine.loadImage('cmyk.jpg'); } catch (e) { console.log(e.message); }\n"
                              "a.free(); b.free();\n");
  const auto r = run({s, "--IN=cmyk.jpg"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Both successful loads report the sample's 8 by 6 size; the third line is the refusal of the
  // path load.
  EXPECT_EQ(r.err, "8 6\n8\nImage read error for cmyk.jpg: unsupported number of color components: 4\n");
}

TEST_F(DocsE2E, AListIsARegularFileThatNamesFiles) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "a list whose lines are all empty or comments is refused with "
                                               "\"list list.txt names no files\"."));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "A list is read like every file a run is given: only a regular "
                                               "file, at most 1 GiB (\"read list list.txt: not a regular file\""));
  // The script declares a text input T and an output but has no body, so each run must fail while
  // the list is being read.
  const std::string s = write("t.js", "//!INPUT: T:text\n//!OUTPUT: OUT\n");
  // A list of one comment line and one blank line names no files.
  write("list.txt", "# later\n\n");
  auto r = run({s, "--T=@list.txt", "--OUT=o/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: --T=\"@list.txt\": list list.txt names no files\n");
  // /dev/null exists but is not a regular file, so it is refused; only the message is checked
  // here.
  r = run({s, "--T=@/dev/null", "--OUT=o/{stem}.png"});
  EXPECT_EQ(r.err, "error: --T=\"@/dev/null\": read list /dev/null: not a regular file\n");
}

// A file without a folder lies in the current one: "{dir}/..." writes beside
// it, never into the root folder, whether the input is named alone, by a list
// or by a pattern; a placeholder that gives nothing keeps a path relative.
TEST_F(DocsE2E, TheFolderOfAFileWithoutOneIsTheCurrentFolder) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`{dir}` (its folder, `.` for a file without one)"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`--OUT='{dir}/{stem}-small.png'` writes beside each input, "
                                               "`a.png` included."));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "A placeholder that gives nothing never makes a path absolute: "
                                               "`--OUT='{ext}/{name}.png'` writes `./README.png` for an input `README`."));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`{dir}` (its folder, `.` for a file without one)"));
  // Two small PNGs in the current folder; README is a copy of a.png with no extension, so {ext}
  // gives nothing for it.
  const std::string make = write("make.js", "//!NOIMAGE\n//!OUTPUT: OUT\nEngine.createImage(3, 2, 'red').save(OUT);\n");
  ASSERT_EQ(run({make, "--OUT=a.png"}).exit_code, 0);
  ASSERT_EQ(run({make, "--OUT=b.png"}).exit_code, 0);
  write("README", quiba_test::slurp(dir_ / "a.png"));
  write("list.txt", "a.png\nb.png\n");
  const std::string copy = write("copy.js", "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).save(OUT);\n");
  // Each case holds the input argument, the output pattern and the paths expected in the success
  // lines, relative to the test folder.
  const struct {
    std::string in, out;
    std::vector<std::string> written;
  } cases[] = {
      {"a.png", "{dir}/{stem}-small.png", {"./a-small.png"}},
      {"@list.txt", "{dir}/{stem}.webp", {"./a.webp", "./b.webp"}},
      {"?.png", "out/{dir}/{name}", {"out/./a.png", "out/./b.png"}},
      {"README", "{ext}/{name}.png", {"./README.png"}},
  };
  // "?.png" matches a.png and b.png; "out/{dir}/{name}" keeps the "./" from {dir} in the path the
  // run reports.
  for (const auto& c : cases) {
    const auto r = run({copy, "--IN=" + c.in, "--OUT=" + c.out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Runs with more than one file first report the batch and a single input gives no batch line;
    // the count 2 fits both cases with two files.
    std::string lines = c.written.size() > 1 ? "batch: 2 file(s) via --IN\n" : "";
    for (const std::string& w : c.written) {
      // Each output gets a line of check mark, output name, arrow and path, in input order, and
      // the written file must exist.
      lines += "\u2713 OUT \u2192 " + w + "\n";
      EXPECT_TRUE(fs::is_regular_file(dir_ / w)) << w;
    }
    EXPECT_EQ(r.err, lines);
  }
}

TEST_F(DocsE2E, ParametersArriveAsTheirDeclaredType) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`//!PARAM: DEBUG:boolean=off` ends with `error: //!PARAM: DEBUG "
                                               "default \"off\" is not a boolean (0, 1, no, yes, true or false)`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`--TITLE=1999` gives `\"1999\"`, `--S=007` gives `\"007\"`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`007` is 7, `1e400` is `Infinity`"));
  // "off" is not among the accepted boolean words, so the run fails both without an override and
  // with a valid --DEBUG=yes: the default is checked either way.
  const std::string debug = write("debug.js", "//!NOIMAGE\n//!PARAM: DEBUG:boolean=off\nconsole.log(DEBUG);\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{debug}, {debug, "--DEBUG=yes"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: //!PARAM: DEBUG default \"off\" is not a boolean (0, 1, no, yes, true or false)\n");
  }
  // String parameters keep digits and leading zeros as text, while the number parameter N reads
  // "007" as 7.
  const std::string s = write("s.js", "//!NOIMAGE\n//!PARAM: TITLE:string=x, S:string=y, N:number=1\n"
                                      "console.log(JSON.stringify([TITLE, S, N]));\n");
  auto r = run({s, "--TITLE=1999", "--S=007", "--N=007"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "[\"1999\",\"007\",7]\n");
  // TITLE falls back to its default x, "true" stays a string for S, and 1e400 overflows a double
  // to Infinity.
  r = run({s, "--S=true", "--N=1e400"});
  EXPECT_EQ(r.err, "[\"x\",\"true\",null]\n");  // JSON writes Infinity as null
}

// Values are trimmed; a typed override is checked as given; a command-line
// value is never script code, while a directive's default may be.
TEST_F(DocsE2E, ParameterValuesAreTrimmedAndOnlyDefaultsAreCode) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "A value reaches the script trimmed of white space at both ends"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`--S=' a b '` gives `\"a b\"`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "(a default between quotes keeps what is inside them)"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "(`--N=' 7'` is \"not a number\")"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "A command-line value is never script code"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "(`--V=Engine.version` gives `\"Engine.version\"`)"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "is pasted into the script as it stands and runs as written: "
                                               "`//!PARAM: V={size: 2 * 8}` gives the object `{size: 16}`, "
                                               "`//!PARAM: W=\"a\" + \"b\"` gives `\"ab\"`"));
  // Q's default is quoted, so its inner spaces stay; the defaults of V and W are evaluated as
  // code; T's default is padded with a no-break space and a tab, which trimming removes.
  const std::string s = write("p.js", "//!NOIMAGE\n//!PARAM: S:string=x, N:number=1, Q:string=\"  q  \"\n"
                                      "//!PARAM: V={size: 2 * 8}\n//!PARAM: W=\"a\" + \"b\"\n"
                                      "//!PARAM: T=\u00a0 spaced \t\n"
                                      "console.log(JSON.stringify([S, N, Q, V, W, T]));\n");
  // Second case: an ideographic space and a newline around t are trimmed too. Third: V's override
  // arrives as literal text while "[1, 2]" for W arrives as the array [1,2]. Fourth: " 7" is
  // checked as given and fails the number type.
  expect_runs(s, {
      {{}, 0, "[\"x\",1,\"  q  \",{\"size\":16},\"ab\",\"spaced\"]\n"},
      {{"--S=  a b  ", "--T=\u3000t\n"}, 0, "[\"a b\",1,\"  q  \",{\"size\":16},\"ab\",\"t\"]\n"},
      {{"--V=Engine.version", "--W=[1, 2]"}, 0, "[\"x\",1,\"  q  \",\"Engine.version\",[1,2],\"spaced\"]\n"},
      {{"--N= 7"}, 1, "error: --N:  7 is not a number\n"},
  });
}

// A grid binding is the JSON object the grid functions take; without one
// the run does not start, and a value that is not JSON arrives as a text.
TEST_F(DocsE2E, AGridBindingIsTheObjectTheGridFunctionsTake) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "without `--G=` the run stops with `missing required grid param "
                                               "--G=<json> (script declares //!GRID: G)`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "The value is a JSON object `{\"rows\": R, \"cols\": C, \"nodes\": …}`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "an array of rows (or an object keyed by the row's number, `\"0\"`, "
                                               "`\"1\"`, …), each row a flat list `[x0, y0, x1, y1, …]` of `cols` "
                                               "points"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "A row left out keeps its even positions."));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "(`warpGrid: grid needs integer rows/cols of at least 2, got "
                                               "rows=undefined cols=undefined.`)"));
  // The docs' own example mesh: 2 rows of 3 points each, with the middle point of the second row
  // moved from x 0.5 to 0.4.
  const std::string example = "{\"rows\": 2, \"cols\": 3, \"nodes\": [[0, 0, 0.5, 0, 1, 0], [0, 1, 0.4, 1, 1, 1]]}";
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "--MESH='" + example + "'"));
  // The mesh moves the middle of the bottom row left: the image's bottom
  // middle then shows what lay left of it (red on the left, blue on the right).
  const std::string s = write("warp.js", "//!NOIMAGE\n//!GRID: MESH:2x3\n"
                                         "const img = Engine.createImage(40, 40, 'blue');\n"
                                         "img.fillRectangle(0, 0, 19, 40, 'red');\n"
                                         "try { img.warpGrid(MESH); const p = img.getPixel(px(20, 39));\n"
                                         "  console.log(JSON.stringify(MESH), p.r > 0.5 ? 'red' : 'blue'); }\n"
                                         "catch (e) { console.log(e.message); }\n"
                                         "img.free();\n");
  // Nodes keyed by "1" set only the second row and give the same red; empty nodes leave every
  // position even, so pixel (20, 39), just right of the red strip, stays blue; a bare 2x3 is not
  // JSON, arrives as text, and warpGrid's error is caught and logged; no value at all stops the
  // run with status 1.
  expect_runs(s, {
      {{"--MESH=" + example}, 0, "{\"rows\":2,\"cols\":3,\"nodes\":[[0,0,0.5,0,1,0],[0,1,0.4,1,1,1]]} red\n"},
      {{"--MESH={\"rows\": 2, \"cols\": 3, \"nodes\": {\"1\": [0, 1, 0.4, 1, 1, 1]}}"}, 0,
       "{\"rows\":2,\"cols\":3,\"nodes\":{\"1\":[0,1,0.4,1,1,1]}} red\n"},
      {{"--MESH={\"rows\": 2, \"cols\": 3, \"nodes\": []}"}, 0, "{\"rows\":2,\"cols\":3,\"nodes\":[]} blue\n"},
      {{"--MESH=2x3"}, 0, "warpGrid: grid needs integer rows/cols of at least 2, got rows=undefined cols=undefined.\n"},
      {{}, 1, "error: missing required grid param --MESH=<json>  (script declares //!GRID: MESH)\n"},
  });
}

// quiba-run has no artifact server: writing an artifact and every artifact
// reference fail with the message the docs quote.
TEST_F(DocsE2E, ArtifactsFailWithoutAServer) {
  // Built once so that both doc statements and the expected output share one message.
  const std::string none = "no artifact server configured \u2014 zudartifact://\u2026 is not available here";
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`quiba-run` configures no artifact server, so under it "
                                               "`writeArtifact` fails, and so does every artifact reference"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "throw `artifact chart.png: " + none + "`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "throws `artifact abc123: " + none + "`"));
  // Seven operations, three on chart.png and four on the reference abc123; each throw is caught,
  // so the run ends with status 0, and "done" would show any call that did not throw.
  const std::string s = write("art.js", "//!NOIMAGE\n"
                                        "const img = Engine.createImage(2, 2, 'red');\n"
                                        "for (const f of [() => Engine.writeArtifact('chart.png', 'x'),\n"
                                        "                 () => Engine.writeArtifact('chart.png', img),\n"
                                        "                 () => img.save('zudartifact://chart.png'),\n"
                                        "                 () => Engine.loadImage('zudartifact://abc123'),\n"
                                        "                 () => Engine.readText('zudartifact://abc123'),\n"
                                        "                 () => Engine.parseJSON('zudartifact://abc123'),\n"
                                        "                 () => Engine.parseCSV('zudartifact://abc123')])\n"
                                        "  try { f(); console.log('done'); } catch (e) { console.log(e.message); }\n"
                                        "img.free();\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  // The expected lines follow the order of the array: three failures naming chart.png, then four
  // naming abc123.
  for (int i = 0; i < 3; ++i) want += "artifact chart.png: " + none + "\n";
  for (int i = 0; i < 4; ++i) want += "artifact abc123: " + none + "\n";
  EXPECT_EQ(r.err, want);
}

TEST_F(DocsE2E, HelpListsTheEnvironmentAndTheExitStatuses) {
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`quiba-run --help` also lists the environment variables the runner "
                                            "reads and its exit statuses: 0 success, 1 the run failed, 2 a usage "
                                            "error."));
  const auto r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // Each section is found by its heading plus the start of its first entry, on standard output
  // rather than standard error.
  EXPECT_NE(r.out.find("\nENVIRONMENT:\n  QUIBA_HOME "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nEXIT STATUS:\n  0 "), std::string::npos) << r.out;
}

TEST_F(DocsE2E, SealVerifyOfAnUnreadableFileStillExitsZero) {
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`quiba-seal verify` reports a file it cannot read on that file's line"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "and still exits with status 0: status 1 means that the call itself failed"));
  // Both calls run in the test folder with QUIBA_HOME set to a folder under it.
  const std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / "home").string()};
  // missing.jpg is never created, so reading it fails; the failure is reported on that file's line
  // while the status stays 0.
  auto r = quiba_test::run_program(QUIBA_SEAL_EXE, {"verify", "missing.jpg"}, dir_, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "missing.jpg: Fehler \u2014 No such file or directory\n");
  // With --json the same failure becomes a file entry with state "error" and the system's message,
  // still with status 0.
  r = quiba_test::run_program(QUIBA_SEAL_EXE, {"verify", "missing.jpg", "--json"}, dir_, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"action\":\"verify\",\"files\":[{\"file\":\"missing.jpg\",\"state\":\"error\",\"message\":"
                   "\"No such file or directory\"}]}\n");
}

}  // namespace

#endif
