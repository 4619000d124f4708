// Output writing in process: templates, which stored form is written, folders
// made on the way, the standard-output encodings and the failure texts.
#include "runner/outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "js/buffers.h"
#include "ops/codecs/io.h"

namespace fs = std::filesystem;

namespace {

using quiba::runner::BatchItem;
using quiba::runner::Bindings;
using quiba::runner::ExtensionFlags;
using quiba::runner::OutputJob;
namespace buffers = js::buffers;

// {idx} is zero-padded to the digit count of n: 3 of 12 gives "03", 7 of 100 gives "007", 8 of 9
// gives "8". {stem} keeps inner dots, {ext} has no dot, and a leading-dot name is all stem. With
// no file, stem is empty, while idx and n are still filled. An unknown placeholder is kept as
// written.
TEST(OutputTemplate, Placeholders) {
  struct Case {
    const char* tmpl;
    std::optional<std::string> file;
    std::size_t index, count;
    const char* expect;
  } cases[] = {
      {"out/{stem}_{idx}.png", "in/b.jpg", 3, 12, "out/b_03.png"},
      {"out/{dir}/{stem}.{ext}", "in/a.b.png", 0, 2, "out/in/a.b.png"},
      {"out/{dir}/{stem}.{ext}", "a.png", 0, 2, "out/./a.png"},
      {"{name}|{stem}|{ext}", ".hidden", 0, 2, ".hidden|.hidden|"},
      {"{name}|{stem}|{ext}", "dir/noext", 0, 2, "noext|noext|"},
      {"{idx}/{n}", "x.png", 7, 100, "007/100"},
      {"{idx}/{n}", "x.png", 9, 10, "09/10"},
      {"{idx}/{n}", "x.png", 8, 9, "8/9"},
      {"{stem}{stem}.png", "p/q.jpg", 0, 2, "qq.png"},
      {"r/{stem}_{idx}_{n}.png", std::nullopt, 0, 1, "r/_0_1.png"},  // no batch
      {"{unknown}/{stem}", "a.png", 0, 2, "{unknown}/a"},
  };
  for (const auto& c : cases) {
    const BatchItem item{c.file, c.index, c.count};
    EXPECT_EQ(quiba::runner::expand_output_template(c.tmpl, item), c.expect) << c.tmpl;
  }
}

// A file without a folder lies in the current one, and a placeholder that
// gives nothing leaves the current folder in front of a "/" that follows it:
// a relative template stays relative. An absolute template or input stays
// absolute.
TEST(OutputTemplate, AnEmptyValueNeverMakesARelativeTemplateAbsolute) {
  // An empty value directly before a "/" becomes ".", as in "{stem}/x.png" turning into "./x.png".
  // "{stem}//x" gives ".//x", and "/{stem}.png" keeps its leading "/". An input at the root gives
  // a {dir} of "/", hence "//a.png".
  struct Case {
    const char* tmpl;
    std::optional<std::string> file;  // none: standard input, or no input at all
    const char* expect;
  } cases[] = {
      {"{dir}/{stem}-small.png", "a.png", "./a-small.png"},
      {"{dir}/{name}", "./a.png", "./a.png"},
      {"{dir}", "a.png", "."},
      {"{dir}/{stem}x.png", std::nullopt, "./x.png"},
      {"{stem}/x.png", std::nullopt, "./x.png"},
      {"{name}{ext}/x.png", std::nullopt, "./x.png"},
      {"{ext}/{name}", "README", "./README"},
      {"{ext}/{name}", "in/a.png", "png/a.png"},
      {"{name}/x", "in/", "./x"},
      {"{stem}//x", std::nullopt, ".//x"},
      {"{stem}{dir}/x", std::nullopt, "./x"},
      {"{stem}/x", ".png", ".png/x"},
      {"{dir}/{name}", "/a.png", "//a.png"},
      {"{dir}/{name}", "/p/a.png", "/p/a.png"},
      {"/o/{dir}/{name}", "a.png", "/o/./a.png"},
      {"/{stem}.png", std::nullopt, "/.png"},
  };
  for (const auto& c : cases) {
    const BatchItem item{c.file, 0, 2};
    EXPECT_EQ(quiba::runner::expand_output_template(c.tmpl, item), c.expect)
        << c.tmpl << " with " << c.file.value_or("no file");
  }
}

// Each placeholder is filled once: a value that looks like a placeholder is
// taken as it stands, so a file's name cannot steer where its output goes.
TEST(OutputTemplate, ValuesAreTakenLiterally) {
  // "../up/in/{dir}.png" has the stem "{dir}", and that stem lands in the output as plain text. In
  // "{{stem}}" only the inner pair is a placeholder. An unclosed "{" is kept as it stands.
  struct Case {
    const char* tmpl;
    const char* file;
    const char* expect;
  } cases[] = {
      {"out/{stem}.png", "{name}x.png", "out/{name}x.png"},
      {"out/{stem}.png", "{idx}.png", "out/{idx}.png"},
      {"out/{stem}.png", "../up/in/{dir}.png", "out/{dir}.png"},
      {"out/{stem}.png", "{stem}.png", "out/{stem}.png"},
      {"out/{name}", "{n}{ext}.{stem}", "out/{n}{ext}.{stem}"},
      {"out/{dir}/{stem}", "{idx}/{n}.png", "out/{idx}/{n}"},
      {"{{stem}}", "a.png", "{a}"},
      {"{stem", "a.png", "{stem"},
      {"{st{stem}em}", "a.png", "{staem}"},
      {"{", "a.png", "{"},
  };
  for (const auto& c : cases) {
    const BatchItem item{std::string(c.file), 1, 3};
    EXPECT_EQ(quiba::runner::expand_output_template(c.tmpl, item), c.expect) << c.tmpl << " with " << c.file;
  }
}

TEST(OutputTemplate, InvalidUtf8InTheFileNameIsReplaced) {
  // The invalid byte 0xFF comes out as U+FFFD, whose UTF-8 bytes are EF BF BD.
  const BatchItem item{std::string("in/a\xff.png"), 0, 2};
  EXPECT_EQ(quiba::runner::expand_output_template("{stem}", item), "a\xEF\xBF\xBD");
}

// Builds w*h RGBA pixels, four floats each, all of one colour.
std::vector<float> pixels(uint32_t w, uint32_t h, float r, float g, float b, float a) {
  std::vector<float> v;
  for (uint32_t i = 0; i < w * h; ++i) v.insert(v.end(), {r, g, b, a});
  return v;
}

// Each test gets a fresh folder named by process id and test name. The buffer store is cleared in
// both SetUp and TearDown, so outputs stored by one test never reach the next.
class WriteOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    buffers::clear_all();
    dir_ = fs::temp_directory_path() / ("quiba_outputs_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // out_ receives whatever write_declared_outputs sends for the binding "-". stdout_text reads
    // it back.
    out_ = std::tmpfile();
  }
  void TearDown() override {
    buffers::clear_all();
    fs::remove_all(dir_);
    std::fclose(out_);
  }
  // The function returns nullopt on success or the error text. Log lines go to err_, which
  // collects text across every call within one test.
  std::optional<std::string> write(const std::vector<std::string>& outputs, const Bindings& bindings,
                                   std::set<std::string> implicit = {}) {
    const OutputJob job{outputs, implicit, bindings, item_, flags_};
    return quiba::runner::write_declared_outputs(job, err_, out_);
  }
  std::string stdout_text() {
    // Flushing and rewinding before the read is needed to see the bytes already written. The whole
    // file is read each time.
    std::fflush(out_);
    std::rewind(out_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
    return s;
  }
  std::string path(const std::string& rel) { return (dir_ / rel).string(); }

  fs::path dir_;
  std::FILE* out_ = nullptr;
  std::ostringstream err_;
  BatchItem item_;
  ExtensionFlags flags_;
};

// With one key stored as image, SVG and binary, the image is the one encoded. The log line shows a
// check mark, the key, an arrow and the path.
TEST_F(WriteOutputs, ImageWinsOverSvgAndBinary) {
  ops::io::SaveOptions png;
  buffers::store_output_with_opts_and_meta("OUT", pixels(2, 2, 1, 0, 0, 1), 2, 2, png, std::nullopt);
  buffers::store_svg_output("OUT", "<svg/>");
  buffers::store_binary_output("OUT", {1, 2, 3}, "image/tiff");
  ASSERT_EQ(write({"OUT"}, {{"OUT", path("o.png")}}), std::nullopt);
  EXPECT_EQ(err_.str(), "\u2713 OUT \u2192 " + path("o.png") + "\n");
  auto back = ops::io::read_image(path("o.png"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().width, 2u);
}

// Both nested folders are created on the way. Silent mode writes no log line.
TEST_F(WriteOutputs, SvgAndBinaryCreateTheirFolders) {
  buffers::store_svg_output("S", "<svg/>");
  buffers::store_binary_output("B", {1, 2, 3}, "image/apng");
  flags_.silent = true;
  ASSERT_EQ(write({"S", "B"}, {{"S", path("one/two/s.svg")}, {"B", path("b/x.png")}}), std::nullopt);
  EXPECT_EQ(err_.str(), "");
  std::ifstream s(path("one/two/s.svg"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(s), {}), "<svg/>");
  EXPECT_EQ(fs::file_size(path("b/x.png")), 3u);

  flags_.silent = false;
  // The binding "-" sends the SVG to standard output. A binary output shows its MIME type in
  // parentheses in the log.
  ASSERT_EQ(write({"B", "S"}, {{"B", path("b/y.png")}, {"S", "-"}}), std::nullopt);
  EXPECT_EQ(err_.str(), "\u2713 B (image/apng) \u2192 " + path("b/y.png") + "\n");
  EXPECT_EQ(stdout_text(), "<svg/>");
}

TEST_F(WriteOutputs, FailuresEndTheCall) {
  // A file where a folder should be.
  std::ofstream(path("file")) << "x";
  buffers::store_svg_output("S", "<svg/>");
  auto e = write({"S"}, {{"S", path("file/sub/s.svg")}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("cannot create dir " + path("file/sub") + ": ", 0), 0u) << *e;

  // Seven floats cannot fill 2x1 pixels of 4 channels, which needs 8. The same error comes back
  // whether the output goes to a file or to "-", and nothing reaches standard output.
  buffers::store_output_with_opts_and_meta("BAD", std::vector<float>(7), 2, 1, {}, std::nullopt);
  e = write({"BAD"}, {{"BAD", path("bad.png")}});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "output BAD holds 7 values, expected 2x1x4");
  e = write({"BAD"}, {{"BAD", "-"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "output BAD holds 7 values, expected 2x1x4");
  EXPECT_EQ(stdout_text(), "");

  // The first output fails; the second is not reached.
  buffers::store_svg_output("LATER", "<svg/>");
  e = write({"BAD", "LATER"}, {{"BAD", path("bad.png")}, {"LATER", path("later.svg")}});
  EXPECT_TRUE(e);
  EXPECT_FALSE(fs::exists(path("later.svg")));
}

// A bound output the script never wrote only gives a warning, and the call still returns nullopt.
// An implicit key is silent when it is unwritten and unbound. A declared output without a binding,
// or an implicit one the script wrote, is an error.
TEST_F(WriteOutputs, UnwrittenAndUnboundOutputs) {
  EXPECT_EQ(write({"OUT"}, {{"OUT", path("x.png")}}), std::nullopt);
  EXPECT_EQ(err_.str(), "warning: output \"OUT\" was not written by the script\n");
  EXPECT_EQ(write({"OUTPUT"}, {}, {"OUTPUT"}), std::nullopt);  // implicit and empty: silent
  EXPECT_EQ(write({"OUT"}, {}), "missing required output --OUT=<path>  (script declares //!OUTPUT: OUT)");
  buffers::store_svg_output("OUTPUT", "<svg/>");
  EXPECT_EQ(write({"OUTPUT"}, {}, {"OUTPUT"}),
            "missing required output --OUTPUT=<path>  (the script wrote to the default output key OUTPUT)");
}

TEST(StdoutEncoding, FormatsAndRefusals) {
  buffers::ImageBuf img;
  img.width = 2;
  img.height = 1;
  img.pixels = {1, 0, 0, 0.5f, 0.2f, 0.4f, 0.6f, 1};
  img.quality = 5;  // save options and metadata do not apply here
  img.metadata = nlohmann::json{{"exif", {{"Artist", "A"}}}};
  struct Case {
    const char* format;
    const char* magic;
  } cases[] = {{"png", "\x89PNG"}, {"PnG", "\x89PNG"}, {"jpg", "\xFF\xD8\xFF"}, {"JPEG", "\xFF\xD8\xFF"},
               {"webp", "RIFF"}};
  for (const auto& c : cases) {
    // The format name is matched without regard to case. The result is a variant holding either
    // the encoded bytes or an error text.
    auto r = quiba::runner::encode_for_stdout(img, c.format);
    ASSERT_EQ(r.index(), 0u) << c.format << ": " << std::get<1>(r);
    const auto& b = std::get<0>(r);
    // Only the first strlen(magic) bytes are compared against the format's signature.
    EXPECT_EQ(std::string(b.begin(), b.begin() + long(std::strlen(c.magic))), c.magic) << c.format;
  }
  // PNG: always four channels, the plain 8-bit values.
  auto png = quiba::runner::encode_for_stdout(img, "png");
  auto back = ops::io::read_image_from_bytes(std::get<0>(png));
  ASSERT_TRUE(back.ok());
  // Alpha 0.5 scales to 127.5 and comes back as 127. The second pixel's red 0.2 scales to exactly
  // 51.
  EXPECT_EQ(back.value().data[3], 127 / 255.0f);
  EXPECT_EQ(back.value().data[4], 51 / 255.0f);

  auto gif = quiba::runner::encode_for_stdout(img, "GIF");
  ASSERT_EQ(gif.index(), 1u);
  // GIF is refused, and the message shows the format name in lower case.
  EXPECT_EQ(std::get<1>(gif), "unsupported --stdout-format=`gif`");
}

}  // namespace
