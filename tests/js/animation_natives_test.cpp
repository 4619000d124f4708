// The animation natives, the AnimationHandle class and Engine.animation: in
// process through the natives' functions and a real engine, and end to end
// under quiba-run.
#include "js/animation_natives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "js/buffers.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/logs.h"
#include "js/runtime.h"
#include "ops/animation/animation.h"
#include "common/run_exe.h"

namespace {

namespace fs = std::filesystem;
namespace h = js::handles;
namespace n = js::natives;
using Bytes = std::vector<uint8_t>;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, so a
// comparison against encoder output then fails instead of the test crashing.
Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes an opaque image whose three colour channels all equal v, moves it into the handle table
// and returns its id as a double, the form in which the natives take every handle.
double anim_new_image(uint32_t w, uint32_t hgt, float v) {
  auto img = js::JsImage::filled(w, hgt, v, v, v, 1.0f);
  return double(h::insert(h::image_entry(std::move(*img))));
}

// Each test starts with an empty handle table and log store and a fresh folder of its own, and
// TearDown also empties the binary output buffers, so handles, outputs or files left by one test
// cannot satisfy another test's checks.
class AnimationNatives : public ::testing::Test {
 protected:
  void SetUp() override {
    h::clear_all();
    quiba::js::logs::clear_all();
    dir_ = quiba_test::fresh_test_dir("quiba_anim_natives");
  }
  void TearDown() override {
    h::clear_all();
    js::buffers::clear_all();
    fs::remove_all(dir_);
  }
  // Only joins the name under the test folder; the natives create any missing folders on the way,
  // as the "sub/a.png" save relies on.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// A side below 1 is refused with -1 and adds nothing to the table; the size of zero after three
// refusals shows no half-built handle is left behind, and the one accepted call is then the only
// entry.
TEST_F(AnimationNatives, CreateRefusesSidesBelowOne) {
  EXPECT_EQ(n::animation_create(0, 1, 0, false), -1);
  EXPECT_EQ(n::animation_create(1, 0, 0, true), -1);
  EXPECT_EQ(n::animation_create(-5, 10, 0, false), -1);
  EXPECT_EQ(h::size(), 0u);
  const double id = n::animation_create(30, 20, 0, false);
  ASSERT_GT(id, 0);
  const auto left = h::list_remaining();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].kind, h::HandleKind::Animation);
  EXPECT_EQ(left[0].width, 30u);
  EXPECT_EQ(left[0].height, 20u);
}

// The loop count and the frame delays are kept in 16 bits and clamped into 0..65535 instead of
// cut: 65536 becomes 65535, where a wrap would give 0, and a delay of 70000 becomes 65535, where a
// wrap would give 70000 - 65536 = 4464.
TEST_F(AnimationNatives, LoopAndDelaySaturateInsteadOfWrapping) {
  struct Case {
    int32_t loop;
    uint16_t stored;
  };
  for (Case c : {Case{0, 0}, Case{-3, 0}, Case{7, 7}, Case{65535, 65535}, Case{65536, 65535}, Case{70000, 65535}}) {
    const double id = n::animation_create(4, 4, c.loop, false);
    EXPECT_EQ(h::animation_ptr(uint64_t(id))->loop(), c.stored) << c.loop;
  }
  const double id = n::animation_create(4, 4, 0, false);
  const double img = anim_new_image(4, 4, 0.5f);
  for (int32_t delay : {70000, -3, 80}) ASSERT_EQ(n::animation_add_frame(id, img, delay, 0, 0), "");
  const auto& frames = h::animation_ptr(uint64_t(id))->frames();
  EXPECT_EQ(frames[0].delay, 65535);  // not 4,464
  EXPECT_EQ(frames[1].delay, 0);
  EXPECT_EQ(frames[2].delay, 80);
}

// Error texts print the id as the script passed it: 1e9 as "1000000000", a fraction kept as
// "1000000000.5", NaN as "NaN". A handle of the wrong kind, such as an image id where an animation
// is wanted, is refused like an unknown one.
TEST_F(AnimationNatives, UnknownHandlesAreNamedAsPassed) {
  const double anim = n::animation_create(4, 4, 0, false);
  const double img = anim_new_image(4, 4, 0.5f);
  // The animation is looked up first.
  EXPECT_EQ(n::animation_add_frame(1e9, 1e9 + 1, 10, 0, 0), "invalid animation handle 1000000000");
  EXPECT_EQ(n::animation_add_frame(img, img, 10, 0, 0), "invalid animation handle " + std::to_string(int(img)));
  EXPECT_EQ(n::animation_add_frame(anim, 1e9 + 0.5, 10, 0, 0), "invalid image handle 1000000000.5");
  EXPECT_EQ(n::animation_add_frame(anim, anim, 10, 0, 0), "invalid image handle " + std::to_string(int(anim)));
  EXPECT_EQ(n::animation_frame_count(-1), -1);
  EXPECT_EQ(n::animation_frame_count(img), -1);
  EXPECT_EQ(n::animation_save_apng(-1, path("a.png")), "invalid animation handle -1");
  EXPECT_EQ(n::animation_save_webp(std::nan(""), path("a.webp"), false, 80, 0, 0), "invalid animation handle NaN");
  EXPECT_EQ(n::animation_save_tiff(img, path("a.tiff")), "invalid animation handle " + std::to_string(int(img)));
  EXPECT_EQ(n::image_save_tiff(anim, path("i.tiff")), "invalid image handle " + std::to_string(int(anim)));
  // None of the refused calls may have written a file.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Four frames at x offsets -8, 2, 12 and 22; each saved file must equal, byte for byte, what the
// encoder gives for the same animation. The WebP file is only checked for its RIFF form name at
// bytes 8 to 11.
TEST_F(AnimationNatives, RecordsAndSavesToFiles) {
  const double id = n::animation_create(64, 64, 2, false);
  const double img = anim_new_image(40, 40, 0.25f);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(n::animation_add_frame(id, img, 80, k * 10 - 8, k * 8), "");
  EXPECT_EQ(n::animation_frame_count(id), 4);
  ASSERT_EQ(n::animation_save_apng(id, path("sub/a.png")), "");  // missing folders are made
  ASSERT_EQ(n::animation_save_webp(id, path("a.webp"), true, 90, 0, -1), "");
  ASSERT_EQ(n::animation_save_tiff(id, path("a.tiff")), "");
  const auto* a = h::animation_ptr(uint64_t(id));
  EXPECT_EQ(slurp(path("sub/a.png")), ops::animation::encode_apng(*a).value());
  EXPECT_EQ(slurp(path("a.tiff")), ops::animation::encode_tiff(*a).value());
  const Bytes webp = slurp(path("a.webp"));
  ASSERT_GT(webp.size(), 12u);
  EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
}

// With no frames, all three savers return the encoder's text. Frame times add up the earlier
// delays: frame 0 has delay 0, so frame 1 also starts at 0 ms, which the WebP encoder refuses. The
// folder stays empty, so a failed encode writes no partial file.
TEST_F(AnimationNatives, EncoderFailuresWriteNothing) {
  const double id = n::animation_create(8, 8, 0, false);
  EXPECT_EQ(n::animation_save_apng(id, path("a.png")), "animation has no frames");
  EXPECT_EQ(n::animation_save_webp(id, path("a.webp"), false, 80, 0, 0), "animation has no frames");
  EXPECT_EQ(n::animation_save_tiff(id, path("a.tiff")), "animation has no frames");
  const double img = anim_new_image(8, 8, 0.5f);
  ASSERT_EQ(n::animation_add_frame(id, img, 0, 0, 0), "");
  ASSERT_EQ(n::animation_add_frame(id, img, 10, 0, 0), "");
  EXPECT_EQ(n::animation_save_webp(id, path("b.webp"), false, 80, 0, 0),
            "add_frame: timestamp 0 ms of frame 1 is not after the previous frame's 0 ms");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(AnimationNatives, WriteFailureIsReported) {
  const double id = n::animation_create(8, 8, 0, false);
  ASSERT_EQ(n::animation_add_frame(id, anim_new_image(8, 8, 0.5f), 10, 0, 0), "");
  // The regular file "file" blocks the creation of a folder of that name, so the write of
  // "file/a.tiff" has to fail.
  std::ofstream(path("file")) << "x";  // a file where a folder should be
  const std::string err = n::animation_save_tiff(id, path("file/a.tiff"));
  EXPECT_NE(err, "");
  EXPECT_FALSE(fs::exists(path("file/a.tiff")));
}

// Float channels become bytes through scaling by 255, truncation and clamping: 0.5 gives 127 (from
// 127.5), 1.5 gives 255, -0.25 gives 0 and 0.999 gives 254 (from 254.745). Each of the 3x2 pixels
// is 127, 255, 0, 254.
TEST_F(AnimationNatives, ImageTiffTruncatesValues) {
  auto img = js::JsImage::filled(3, 2, 0.5f, 1.5f, -0.25f, 0.999f);
  const double id = double(h::insert(h::image_entry(std::move(*img))));
  ASSERT_EQ(n::image_save_tiff(id, path("i.tiff")), "");
  const Bytes want = [] {
    Bytes b;
    for (int i = 0; i < 6; ++i) b.insert(b.end(), {127, 255, 0, 254});
    return b;
  }();
  EXPECT_EQ(slurp(path("i.tiff")), ops::animation::encode_single_tiff(3, 2, want).value());
}

// A name registered as an output slot takes the encoded bytes and their MIME type into the output
// buffers, and a second save to the same slot replaces the first. The match is case-sensitive:
// "out" was not registered, so it becomes a file in the working folder and no "OUT" file appears.
TEST_F(AnimationNatives, DeclaredOutputKeepsTheBytesAndWritesNoFile) {
  js::buffers::register_output_slot("OUT");
  js::buffers::register_output_slot("PAGE");
  const double id = n::animation_create(8, 8, 0, false);
  const double img = anim_new_image(8, 8, 0.5f);
  ASSERT_EQ(n::animation_add_frame(id, img, 10, 0, 0), "");
  // The working folder is moved into the test folder so that the relative name "out" lands there;
  // it is moved back to the system temp folder at the end, before TearDown deletes the test
  // folder.
  fs::current_path(dir_);
  ASSERT_EQ(n::animation_save_apng(id, "OUT"), "");
  EXPECT_EQ(js::buffers::get_binary_output("OUT")->mime, "image/apng");
  EXPECT_EQ(js::buffers::get_binary_output("OUT")->bytes,
            ops::animation::encode_apng(*h::animation_ptr(uint64_t(id))).value());
  ASSERT_EQ(n::animation_save_webp(id, "OUT", false, 80, 0, 0), "");  // replaces
  EXPECT_EQ(js::buffers::get_binary_output("OUT")->mime, "image/webp");
  ASSERT_EQ(n::image_save_tiff(img, "PAGE"), "");
  EXPECT_EQ(js::buffers::get_binary_output("PAGE")->mime, "image/tiff");
  EXPECT_EQ(n::animation_save_tiff(id, "out"), "");  // not declared: a file
  EXPECT_FALSE(js::buffers::get_binary_output("out"));
  EXPECT_TRUE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "OUT"));
  fs::current_path(fs::temp_directory_path());
}

// With spooling on, each frame is written into the animation's folder as a numbered .bin file, and
// freeing the handle deletes that whole folder.
TEST_F(AnimationNatives, FreeingASpooledAnimationRemovesItsFolder) {
  const double id = n::animation_create(16, 16, 0, true);
  ASSERT_GT(id, 0);
  const std::string folder = h::animation_ptr(uint64_t(id))->spool_folder();
  ASSERT_EQ(n::animation_add_frame(id, anim_new_image(16, 16, 0.5f), 10, 0, 0), "");
  EXPECT_TRUE(fs::exists(fs::path(folder) / "frame_00000000.bin"));
  h::free(uint64_t(id));
  EXPECT_FALSE(fs::exists(folder));
}

// ---- the script library ----

class AnimationScripts : public AnimationNatives {
 protected:
  // The script's result; an exception's text when it throws.
  static std::string run(const std::string& script) { return quiba::js::runtime::eval_script(script).text; }
  // Tells only whether the script finished without throwing.
  static bool runs(const std::string& script) { return quiba::js::runtime::eval_script(script).ok; }
};

// Both a failed creation and a missing loop option throw from Engine.animation; the loop has to be
// a number, so the string '0' fails in the same way as an empty or null options object, and no
// refused call leaves a handle.
TEST_F(AnimationScripts, EngineAnimationChecksItsArguments) {
  EXPECT_NE(run("Engine.animation(0, 1, {loop: 0})")
                .find("Engine.animation: invalid dimensions or spool dir creation failed"),
            std::string::npos);
  for (const char* bad : {"Engine.animation(8, 8)", "Engine.animation(8, 8, {})", "Engine.animation(8, 8, null)",
                          "Engine.animation(8, 8, {loop: '0'})"})
    EXPECT_NE(run(bad).find("Engine.animation: opts.loop is required (e.g. { loop: 0 } for infinite)"),
              std::string::npos)
        << bad;
  EXPECT_EQ(h::size(), 0u);
}

// addFrame and the save methods return the animation itself, so calls chain. The third frame has
// no delay and gets the default of 100; its offsetX of -8 is stored as 0 while its offsetY of 36
// is kept. The table keeps the animation and the image, and the animation is expected first.
TEST_F(AnimationScripts, RecordsChainsAndSaves) {
  const std::string dir = dir_.string();
  EXPECT_EQ(run("const a = Engine.animation(64, 64, {loop: 0});"
                "const img = Engine.createImage(40, 40, 'tomato');"
                "a.addFrame(img, {delay: 80}).addFrame(img, {delay: 80, offsetX: 12, offsetY: 8})"
                " .addFrame(img, {offsetX: -8, offsetY: 36});"
                "a.saveAPNG('" + dir + "/a.png').saveWebP('" + dir + "/a.webp', {lossy: true, keyframes: 'all'})"
                " .saveTIFF('" + dir + "/a.tiff');"
                "img.saveTIFF('" + dir + "/i.tiff');"
                "[a.frameCount, a.width, a.height, typeof a.id].join(' ')"),
            "3 64 64 number");
  for (const char* f : {"a.png", "a.webp", "a.tiff", "i.tiff"}) EXPECT_GT(fs::file_size(dir_ / f), 0u) << f;
  const auto left = h::list_remaining();
  ASSERT_EQ(left.size(), 2u);
  const auto* a = h::animation_ptr(left[0].id);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->frames()[2].delay, 100);  // the default delay
  EXPECT_EQ(a->frames()[2].x, 0u);
  EXPECT_EQ(a->frames()[2].y, 36u);
}

// Native error texts come back as thrown exceptions, whose text eval_script returns; after free,
// frameCount reads the -1 that the natives give for an unknown handle.
TEST_F(AnimationScripts, FailuresAreThrown) {
  EXPECT_NE(run("const a = Engine.animation(8, 8, {loop: 0}); a.saveAPNG('x.png')").find("animation has no frames"),
            std::string::npos);
  EXPECT_NE(run("const a = Engine.animation(8, 8, {loop: 0}); a.addFrame({id: 12345})")
                .find("invalid image handle 12345"),
            std::string::npos);
  EXPECT_NE(run("const a = Engine.animation(8, 8, {loop: 0}); a.free(); a.frameCount").find("-1"), std::string::npos);
}

TEST_F(AnimationScripts, SpooledAnimationFreesItsFolder) {
  // A private temporary folder, so spool folders of tests running beside this
  // one cannot be mistaken for ours.
  const fs::path tmp = fs::temp_directory_path() / ("quiba-spool-test-" + std::to_string(::getpid()));
  // TMPDIR is pointed at this folder while the script runs, so the animation's spool folder, whose
  // name starts with quiba-anim-, is made here.
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // Lists the spool folders in the private folder, one path per line; an empty string means none.
  const auto spool_folders = [&] {
    std::string s;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().rfind("quiba-anim-", 0) == 0) s += e.path().string() + "\n";
    return s;
  };
  // globalThis.during keeps the animation reachable after the script ends, so its folder still
  // exists when it is listed.
  ASSERT_TRUE(runs("const a = Engine.animation(8, 8, {loop: 1, spool: true});"
                   "const img = Engine.createImage(8, 8, 'navy');"
                   "for (let i = 0; i < 5; i++) a.addFrame(img, {delay: 20});"
                   "globalThis.during = a; img.free();"));
  const std::string during = spool_folders();
  // Clearing the table frees the animation, which has to delete its spool folder.
  h::clear_all();
  const std::string after = spool_folders();
  // TMPDIR and the private folder are restored and removed before the checks below.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
  EXPECT_NE(during, "");  // the spool folder really was made here
  EXPECT_EQ(h::size(), 0u);
  EXPECT_EQ(after, "");
}

// resolveKeyframes is internal to the library; node runs the module itself.
TEST(ResolveKeyframes, Table) {
  // Looks for node through the shell and strips the trailing newline, skipping the test when it is
  // not installed.
  std::string node;
  if (FILE* p = ::popen("command -v node", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) node += buf;
    ::pclose(p);
  }
  while (!node.empty() && (node.back() == '\n' || node.back() == '\r')) node.pop_back();
  if (node.empty()) GTEST_SKIP() << "node not installed";
  // The module is imported from the source tree as an ES module, so resolveKeyframes runs in node
  // exactly as written. The expected JSON holds one pair for each call, in call order: 'none'
  // gives [0,0], 2.5 with true gives [2,3] and 10 with false gives [6,10].
  const std::string module = std::string(QUIBA_SOURCE_DIR) + "/src/prelude/parts/animation-handle.js";
  const std::string script =
      "import('" + module + "').then(m => console.log(JSON.stringify(["
      "m.resolveKeyframes('none', true), m.resolveKeyframes('all', false), m.resolveKeyframes(2.5, true),"
      "m.resolveKeyframes(1, false), m.resolveKeyframes(-7, true), m.resolveKeyframes(10, false),"
      "m.resolveKeyframes(undefined, true), m.resolveKeyframes('auto', false), m.resolveKeyframes('x', true)])))";
  // Runs node with the temp folder as its working folder; its stderr is printed when the output
  // does not match.
  const auto r = quiba_test::run_program(node, {"--input-type=module", "-e", script}, fs::temp_directory_path());
  EXPECT_EQ(r.out, "[[0,0],[0,1],[2,3],[0,1],[0,1],[6,10],[0,-1],[0,0],[0,-1]]\n") << r.err;
}

}  // namespace
