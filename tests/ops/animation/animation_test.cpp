// Animation record and writers: frames are clipped and kept in memory or
// spooled; APNG, animated WebP and TIFF are read back by independent readers
// (and by pngcheck, webpinfo, tiffinfo and ImageMagick when installed).
#include "ops/animation/animation.h"
#include "ops/codecs/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "ops/anim_readers.h"

namespace {

namespace fs = std::filesystem;
using namespace ops::animation;
using anim_readers::Bytes;

// A w x h frame whose every pixel differs from its neighbours and from the
// same pixel of other frames (tag), with varying partial alpha.
std::vector<float> anim_pattern(uint32_t w, uint32_t h, int tag) {
  std::vector<float> v(std::size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float* p = v.data() + (std::size_t(y) * w + x) * 4;
      p[0] = float((x * 5 + tag * 37) % 256) / 255.0f;
      p[1] = float((y * 3 + tag * 11) % 256) / 255.0f;
      p[2] = float((x + y + tag * 53) % 256) / 255.0f;
      p[3] = 0.25f + 0.75f * float((x + y + tag) % 4) / 3.0f;
    }
  return v;
}

struct Placed {
  uint32_t w, h;
  int32_t x, y;
  int tag;
  uint16_t delay;
};

// The canvas a frame should show, computed directly from the pattern.
Bytes expected_canvas(uint32_t cw, uint32_t ch, const Placed& f) {
  const std::vector<float> src = anim_pattern(f.w, f.h, f.tag);
  Bytes c(std::size_t(cw) * ch * 4, 0);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      const int64_t sx = int64_t(x) - f.x, sy = int64_t(y) - f.y;
      if (sx < 0 || sy < 0 || sx >= f.w || sy >= f.h) continue;
      for (int k = 0; k < 4; ++k) {
        const float v = src[(std::size_t(sy) * f.w + std::size_t(sx)) * 4 + k];
        c[(std::size_t(y) * cw + x) * 4 + k] = uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
      }
    }
  return c;
}

// 64 x 64, four frames with offsets (one partly off the canvas), 80 ms each.
const std::vector<Placed> kFour = {
    {40, 40, 0, 0, 1, 80}, {40, 40, 12, 8, 2, 80}, {40, 40, 30, 30, 3, 80}, {40, 40, -8, 36, 4, 80}};
constexpr uint16_t kLoop = 3;

void add_all(Animation& a, const std::vector<Placed>& frames) {
  for (const Placed& f : frames) {
    const auto v = anim_pattern(f.w, f.h, f.tag);
    ASSERT_EQ(a.add_frame(v, f.w, f.h, f.x, f.y, f.delay).error(), "");
  }
}

std::unique_ptr<Animation> spooled(uint32_t w, uint32_t h, uint16_t loop) {
  auto r = Animation::new_spooled(w, h, loop);
  if (!r.ok()) {
    ADD_FAILURE() << r.error();
    return nullptr;
  }
  return std::move(r).value();
}

// Both storage modes with the same frames.
class FourFrames : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      anim = spooled(64, 64, kLoop);
    } else {
      anim = std::make_unique<Animation>(64, 64, kLoop);
    }
    add_all(*anim, kFour);
  }
  std::unique_ptr<Animation> anim;
};

INSTANTIATE_TEST_SUITE_P(Storage, FourFrames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Spooled" : "InMemory"; });

TEST_P(FourFrames, CanvasesShowOnlyTheirFrame) {
  ASSERT_EQ(anim->frame_count(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    BytesResult c = materialise_frame_canvas(anim->frames()[k], 64, 64);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(*c, expected_canvas(64, 64, kFour[k])) << "frame " << k;
  }
}

TEST_P(FourFrames, ApngHoldsFourFramesWithDelaysLoopAndPixels) {
  BytesResult r = encode_apng(*anim);
  ASSERT_TRUE(r.ok()) << r.error();
  const anim_readers::Apng a = anim_readers::parse_apng(*r);
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.width, 64u);
  EXPECT_EQ(a.height, 64u);
  EXPECT_EQ(a.num_frames, 4u);
  EXPECT_EQ(a.num_plays, kLoop);
  ASSERT_EQ(a.frames.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(a.frames[k].delay_num, 80);
    EXPECT_EQ(a.frames[k].delay_den, 1000);
    EXPECT_EQ(a.frames[k].canvas, expected_canvas(64, 64, kFour[k])) << "frame " << k;
  }
  // No metadata chunks: exactly the animation's own.
  for (const std::string& t : a.chunk_order)
    EXPECT_TRUE(t == "IHDR" || t == "acTL" || t == "fcTL" || t == "IDAT" || t == "fdAT" || t == "IEND") << t;
}

TEST_P(FourFrames, WebpHoldsFourFramesWithTimestampsLoopAndPixels) {
  BytesResult r = encode_webp(*anim, false, 0, 0, 80.0f);
  ASSERT_TRUE(r.ok()) << r.error();
  const anim_readers::WebpAnim w = anim_readers::read_webp(*r);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.width, 64u);
  EXPECT_EQ(w.loop, kLoop);
  EXPECT_EQ(w.frame_count, 4u);
  EXPECT_EQ(w.timestamps, (std::vector<int>{80, 160, 240, 320}));
  ASSERT_EQ(w.canvases.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const Bytes want = expected_canvas(64, 64, kFour[k]);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < want.size(); i += 4) {
      // Lossless keeps every visible pixel exactly; colours under alpha 0 are free.
      const bool visible = want[i + 3] != 0;
      for (int c = visible ? 0 : 3; c < 4; ++c) bad += w.canvases[k][i + c] != want[i + c];
    }
    EXPECT_EQ(bad, 0u) << "frame " << k;
  }
}

TEST_P(FourFrames, TiffHoldsFourRgbaPages) {
  BytesResult r = encode_tiff(*anim);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(std::string(r->begin(), r->begin() + 4), std::string("II*\0", 4));  // classic, little-endian
  const std::string path = anim_readers::write_temp(GetParam() ? "four_s.tiff" : "four_m.tiff", *r);
  auto pages = anim_readers::read_tiff(path);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& p = (*pages)[k];
    EXPECT_EQ(p.width, 64u);
    EXPECT_EQ(p.height, 64u);
    EXPECT_EQ(p.bits, 8);
    EXPECT_EQ(p.samples, 4);
    EXPECT_EQ(p.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(p.compression, COMPRESSION_NONE);
    EXPECT_EQ(p.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(p.extra, (std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA}));
    EXPECT_EQ(p.rgba, expected_canvas(64, 64, kFour[k])) << "page " << k;
  }
}

// The same frames give the same bytes whether spooled or kept in memory.
TEST(AnimationWriters, SpooledAndInMemoryEncodeAlike) {
  Animation mem(64, 64, kLoop);
  add_all(mem, kFour);
  auto sp = spooled(64, 64, kLoop);
  add_all(*sp, kFour);
  EXPECT_EQ(encode_apng(mem).value(), encode_apng(*sp).value());
  EXPECT_EQ(encode_tiff(mem).value(), encode_tiff(*sp).value());
  EXPECT_EQ(encode_webp(mem, true, 0, -1, 75.0f).value(), encode_webp(*sp, true, 0, -1, 75.0f).value());
}

// ---- the tools people use ----

class FourFramesTools : public ::testing::Test {
 protected:
  void SetUp() override {
    anim = std::make_unique<Animation>(64, 64, kLoop);
    add_all(*anim, kFour);
  }
  std::unique_ptr<Animation> anim;
};

TEST_F(FourFramesTools, PngcheckAcceptsTheApng) {
  if (!anim_readers::have_tool("pngcheck")) GTEST_SKIP() << "pngcheck not installed";
  const std::string path = anim_readers::write_temp("four.png", encode_apng(*anim).value());
  const auto run = anim_readers::run_tool("pngcheck -v '" + path + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("No errors detected"), std::string::npos) << run.output;
  // An older pngcheck knows the animation chunks only as private ancillary ones.
  EXPECT_NE(run.output.find("(11 chunks"), std::string::npos) << run.output;
}

TEST_F(FourFramesTools, ApngdisExtractsTheFourFrames) {
  if (!anim_readers::have_tool("apngdis")) GTEST_SKIP() << "apngdis not installed";
  const fs::path dir = anim_readers::temp_dir() / "apngdis";
  fs::create_directories(dir);
  const std::string path = anim_readers::write_temp("apngdis/four.png", encode_apng(*anim).value());
  const auto run = anim_readers::run_tool("cd '" + dir.string() + "' && apngdis four.png f_");
  ASSERT_EQ(run.status, 0) << run.output;
  for (int k = 0; k < 4; ++k) {
    const std::string stem = (dir / ("f_" + std::to_string(k + 1))).string();
    EXPECT_EQ(anim_readers::read_file(stem + ".txt"), Bytes({'d', 'e', 'l', 'a', 'y', '=', '8', '0', '/', '1', '0', '0', '0', '\n'}));
    const ops::io::DecodedImage img = ops::io::read_image(stem + ".png");
    ASSERT_TRUE(img.ok()) << img.error();
    Bytes got;
    for (float v : img.value().data) got.push_back(uint8_t(std::lround(v * 255.0f)));
    EXPECT_EQ(got, expected_canvas(64, 64, kFour[std::size_t(k)])) << "frame " << k;
  }
}

TEST_F(FourFramesTools, WebpinfoListsFourFramesOf80Ms) {
  if (!anim_readers::have_tool("webpinfo")) GTEST_SKIP() << "webpinfo not installed";
  const std::string path = anim_readers::write_temp("four.webp", encode_webp(*anim, false, 0, 0, 80.0f).value());
  const auto run = anim_readers::run_tool("webpinfo '" + path + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("No error detected"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Loop count      : 3"), std::string::npos) << run.output;
  std::size_t frames = 0;
  for (std::size_t p = 0; (p = run.output.find("Duration: 80", p)) != std::string::npos; ++p) ++frames;
  EXPECT_EQ(frames, 4u) << run.output;
}

TEST_F(FourFramesTools, TiffinfoListsFourRgbaDirectories) {
  if (!anim_readers::have_tool("tiffinfo")) GTEST_SKIP() << "tiffinfo not installed";
  const std::string path = anim_readers::write_temp("four_tools.tiff", encode_tiff(*anim).value());
  const auto run = anim_readers::run_tool("tiffinfo '" + path + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  std::size_t dirs = 0;
  for (std::size_t p = 0; (p = run.output.find("TIFF Directory at offset", p)) != std::string::npos; ++p) ++dirs;
  EXPECT_EQ(dirs, 4u) << run.output;
  std::size_t rgba = 0;
  for (std::size_t p = 0; (p = run.output.find("Bits/Sample: 8", p)) != std::string::npos; ++p) ++rgba;
  EXPECT_EQ(rgba, 4u) << run.output;
  EXPECT_NE(run.output.find("Samples/Pixel: 4"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
}

TEST_F(FourFramesTools, ImageMagickReadsFourRgbaTiffPages) {
  if (!anim_readers::have_tool("identify")) GTEST_SKIP() << "ImageMagick not installed";
  const std::string tiff = anim_readers::write_temp("four_im.tiff", encode_tiff(*anim).value());
  auto run = anim_readers::run_tool("identify -format '%wx%h %[channels]\\n' '" + tiff + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "64x64 srgba\n64x64 srgba\n64x64 srgba\n64x64 srgba\n");
}

// ---- clipping ----

TEST(AnimationRecord, FrameLargerThanCanvasAtNegativeOffsetIsClipped) {
  for (bool spool : {false, true}) {
    auto a = spool ? spooled(16, 16, 0) : std::make_unique<Animation>(16, 16, 0);
    const auto src = anim_pattern(40, 30, 9);
    ASSERT_EQ(a->add_frame(src, 40, 30, -10, -10, 50).error(), "");
    const AnimationFrame& f = a->frames()[0];
    if (!spool) {
      EXPECT_EQ(f.width, 16u);
      EXPECT_EQ(f.height, 16u);
      EXPECT_EQ(f.x, 0u);
      EXPECT_EQ(f.y, 0u);
      EXPECT_EQ(f.values.size(), 16u * 16 * 4);
    }
    BytesResult c = materialise_frame_canvas(f, 16, 16);
    ASSERT_TRUE(c.ok());
    for (int k = 0; k < 4; ++k) EXPECT_EQ((*c)[k], frame_byte(src[(10 * 40 + 10) * 4 + k])) << spool;
    EXPECT_EQ(*c, expected_canvas(16, 16, {40, 30, -10, -10, 9, 50}));
  }
}

TEST(AnimationRecord, FramesOffTheCanvasAreKeptEmpty) {
  struct Case {
    int32_t x, y;
  };
  for (bool spool : {false, true}) {
    auto a = spool ? spooled(8, 8, 0) : std::make_unique<Animation>(8, 8, 0);
    const auto src = anim_pattern(4, 4, 1);
    for (Case c : {Case{8, 0}, Case{0, 8}, Case{-4, 0}, Case{0, -4}, Case{100000, -100000},
                   Case{std::numeric_limits<int32_t>::max(), 0}, Case{std::numeric_limits<int32_t>::min(), 0}}) {
      ASSERT_EQ(a->add_frame(src, 4, 4, c.x, c.y, 20).error(), "");
      const AnimationFrame& f = a->frames().back();
      EXPECT_FALSE(f.spooled());
      EXPECT_TRUE(f.values.empty());
      EXPECT_EQ(f.width, 0u);
      EXPECT_EQ(f.height, 0u);
      EXPECT_EQ(f.x, 0u);
      EXPECT_EQ(f.y, 0u);
      EXPECT_EQ(f.delay, 20);
      BytesResult canvas = materialise_frame_canvas(f, 8, 8);
      EXPECT_EQ(*canvas, Bytes(8 * 8 * 4, 0));
    }
    EXPECT_EQ(a->frame_count(), 7u);
  }
}

TEST(AnimationRecord, WrongValueCountIsRefusedAndNothingAdded) {
  Animation a(8, 8, 0);
  std::vector<float> v(4 * 4 * 4 - 1);
  EXPECT_EQ(a.add_frame(v, 4, 4, 0, 0, 10).error(), "frame buffer size mismatch: got 63 for 4×4 (expected 64)");
  EXPECT_EQ(a.frame_count(), 0u);
}

TEST(AnimationRecord, FrameValuesBecomeRoundedBytes) {
  struct Case {
    float v;
    uint8_t b;
  };
  for (Case c : {Case{0.5f, 128}, Case{1.5f, 255}, Case{-0.2f, 0}, Case{std::nanf(""), 0},
                 Case{std::numeric_limits<float>::infinity(), 255}, Case{-std::numeric_limits<float>::infinity(), 0},
                 Case{1.0f, 255}, Case{0.0f, 0}, Case{0.3f, 77}})
    EXPECT_EQ(frame_byte(c.v), c.b) << c.v;
}

TEST(AnimationRecord, LoopAndDelaySaturateAt16Bits) {
  struct Case {
    int32_t in;
    uint16_t out;
  };
  for (Case c : {Case{0, 0}, Case{-1, 0}, Case{std::numeric_limits<int32_t>::min(), 0}, Case{80, 80},
                 Case{65535, 65535}, Case{65536, 65535}, Case{70000, 65535},
                 Case{std::numeric_limits<int32_t>::max(), 65535}}) {
    EXPECT_EQ(loop_from_int(c.in), c.out) << c.in;
    EXPECT_EQ(delay_from_int(c.in), c.out) << c.in;
  }
  // A long delay and a large loop count reach the files as the largest values.
  Animation a(4, 4, loop_from_int(65536));
  ASSERT_EQ(a.add_frame(anim_pattern(4, 4, 1), 4, 4, 0, 0, delay_from_int(70000)).error(), "");
  ASSERT_EQ(a.add_frame(anim_pattern(4, 4, 2), 4, 4, 0, 0, delay_from_int(70000)).error(), "");
  const auto apng = anim_readers::parse_apng(encode_apng(a).value());
  ASSERT_EQ(apng.error, "");
  EXPECT_EQ(apng.num_plays, 65535u);
  EXPECT_EQ(apng.frames[0].delay_num, 65535);
  const auto webp = anim_readers::read_webp(encode_webp(a, false, 0, 0, 50.0f).value());
  ASSERT_TRUE(webp.ok);
  EXPECT_EQ(webp.loop, 65535u);
  EXPECT_EQ(webp.timestamps, (std::vector<int>{65535, 131070}));
}

// ---- spooling ----

TEST(AnimationSpool, TwoHundredFramesLiveOnDiskAndTheFolderGoesWithTheAnimation) {
  std::string folder;
  {
    auto a = spooled(32, 24, 0);
    folder = a->spool_folder();
    EXPECT_EQ(fs::path(folder).parent_path(), fs::temp_directory_path());
    const std::string name = fs::path(folder).filename().string();
    EXPECT_EQ(name.size(), 17u);
    EXPECT_EQ(name.rfind("quiba-anim-", 0), 0u);
    const auto src = anim_pattern(10, 10, 5);
    for (int k = 0; k < 200; ++k) ASSERT_EQ(a->add_frame(src, 10, 10, k % 30, k % 20, 40).error(), "");
    ASSERT_EQ(a->frame_count(), 200u);
    std::size_t held = 0;
    for (const auto& f : a->frames()) {
      held += f.values.capacity();
      EXPECT_TRUE(f.spooled());
      EXPECT_EQ(f.width, 32u);
      EXPECT_EQ(f.height, 24u);
      EXPECT_EQ(fs::file_size(f.spool_path), 32u * 24 * 4);
    }
    EXPECT_EQ(held, 0u);  // no pixels in memory: only paths
    EXPECT_EQ(a->frames()[3].spool_path, (fs::path(folder) / "frame_00000003.bin").string());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 200);
    BytesResult r = encode_apng(*a);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(anim_readers::parse_apng(*r).frames.size(), 200u);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(AnimationSpool, MissingOrTruncatedSpoolFileFailsTheSaveAndLeavesTheAnimationUsable) {
  auto a = spooled(8, 8, 0);
  add_all(*a, {{8, 8, 0, 0, 1, 10}, {8, 8, 0, 0, 2, 10}});
  const std::string path = a->frames()[1].spool_path;
  const Bytes saved = anim_readers::read_file(path);

  fs::resize_file(path, 100);
  const std::string wrong = "spool file \"" + path + "\" has wrong size: got 100, expected 256";
  EXPECT_EQ(encode_apng(*a).error(), wrong);
  EXPECT_EQ(encode_tiff(*a).error(), wrong);
  EXPECT_EQ(encode_webp(*a, true, 0, -1, 80.0f).error(), wrong);  // automatic choice falls back, then fails
  EXPECT_EQ(choose_keyframes(*a, 0, -1).kmax, 0);

  fs::remove(path);
  const std::string missing = "spool read \"" + path + "\": No such file or directory";
  EXPECT_EQ(encode_apng(*a).error(), missing);
  EXPECT_FALSE(encode_apng(*a).ok());

  anim_readers::write_temp("restore", saved);
  fs::copy_file(anim_readers::temp_dir() / "restore", path);
  EXPECT_TRUE(encode_apng(*a).ok());
}

TEST(AnimationSpool, FailedSpoolWriteAddsNothing) {
  auto a = spooled(8, 8, 0);
  add_all(*a, {{8, 8, 0, 0, 1, 10}});
  fs::remove_all(a->spool_folder());
  const std::string path = (fs::path(a->spool_folder()) / "frame_00000001.bin").string();
  EXPECT_EQ(a->add_frame(anim_pattern(8, 8, 2), 8, 8, 0, 0, 10).error(),
            "spool write \"" + path + "\": No such file or directory");
  EXPECT_EQ(a->frame_count(), 1u);
}

TEST(AnimationSpool, UnusableTemporaryFolderIsReported) {
  const char* old = std::getenv("TMPDIR");
  const std::string keep = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent-quiba-folder", 1);
  auto r = Animation::new_spooled(4, 4, 0);
  if (old) ::setenv("TMPDIR", keep.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_FALSE(r.ok());
}

// ---- writers: common failures ----

TEST(AnimationWriters, NoFramesAndZeroCanvasFailEveryWriter) {
  Animation none(8, 8, 0);
  EXPECT_EQ(encode_apng(none).error(), "animation has no frames");
  EXPECT_EQ(encode_webp(none, false, 0, 0, 80.0f).error(), "animation has no frames");
  EXPECT_EQ(encode_tiff(none).error(), "animation has no frames");
  Animation zero(0, 8, 0);
  ASSERT_EQ(zero.add_frame(anim_pattern(2, 2, 1), 2, 2, 0, 0, 10).error(), "");
  EXPECT_EQ(encode_apng(zero).error(), "canvas has zero dimension");
  EXPECT_EQ(encode_webp(zero, false, 0, 0, 80.0f).error(), "canvas has zero dimension");
  EXPECT_EQ(encode_tiff(zero).error(), "canvas has zero dimension");
}

// ---- APNG regions ----

struct RegionCase {
  const char* name;
  std::vector<Placed> frames;
  uint32_t x, y, w, h;  // region of the last frame
};

class ApngRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(ApngRegion, LastFrameStoresTheChangedRectangle) {
  const RegionCase& c = GetParam();
  Animation a(16, 12, 0);
  add_all(a, c.frames);
  const auto apng = anim_readers::parse_apng(encode_apng(a).value());
  ASSERT_EQ(apng.error, "");
  ASSERT_EQ(apng.frames.size(), c.frames.size());
  const auto& f = apng.frames.back();
  EXPECT_EQ(f.x, c.x);
  EXPECT_EQ(f.y, c.y);
  EXPECT_EQ(f.w, c.w);
  EXPECT_EQ(f.h, c.h);
  for (std::size_t k = 0; k < c.frames.size(); ++k)
    EXPECT_EQ(apng.frames[k].canvas, expected_canvas(16, 12, c.frames[k])) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApngRegion,
    ::testing::Values(
        RegionCase{"IdenticalFrameIsOnePixel", {{16, 12, 0, 0, 1, 30}, {16, 12, 0, 0, 1, 30}}, 0, 0, 1, 1},
        RegionCase{"MovedPatch", {{4, 3, 2, 2, 1, 30}, {4, 3, 5, 4, 1, 30}}, 2, 2, 7, 5},
        RegionCase{"OffCanvasFrameClearsWhatWasThere", {{4, 3, 9, 6, 1, 30}, {4, 3, 50, 50, 1, 30}}, 9, 6, 4, 3},
        RegionCase{"BottomRightThenEverything",
                   {{16, 12, 0, 0, 1, 30}, {1, 1, 15, 11, 2, 30}, {16, 12, 0, 0, 3, 30}},
                   0, 0, 16, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApngWriter, ZeroDelayIsStoredAsZeroThousandths) {
  Animation a(4, 4, 0);
  add_all(a, {{4, 4, 0, 0, 1, 0}, {4, 4, 0, 0, 2, 0}});
  const auto apng = anim_readers::parse_apng(encode_apng(a).value());
  ASSERT_EQ(apng.error, "");
  EXPECT_EQ(apng.frames[1].delay_num, 0);
  EXPECT_EQ(apng.frames[1].delay_den, 1000);
}

TEST(ApngWriter, LargeFrameSpansManyDataChunks) {
  // Noise compresses badly, so the data needs several chunks of each kind.
  Animation a(300, 300, 0);
  std::vector<float> v(300 * 300 * 4);
  uint32_t s = 12345;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = float(s >> 24) / 255.0f;
  }
  ASSERT_EQ(a.add_frame(v, 300, 300, 0, 0, 10).error(), "");
  for (float& x : v) x = 1.0f - x;
  ASSERT_EQ(a.add_frame(v, 300, 300, 0, 0, 10).error(), "");
  const auto apng = anim_readers::parse_apng(encode_apng(a).value());
  ASSERT_EQ(apng.error, "");
  EXPECT_GT(std::count(apng.chunk_order.begin(), apng.chunk_order.end(), "IDAT"), 1);
  EXPECT_GT(std::count(apng.chunk_order.begin(), apng.chunk_order.end(), "fdAT"), 1);
  BytesResult last = materialise_frame_canvas(a.frames()[1], 300, 300);
  EXPECT_EQ(apng.frames[1].canvas, last.value());
}

// ---- WebP timing and key frames ----

TEST(WebpWriter, ZeroDelayBeforeAnotherFrameFails) {
  Animation a(4, 4, 0);
  add_all(a, {{4, 4, 0, 0, 1, 50}, {4, 4, 0, 0, 2, 0}, {4, 4, 0, 0, 3, 50}});
  EXPECT_EQ(encode_webp(a, false, 0, 0, 80.0f).error(),
            "add_frame: timestamp 50 ms of frame 2 is not after the previous frame's 50 ms");
}

TEST(WebpWriter, ZeroDelayOnTheLastFrameIsAccepted) {
  Animation a(4, 4, 0);
  add_all(a, {{4, 4, 0, 0, 1, 50}, {4, 4, 0, 0, 2, 0}});
  BytesResult r = encode_webp(a, false, 0, 0, 80.0f);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto w = anim_readers::read_webp(*r);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.frame_count, 2u);
}

TEST(WebpWriter, QualityOutsideTheRangeIsClamped) {
  Animation a(8, 8, 0);
  add_all(a, {{8, 8, 0, 0, 1, 50}, {8, 8, 0, 0, 2, 50}});
  for (float q : {-5.0f, 250.0f, std::nanf("")})
    for (bool lossy : {false, true}) EXPECT_TRUE(encode_webp(a, lossy, 0, 0, q).ok()) << q << lossy;
}

TEST(WebpWriter, CanvasBeyondWebpLimitsFailsAtInit) {
  Animation a(20000, 1, 0);
  ASSERT_EQ(a.add_frame(anim_pattern(1, 1, 1), 1, 1, 0, 0, 10).error(), "");
  EXPECT_EQ(encode_webp(a, false, 0, 0, 80.0f).error(),
            "encoder init: canvas 20000×1 is larger than WebP allows (16383×16383)");
}

TEST(WebpKeyframes, CreepingShareCountsSmallColourSteps) {
  // Four pixels: unchanged, +1, +8 on blue, +9; alpha changes are ignored.
  const Bytes a = {10, 10, 10, 255, 10, 10, 10, 255, 10, 10, 10, 255, 10, 10, 10, 255};
  const Bytes b = {10, 10, 10, 0, 11, 10, 10, 255, 10, 10, 18, 255, 19, 10, 10, 255};
  EXPECT_FLOAT_EQ(creeping_share(a, b), 0.5f);
  EXPECT_FLOAT_EQ(creeping_share({}, {}), 0.0f);
}

std::unique_ptr<Animation> cross_fade(int frames, float step) {
  auto a = std::make_unique<Animation>(16, 16, 0);
  for (int k = 0; k < frames; ++k) {
    std::vector<float> v(16 * 16 * 4, 1.0f);
    for (std::size_t i = 0; i < v.size(); i += 4) v[i] = v[i + 1] = v[i + 2] = 0.2f + step * float(k);
    EXPECT_EQ(a->add_frame(v, 16, 16, 0, 0, 40).error(), "");
  }
  return a;
}

TEST(WebpKeyframes, AutomaticChoice) {
  // A slow cross-fade creeps (3 levels a frame): every frame is a key frame.
  auto fade = cross_fade(12, 3.0f / 255.0f);
  EXPECT_EQ(choose_keyframes(*fade, 0, -1).kmax, 1);
  // Jumps of 40 levels are no creeping.
  auto jumps = cross_fade(12, 40.0f / 255.0f);
  EXPECT_EQ(choose_keyframes(*jumps, 0, -1).kmax, 0);
  // One frame: nothing to compare.
  auto one = cross_fade(1, 0.0f);
  EXPECT_EQ(choose_keyframes(*one, 0, -1).kmax, 0);
  // Given distances are used as they are; kmin below 0 is 0.
  EXPECT_EQ(choose_keyframes(*fade, -3, 0).kmin, 0);
  EXPECT_EQ(choose_keyframes(*fade, -3, 0).kmax, 0);
  EXPECT_EQ(choose_keyframes(*fade, 2, 3).kmin, 2);
  EXPECT_EQ(choose_keyframes(*fade, 2, 3).kmax, 3);
  // The lossy cross-fade with the automatic choice encodes; libwebp may merge
  // frames it finds alike, but the playing time stays 12 x 40 ms.
  BytesResult r = encode_webp(*fade, true, 0, -1, 80.0f);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto w = anim_readers::read_webp(*r);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.timestamps.back(), 480);
}

// ---- single-page TIFF ----

TEST(SingleTiff, ReloadsWithTheSamePixels) {
  Bytes rgba(7 * 5 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + 11);
  BytesResult r = encode_single_tiff(7, 5, rgba);
  ASSERT_TRUE(r.ok()) << r.error();
  auto pages = anim_readers::read_tiff(anim_readers::write_temp("single.tiff", *r));
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].width, 7u);
  EXPECT_EQ((*pages)[0].height, 5u);
  EXPECT_EQ((*pages)[0].rgba, rgba);
}

TEST(SingleTiff, RefusesBadSizes) {
  EXPECT_EQ(encode_single_tiff(0, 5, {}).error(), "image has zero dimension");
  EXPECT_EQ(encode_single_tiff(3, 0, {}).error(), "image has zero dimension");
  Bytes short_buf(2 * 2 * 4 - 1);
  EXPECT_EQ(encode_single_tiff(2, 2, short_buf).error(), "tiff: rgba buffer length 15 ≠ width(2) * height(2) * 4 = 16");
}

}  // namespace
