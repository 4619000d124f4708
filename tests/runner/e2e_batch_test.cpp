// End-to-end: batch runs over several input files, and the text, JSON and CSV
// readers of a script's declared text inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "common/run_exe.h"
#include "ops/codecs/io.h"

namespace fs = std::filesystem;

namespace {

using BatchE2E = quiba_test::QuibaRunTest;

// Each item prints the text of its file; "start" shows that evaluation began.
const std::string kTextScript =
    "//!INPUT: T:text\n//!OUTPUT: OUT\nconsole.log(\"start\", Engine.readText(T));\n";
// The scripts here write nothing to OUT: each item ends with this warning,
// which is printed also when silent.
const std::string kNotWritten = "warning: output \"OUT\" was not written by the script\n";

class TextBatch : public BatchE2E {
 protected:
  void SetUp() override {
    BatchE2E::SetUp();
    script_ = write("s.js", kTextScript);
    write("in/a.txt", "A");
    write("in/b.txt", "B");
    write("in/c.txt", "C");
    write("in/d.png", "not text");
  }
  std::string script_;
};

TEST_F(TextBatch, WildcardRunsOncePerFileInNameOrder) {
  const auto r = run({script_, "--T=in/*.txt", "--OUT=out/{stem}_{idx}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "batch: 3 file(s) via --T\nstart A\n" + kNotWritten + "start B\n" + kNotWritten + "start C\n" + kNotWritten);
  const auto silent = run({script_, "--silent", "--T=in/?.txt", "--OUT=out/{stem}.png"});
  EXPECT_EQ(silent.exit_code, 0) << silent.err;
  EXPECT_EQ(silent.err, kNotWritten + kNotWritten + kNotWritten);  // neither the batch line nor log lines
}

TEST_F(TextBatch, ListFilesAndCommaListsBatchTheSameWay) {
  write("list.txt", "# chosen files\nin/c.txt\n\n  in/a.txt  \r\n");
  auto r = run({script_, "--T=@list.txt", "--OUT=out/{idx}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "batch: 2 file(s) via --T\nstart C\n" + kNotWritten + "start A\n" + kNotWritten);
  r = run({script_, "--T=in/b.txt, in/a.txt,", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "batch: 2 file(s) via --T\nstart B\n" + kNotWritten + "start A\n" + kNotWritten);
  // One file after expansion is no batch.
  r = run({script_, "--T=in/b.txt,", "--OUT=out/plain.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "start B\n" + kNotWritten);
  r = run({script_, "--T=in/[b].txt", "--OUT=out/plain.png"});
  EXPECT_EQ(r.err, "start B\n" + kNotWritten);
}

TEST_F(TextBatch, OutputWithoutPlaceholderFailsBeforeAnyEvaluation) {
  const auto r = run({script_, "--T=in/*.txt", "--OUT=out/x.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: --OUT must contain a `{stem}` / `{idx}` placeholder when --T is multi-valued (3 files)\n");
}

TEST_F(TextBatch, UnreadableListFileNamesTheBindingAndTheReason) {
  auto r = run({script_, "--T=@missing.txt", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: --T=\"@missing.txt\": read list missing.txt: No such file or directory\n");
  r = run({script_, "--T=@in", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.err, "error: --T=\"@in\": read list in: Is a directory\n");
}

// A list is read like every file a run is given: a regular file within the
// input limit; a pipe without a writer cannot hang the run, a device cannot
// flood it, and a list that names no files says so.
TEST_F(TextBatch, AListIsARegularFileThatNamesFiles) {
  ASSERT_EQ(::mkfifo((dir_ / "list.fifo").c_str(), 0600), 0);
  {
    // A sparse file one byte over the limit: refused before it is read.
    std::ofstream big(dir_ / "big.txt");
  }
  fs::resize_file(dir_ / "big.txt", (std::uintmax_t(1) << 30) + 1);
  write("empty.txt", "# nothing chosen yet\n\n   \n");
  const struct {
    std::string list, reason;
  } cases[] = {
      {"list.fifo", "read list list.fifo: not a regular file"},
      {"/dev/zero", "read list /dev/zero: not a regular file"},
      {"big.txt", "read list big.txt: larger than the input limit of 1073741824 bytes"},
      {"empty.txt", "list empty.txt names no files"},
  };
  for (const auto& c : cases) {
    const auto r = run({script_, "--T=@" + c.list, "--OUT=out/{stem}.png"});
    EXPECT_EQ(r.exit_code, 1) << c.list;
    EXPECT_EQ(r.err, "error: --T=\"@" + c.list + "\": " + c.reason + "\n");
  }
}

// The failure of one item of a batch names its file and its place in the
// batch; the items before it have run.
TEST_F(TextBatch, AFailingItemIsNamedWithItsPlace) {
  const std::string s = write("throw.js", "//!INPUT: T:text\n//!OUTPUT: OUT\n"
                                          "if (Engine.readText(T) === 'B') throw new Error('bad item');\n"
                                          "console.log('done', Engine.readText(T));\n");
  auto r = run({"--silent", s, "--T=in/*.txt", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind(kNotWritten + "error: --T=\"in/b.txt\" (2 of 3): eval failed: bad item", 0), 0u) << r.err;
  // An output that cannot be written, in the third of three.
  const std::string svg = write("svg.js", "//!INPUT: T:text\n//!OUTPUT: OUT\n"
                                          "Engine.writeSVG(OUT, '<svg xmlns=\"http://www.w3.org/2000/svg\"/>');\n");
  fs::create_directories(dir_ / "c_2.svg");  // a folder in the way of the third output
  r = run({"--silent", svg, "--T=in/b.txt,in/a.txt,in/c.txt", "--OUT={stem}_{idx}.svg"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: --T=\"in/c.txt\" (3 of 3): cannot write c_2.svg: Is a directory\n");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "b_0.svg"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "a_1.svg"));
  // Without a batch the text is the engine's alone.
  r = run({"--silent", s, "--T=in/b.txt", "--OUT=out/b.png"});
  EXPECT_EQ(r.err.rfind("error: eval failed: bad item", 0), 0u) << r.err;
}

TEST_F(TextBatch, HostilePatternOverLongNamesFinishesAndMatchesNothing) {
  write(std::string(200, 'a'), "x");
  write(std::string(199, 'a') + "b", "matched");
  auto r = run({script_, "--T=a*a*a*a*a*a*a*a*a*a*a*a*b", "--OUT=o.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "start matched\n" + kNotWritten);
  r = run({script_, "--T=a*a*a*a*a*a*a*a*a*a*a*a*c", "--OUT=o.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: cannot read input T=\"a*a*a*a*a*a*a*a*a*a*a*a*c\": No such file or directory\n");
}

TEST_F(TextBatch, InvalidUtf8TextInputIsRefused) {
  write("in/bad.txt", "ok\xFF");
  auto r = run({script_, "--T=in/bad.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: cannot read input T=\"in/bad.txt\": stream did not contain valid UTF-8: "
            "invalid utf-8 sequence of 1 bytes from index 2\n");
  // Read by path from a script, the access gate's message comes through.
  const std::string s = write("p.js", "//!NOIMAGE\nEngine.readText(\"in/bad.txt\");\n");
  r = run({s});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error: eval failed: in/bad.txt is not valid UTF-8: "), std::string::npos) << r.err;
}

TEST_F(TextBatch, SecondInputDoesNotBatchAndStaysForEveryItem) {
  const std::string s = write("two.js",
                              "//!INPUT: T:text\n//!INPUT: K:json\n//!OUTPUT: OUT\n"
                              "console.log(Engine.readText(T), Engine.parseJSON(K).k);\n");
  write("k.json", "{\"k\":\"kept\"}");
  const auto r = run({s, "--T=in/*.txt", "--K=k.json", "--OUT=o{idx}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "batch: 3 file(s) via --T\nA kept\n" + kNotWritten + "B kept\n" + kNotWritten + "C kept\n" + kNotWritten);
  const auto both = run({s, "--T=in/*.txt", "--K=in/*.txt", "--OUT=o{idx}.png"});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err, "error: --T and --K are both multi-valued patterns; only one input may batch\n");
}

TEST_F(BatchE2E, ParseCsvOfADeclaredInput) {
  const std::string s = write("csv.js",
                              "//!INPUT: DATA:csv\n//!NOIMAGE\n"
                              "console.log(JSON.stringify(Engine.parseCSV(DATA)));\n"
                              "console.log(JSON.stringify(Engine.parseCSV(DATA, {header: false})));\n");
  write("d.csv", "\xEF\xBB\xBF" "a,b\n1,2,3\n4\n");
  const auto r = run({s, "--DATA=d.csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "[{\"_2\":\"3\",\"a\":\"1\",\"b\":\"2\"},{\"a\":\"4\"}]\n"
            "[[\"a\",\"b\"],[\"1\",\"2\",\"3\"],[\"4\"]]\n");
}

TEST_F(BatchE2E, ParseJsonNestingLimitAndStrictness) {
  const std::string s = write("json.js",
                              "//!INPUT: J:json\n//!NOIMAGE\n"
                              "try { const v = Engine.parseJSON(J); console.log(\"ok\", JSON.stringify(v).length); }\n"
                              "catch (e) { console.log(e.message); }\n");
  write("127.json", std::string(127, '[') + std::string(127, ']'));
  write("128.json", std::string(128, '[') + std::string(128, ']'));
  write("comma.json", "[1,2,]");
  write("dups.json", "{\"b\":1,\"a\":2,\"b\":3}");
  auto r = run({s, "--J=127.json"});
  EXPECT_EQ(r.err, "ok 254\n");
  r = run({s, "--J=128.json"});
  EXPECT_EQ(r.err, "parse JSON J: nesting of 128 levels or more at line 1 column 128\n");
  r = run({s, "--J=comma.json"});
  EXPECT_EQ(r.err.rfind("parse JSON J: ", 0), 0u) << r.err;
  const std::string keys = write("keys.js",
                                 "//!INPUT: J:json\n//!NOIMAGE\nconst v = Engine.parseJSON(J);\n"
                                 "console.log(Object.keys(v).join(), v.b);\n");
  r = run({keys, "--J=dups.json"});
  EXPECT_EQ(r.err, "a,b 3\n");
}

TEST_F(BatchE2E, ReadTextErrorsThrowInTheScript) {
  const std::string s = write("t.js",
                              "//!NOIMAGE\ntry { Engine.readText(\"nope.txt\"); } catch (e) { console.log(\"caught\"); }\n"
                              "try { Engine.parseCSV(\"nope.csv\", {skip: 1}); } catch (e) { console.log(\"caught\"); }\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "caught\ncaught\n");
}

// Image batch: needs image inputs and output writing in quiba-run. A probe
// run over one file tells whether this build has them.
TEST_F(BatchE2E, ImageBatchWritesOneFilePerItem) {
  ops::RgbaFloatImage img(2, 2, std::vector<float>(16, 0.5f));
  const auto png = ops::io::encode_image(img, ops::io::OutFormat::Png, {}, nullptr);
  ASSERT_TRUE(png.error.empty()) << png.error;
  const std::string bytes(png.bytes.begin(), png.bytes.end());
  for (const char* n : {"in/a.png", "in/b.png", "in/c.png"}) write(n, bytes);
  const std::string s = write("img.js", "//!INPUT: IN\n//!OUTPUT: OUT\nconst img = Engine.loadImage(IN);\nimg.save(OUT);\n");
  const auto probe = run({s, "--silent", "--IN=in/a.png", "--OUT=probe/p.png"});
  if (probe.exit_code != 0 || !fs::exists(dir_ / "probe/p.png"))
    GTEST_SKIP() << "this build of quiba-run cannot load and save images yet: " << probe.err;

  auto r = run({s, "--IN=in/*.png", "--OUT=out/{stem}_{idx}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("batch: 3 file(s) via --IN\n", 0), 0u) << r.err;
  for (const char* n : {"out/a_0.png", "out/b_1.png", "out/c_2.png"}) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
  r = run({s, "--IN=in/*.png", "--OUT=out/x.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: --OUT must contain a `{stem}` / `{idx}` placeholder when --IN is multi-valued (3 files)\n");
  EXPECT_FALSE(fs::exists(dir_ / "out/x.png"));
  write("list.txt", "in/c.png\nin/a.png\n");
  r = run({s, "--silent", "--IN=@list.txt", "--OUT=list/{stem}_{idx}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "list/c_0.png"));
  EXPECT_TRUE(fs::exists(dir_ / "list/a_1.png"));
  r = run({s, "--silent", "--IN=in/a.png,in/b.png", "--OUT=comma/{stem}_{idx}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "comma/a_0.png"));
  EXPECT_TRUE(fs::exists(dir_ / "comma/b_1.png"));
}

// A small PNG's bytes.
std::string png_bytes() {
  ops::RgbaFloatImage img(2, 2, std::vector<float>(16, 0.5f));
  const auto png = ops::io::encode_image(img, ops::io::OutFormat::Png, {}, nullptr);
  EXPECT_TRUE(png.error.empty()) << png.error;
  return std::string(png.bytes.begin(), png.bytes.end());
}

const std::string kCopyScript = "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).save(OUT);\n";

// A pattern's items are the regular files it matches, all checked before
// the first runs: a folder, a pipe, links to them or to nothing, and names
// that are not UTF-8 are left out, each told on a line of its own (also when
// silent); a list that names any of them is refused before anything runs.
TEST_F(BatchE2E, ABatchTakesOnlyTheFilesItCanRead) {
  const std::string png = png_bytes();
  const std::string s = write("copy.js", kCopyScript);
  for (const char* n : {"photos/a.png", "photos/c.png", "photos/thumbs/t.png", "photos/\xE9t\xE9.png"}) write(n, png);
  ASSERT_EQ(::mkfifo((dir_ / "photos/b.fifo").c_str(), 0600), 0);
  fs::create_symlink("thumbs", dir_ / "photos/d.folder");
  fs::create_symlink("b.fifo", dir_ / "photos/e.fifo");
  fs::create_symlink("gone.png", dir_ / "photos/f.png");
  const std::string told =
      "warning: --IN leaves out \"photos/b.fifo\": a pipe, not a regular file\n"
      "warning: --IN leaves out \"photos/d.folder\": a link to a folder, not a regular file\n"
      "warning: --IN leaves out \"photos/e.fifo\": a link to a pipe, not a regular file\n"
      "warning: --IN leaves out \"photos/f.png\": a link to nothing\n"
      "warning: --IN leaves out \"photos/thumbs\": a folder, not a regular file\n"
      "warning: --IN leaves out \"photos/\\x{e9}t\\x{e9}.png\": its name is not valid UTF-8\n";
  auto r = run({s, "--IN=photos/*", "--OUT=out/{stem}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, told + "batch: 2 file(s) via --IN\n\u2713 OUT \u2192 out/a.png\n\u2713 OUT \u2192 out/c.png\n");
  r = run({"--silent", s, "--IN=photos/*.png", "--OUT=png/{stem}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "warning: --IN leaves out \"photos/f.png\": a link to nothing\n"
                   "warning: --IN leaves out \"photos/\\x{e9}t\\x{e9}.png\": its name is not valid UTF-8\n");
  EXPECT_TRUE(fs::exists(dir_ / "png/a.png") && fs::exists(dir_ / "png/c.png"));
  // A list names files to take: one that names a pipe or a folder runs nothing.
  for (const char* bad : {"photos/b.fifo", "photos/e.fifo", "photos/thumbs"}) {
    write("list.txt", std::string("photos/a.png\n") + bad + "\nphotos/c.png\n");
    r = run({"--silent", s, "--IN=@list.txt", "--OUT=list/{stem}.png"});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_EQ(r.err.rfind(std::string("error: --IN=\"@list.txt\": list list.txt line 2 names \"") + bad + "\": ", 0),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "list")) << bad;
  }
  // An item that cannot be decoded is named with its place, like any other
  // failing item.
  write("photos/z.png", "not a picture");
  r = run({"--silent", s, "--IN=photos/[acz].png", "--OUT=bad/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("error: --IN=\"photos/z.png\" (3 of 3): cannot decode input IN=\"photos/z.png\": ", 0), 0u)
      << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "bad/c.png"));
}

// A list made by a Windows editor begins with a byte-order mark, which is no
// part of its first line; a line holding a NUL byte is refused by its number.
TEST_F(BatchE2E, AListMayBeginWithAByteOrderMark) {
  const std::string png = png_bytes();
  const std::string s = write("copy.js", kCopyScript);
  write("in/a.png", png);
  write("in/b.png", png);
  write("bom.txt", "\xEF\xBB\xBF# chosen\r\nin/b.png\r\nin/a.png\r\n");
  auto r = run({"--silent", s, "--IN=@bom.txt", "--OUT=out/{idx}_{stem}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/0_b.png") && fs::exists(dir_ / "out/1_a.png"));
  write("first.txt", "\xEF\xBB\xBFin/a.png\n");
  r = run({"--silent", s, "--IN=@first.txt", "--OUT=one.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "one.png"));
  write("only.txt", "\xEF\xBB\xBF");
  r = run({s, "--IN=@only.txt", "--OUT=o.png"});
  EXPECT_EQ(r.err, "error: --IN=\"@only.txt\": list only.txt names no files\n");
  write("nul.txt", std::string("in/a.png\nin/b.png") + '\0' + ".jpg\n");
  r = run({s, "--IN=@nul.txt", "--OUT=n/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: --IN=\"@nul.txt\": list nul.txt line 2 holds a NUL byte\n");
  EXPECT_FALSE(fs::exists(dir_ / "n"));
}

// A placeholder's value is taken as it stands: names that look like
// placeholders never put an output elsewhere.
TEST_F(BatchE2E, FileNamesThatLookLikePlaceholdersStayNames) {
  const std::string png = png_bytes();
  write("copy.js", kCopyScript);
  for (const char* n : {"w/in/{name}x.png", "w/in/{idx}.png", "up/in/{dir}.png", "up/in/b.png"}) write(n, png);
  auto r = quiba_test::run_program(QUIBA_RUN_EXE, {"--silent", "../copy.js", "--IN=in/*.png", "--OUT=out/{stem}.png"},
                                   dir_ / "w");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "w/out/{name}x.png"));
  EXPECT_TRUE(fs::exists(dir_ / "w/out/{idx}.png"));
  r = quiba_test::run_program(QUIBA_RUN_EXE,
                              {"--silent", "../copy.js", "--IN=../up/in/*.png", "--OUT=out/{stem}.png"}, dir_ / "w");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "w/out/{dir}.png"));
  EXPECT_TRUE(fs::exists(dir_ / "w/out/b.png"));
  EXPECT_FALSE(fs::exists(dir_ / "up/in.png"));
}

// Every item runs in an engine of its own that reserves 8 GiB of address
// space; under an address-space limit of about 1.4 times one item's need a
// long batch must still write every output, and a limit below one item's need
// ends the run with a message rather than an abort.
TEST_F(BatchE2E, ALongBatchRunsUnderAnAddressSpaceLimit) {
  ops::RgbaFloatImage img(2, 2, std::vector<float>(16, 0.25f));
  const auto png = ops::io::encode_image(img, ops::io::OutFormat::Png, {}, nullptr);
  ASSERT_TRUE(png.error.empty()) << png.error;
  const std::string bytes(png.bytes.begin(), png.bytes.end());
  constexpr int kItems = 50;
  for (int i = 0; i < kItems; ++i) write("in/" + std::to_string(1000 + i) + ".png", bytes);
  const std::string s = write("copy.js", "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).save(OUT);\n");
  auto limited = [&](const std::string& kb, const std::string& out) {
    return quiba_test::run_program("/bin/sh",
                                   {"-c", "ulimit -v " + kb + " && exec \"$0\" \"$@\"", QUIBA_RUN_EXE, s, "--silent",
                                    "--IN=in/*.png", "--OUT=" + out},
                                   dir_);
  };
  auto r = limited("12000000", "out/{stem}.png");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < kItems; ++i)
    EXPECT_TRUE(fs::exists(dir_ / ("out/" + std::to_string(1000 + i) + ".png"))) << i;

  r = limited("6000000", "small/{stem}.png");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot reserve the engine's memory (8 GiB of address space)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "small"));
}

}  // namespace
