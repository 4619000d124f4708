// End-to-end: a camera JPEG with EXIF and a Display P3 profile loaded by a
// script, given a free metadata key and saved in every format; the saved
// files carry the EXIF fields, the XMP packet and the profile, and loading
// them again gives the same fields back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "ops/meta/icc.h"
#include "ops/image_fixtures.h"
#include "ops/codecs/io.h"
#include "ops/meta_fixtures.h"
#include "ops/meta/save_mapper.h"
#include "ops/testing_images.h"
#include "run_process.h"

namespace fs = std::filesystem;

namespace {

using fixtures::Bytes;
using nlohmann::json;

// Each test builds a source photo and two scripts in its own temporary folder, named after the
// process id and the test, and removes the folder afterwards.
class MetadataE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is cleared here so that a value set in the environment does not strip Software
    // from the saved files of the first test.
    unsetenv("QUIBA_NO_METADATA");
    dir_ = fs::temp_directory_path() / ("quiba_e2e_meta_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Resolved to an absolute path with its symbolic links followed; every run uses it as the
    // working folder.
    dir_ = fs::canonical(dir_);
    // The source photo: EXIF Make, Model, ISO and a Display P3 profile.
    auto enc = ops::io::encode_image(testing_images::noisy(24, 16, 5), ops::io::OutFormat::Jpeg, {}, nullptr);
    Bytes jpeg = enc.bytes;
    // write_exif_jpeg changes jpeg in place, while inject_jpeg returns a new buffer; profile_ is
    // kept so the profile read back can be compared byte for byte.
    ops::save_mapper::write_exif_jpeg(jpeg, metafix::camera_exif_block());
    profile_ = metafix::display_profile("Display P3");
    jpeg = ops::icc::inject_jpeg(jpeg, profile_);
    fixtures::write_all((dir_ / "photo.jpg").string(), jpeg);
    // save.js gives the image the free key title and saves it to out/ as PNG, JPEG, WebP and AVIF.
    std::ofstream(dir_ / "save.js") << "//!INPUT: IN\n"
                                       "const img = Engine.loadImage(IN);\n"
                                       "img.setMeta('title', 'Sunset');\n"
                                       "for (const ext of ['png', 'jpg', 'webp', 'avif']) img.save('out/o.' + ext);\n";
    // show.js prints the EXIF fields, the colour space name and the profile of its input as one
    // JSON line.
    std::ofstream(dir_ / "show.js") << "//!INPUT: IN\n"
                                       "const m = Engine.loadImage(IN).meta();\n"
                                       "console.log(JSON.stringify({exif: m.exif, cs: m.tavrelon.colorSpace,"
                                       " icc: m.tavrelon.iccProfile}));\n";
  }
  void TearDown() override {
    unsetenv("QUIBA_NO_METADATA");
    fs::remove_all(dir_);
  }
  quiba_test::ProcessResult run(const std::vector<std::string>& args) {
    return quiba_test::run_program(QUIBA_RUN_EXE, args, dir_);
  }
  // What a script sees when it loads the file.
  json shown(const std::string& rel) {
    // The runner's console.log output is read from stderr, and the JSON starts at its first '{'.
    auto r = run({"show.js", "--IN=" + rel});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t open = r.err.find('{');
    if (open == std::string::npos) return json();
    // The JSON runs to the end of that line; parsing is done without exceptions, so bad text
    // yields a non-object value, and so does a missing '{', which the tests' is_object checks
    // catch.
    return json::parse(r.err.substr(open, r.err.find('\n', open) - open), nullptr, false);
  }
  std::string text(const std::string& rel) {
    // Raw bytes as a string, so the XMP packet can be searched for as text.
    Bytes b = fixtures::read_all((dir_ / rel).string());
    return std::string(b.begin(), b.end());
  }
  fs::path dir_;
  Bytes profile_;
};

TEST_F(MetadataE2E, ExifXmpAndProfileSurviveEverySave) {
  const json src = shown("photo.jpg");
  ASSERT_TRUE(src.is_object());
  ASSERT_EQ(src["exif"]["Make"], "Canon");
  ASSERT_EQ(src["cs"], "Display P3");
  auto r = run({"save.js", "--IN=photo.jpg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* ext : {"png", "jpg", "webp", "avif"}) {
    SCOPED_TRACE(ext);
    const std::string rel = std::string("out/o.") + ext;
    const json back = shown(rel);
    ASSERT_TRUE(back.is_object());
    for (const char* k : {"Make", "Model", "PhotographicSensitivity", "FocalLengthIn35mmFilm"})
      EXPECT_EQ(back["exif"][k], src["exif"][k]) << k;
    // Software is checked against a fixed value, not against the source's EXIF.
    EXPECT_EQ(back["exif"]["Software"], "zud Tavrelon v2.21.0");
    EXPECT_EQ(back["cs"], "Display P3");
    EXPECT_EQ(back["icc"], quiba::base64::encode(profile_));
    // The title is stored as JSON text, so its quotes appear as &quot; inside the XMP; every
    // format but AVIF must carry the packet.
    const bool has_xmp = text(rel).find("<quiba:title>&quot;Sunset&quot;</quiba:title>") != std::string::npos;
    EXPECT_EQ(has_xmp, std::string(ext) != "avif");
  }
  const std::string exiftool = metafix::find_tool("exiftool");
  // exiftool is optional: without it the test ends here, and with it Make and Software are checked
  // once more with only their values printed.
  if (exiftool.empty()) return;
  for (const char* ext : {"png", "jpg", "webp", "avif"}) {
    const std::string out = metafix::run(exiftool + " -s -s -s -Make -Software " + (dir_ / "out/o.").string() + ext);
    EXPECT_EQ(out, "Canon\nzud Tavrelon v2.21.0\n") << ext;
  }
}

TEST_F(MetadataE2E, SwitchDropsSoftwareAndKeepsMake) {
  // The switch is set only for the save and unset before show.js runs, so reading the files back
  // is unaffected.
  setenv("QUIBA_NO_METADATA", "1", 1);
  auto r = run({"save.js", "--IN=photo.jpg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  unsetenv("QUIBA_NO_METADATA");
  for (const char* ext : {"png", "jpg", "webp", "avif"}) {
    SCOPED_TRACE(ext);
    const std::string rel = std::string("out/o.") + ext;
    const json back = shown(rel);
    EXPECT_EQ(back["exif"]["Make"], "Canon");
    // With the switch on, Software is absent while the camera's Make is still copied.
    EXPECT_FALSE(back["exif"].contains("Software"));
    if (std::string(ext) != "avif") {
      // The XMP packet is still written, naming the writer in its toolkit attribute.
      EXPECT_NE(text(rel).find("x:xmptk=\"zud Tavrelon\""), std::string::npos);
    }
  }
}

}  // namespace
