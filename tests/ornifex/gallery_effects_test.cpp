// The Artistic, Brush Strokes, Distort, Stylize and Sketch effects of the
// filter gallery, run through the catalogue as scripts run them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/zud-adapter/gallery.h"
#include "tile_harness.h"

namespace {

using ornifex_algo::GalleryFilter;
using ornifex_test::catalogue;
using ornifex_test::samples_near;
using ornifex_test::Rgba;

// A smooth picture with edges: a diagonal ramp, a bright disc and a dark bar,
// so that edge, stroke and threshold effects all have something to draw.
Rgba picture(uint32_t w, uint32_t h) {
  return Rgba::filled(w, h, [w, h](uint32_t x, uint32_t y) -> std::array<float, 4> {
    const float fx = float(x) / float(w), fy = float(y) / float(h);
    const float dx = fx - 0.6f, dy = fy - 0.4f;
    const bool disc = dx * dx + dy * dy < 0.04f;
    const bool bar = x > w / 5 && x < w / 3;
    float r = 0.2f + 0.6f * fx, g = 0.3f + 0.5f * fy, b = 0.5f + 0.3f * std::sin(fx * 9.0f);
    if (disc) r = g = b = 0.95f;
    if (bar) r *= 0.2f, g *= 0.2f, b *= 0.3f;
    return {r, g, b, 1.0f};
  });
}

// The effects of this file, by key (the Texture effects have their own).
std::vector<GalleryFilter> effects_here() {
  std::vector<GalleryFilter> out;
  for (uint8_t v = 0; v < 41; ++v) out.push_back(GalleryFilter{v});
  return out;
}

TEST(GalleryEffects, EveryEffectRunsWithItsDefaultsTheSameInAnyTiling) {
  // Split by both tile sides either way; smaller in the sanitizer pass.
  const uint32_t w = quiba_test::sanitizer_pass() ? 110 : 150, h = quiba_test::sanitizer_pass() ? 100 : 118;
  const ornifex_algo::Rect bounds{0, 0, int32_t(w), int32_t(h)};
  const Rgba pic = picture(w, h);
  ornifex_raster::Surface src(ornifex_color::kRgbaFloatPacked);
  src.write_region(bounds, pic.v);
  ornifex_test::HarnessOptions opt;
  opt.sides = {64, 97};
  opt.threads = {1, 3};
  for (GalleryFilter f : effects_here()) {
    const auto params = ornifex_zud::gallery::effect_params(f.id(), nlohmann::json::object());
    ASSERT_TRUE(params) << f.id();
    std::vector<float> out;
    EXPECT_TRUE(ornifex_test::tile_invariant(src, *params, bounds, opt, &out)) << f.id();
    // Every effect changes the picture, and leaves its (opaque) alpha alone.
    bool changed = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(out[i], 1.0f) << f.id();
      } else {
        changed = changed || out[i] != pic.v[i];
      }
    }
    EXPECT_TRUE(changed) << f.id();
  }
}

// Settings under which an effect must give the picture back bit for bit.
TEST(GalleryEffects, NeutralSettingsChangeNothing) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"accentedEdges", R"({"edgeBrightness":25})"},
      {"spatter", R"({"sprayRadius":0})"},
      {"glass", R"({"distortion":0})"},
      {"glass", R"({"distortion":0,"texture":"blocks","invert":true})"},
      {"oceanRipple", R"({"rippleMagnitude":0})"},
      {"diffuseGlow", R"({"graininess":0,"glowAmount":0})"},
  };
  const Rgba src = Rgba::varied(61, 47);
  for (const auto& [key, options] : cases)
    EXPECT_TRUE(samples_near(catalogue("filter.gallery." + key, options, src), src, 0.0f)) << key << " " << options;
}

// Flat areas, where the Parts fix the result exactly.
TEST(GalleryEffects, FlatAreas) {
  const std::array<float, 4> c{0.5f, 0.25f, 0.75f, 1.0f};
  const Rgba flat = Rgba::uniform(40, 30, c);
  const float l = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  // Plastic Wrap only darkens where nothing catches the light.
  EXPECT_TRUE(samples_near(catalogue("filter.gallery.plasticWrap", "{}", flat),
                   Rgba::uniform(40, 30, {0.88f * c[0], 0.88f * c[1], 0.88f * c[2], 1.0f}), 1e-6f));
  // Glowing Edges: no edge, no glow.
  EXPECT_TRUE(samples_near(catalogue("filter.gallery.glowingEdges", "{}", flat), Rgba::uniform(40, 30, {0, 0, 0, 1}), 0.0f));
  // Bas Relief: the mix of the two colours at luma / 2 + 1/4, whatever the light.
  const std::array<float, 3> fg{0.2f, 0.1f, 0.6f}, bg{0.9f, 0.8f, 0.3f};
  const float t = l * 0.5f + 0.25f;
  const Rgba relief = Rgba::uniform(40, 30, {fg[0] + (bg[0] - fg[0]) * t, fg[1] + (bg[1] - fg[1]) * t,
                                              fg[2] + (bg[2] - fg[2]) * t, 1.0f});
  for (const char* light : {"bottom", "topLeft", "right"})
    EXPECT_TRUE(samples_near(catalogue("filter.gallery.basRelief",
                               std::string(R"({"foreground":[0.2,0.1,0.6],"background":[0.9,0.8,0.3],"light":")") +
                                   light + "\"}",
                               flat),
                     relief, 1e-6f))
        << light;
  // Sumi-e leaves white paper white.
  const Rgba white = Rgba::uniform(40, 30, {1, 1, 1, 1});
  EXPECT_TRUE(samples_near(catalogue("filter.gallery.sumiE", "{}", white), white, 0.0f));
}

// Diffuse Glow without glow still speckles: about 4.5 % of the pixels move
// halfway to the background colour, the others stay.
TEST(GalleryEffects, DiffuseGlowSpecklesWithoutGlow) {
  const Rgba src = Rgba::varied(80, 60);
  const Rgba out = catalogue("filter.gallery.diffuseGlow", R"({"graininess":10,"glowAmount":0})", src);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < src.v.size(); i += 4) {
    bool same = true, half = true;
    for (std::size_t c = 0; c < 3; ++c) {
      const float p = src.v[i + c];
      same = same && out.v[i + c] == p;
      half = half && out.v[i + c] == p + (1.0f - p) * 0.5f;
    }
    EXPECT_TRUE(same || half) << i / 4;
    moved += !same;
  }
  EXPECT_GT(moved, 80u * 60u * 25u / 1000u);
  EXPECT_LT(moved, 80u * 60u * 65u / 1000u);
}

// Stamp at balance 0 keeps only the background where there is any light.
TEST(GalleryEffects, StampAtBalanceZeroIsBackground) {
  const Rgba out = catalogue("filter.gallery.stamp", R"({"lightDarkBalance":0,"background":"#336699"})",
                             Rgba::uniform(30, 20, {0.1f, 0.05f, 0.2f, 1.0f}));
  EXPECT_TRUE(samples_near(out, Rgba::uniform(30, 20, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f}), 1e-6f));
}

TEST(GalleryEffects, CutoutWithTwoLevelsIsBlackOrWhiteOnGrey) {
  const Rgba ramp = Rgba::filled(64, 8, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    const float v = float(x) / 63.0f;
    return {v, v, v, 0.5f};
  });
  const Rgba out = catalogue("filter.gallery.cutout", R"({"numberOfLevels":2})", ramp);
  for (uint32_t y = 0; y < out.h; ++y)
    for (uint32_t x = 0; x < out.w; ++x) {
      const float v = out.at(x, y, 0);
      EXPECT_TRUE(v == 0.0f || v == 1.0f) << x << "," << y << ": " << v;
      EXPECT_EQ(out.at(x, y, 1), v);
      EXPECT_EQ(out.at(x, y, 2), v);
      EXPECT_EQ(out.at(x, y, 3), 0.5f);
    }
  EXPECT_EQ(out.at(0, 0, 0), 0.0f);
  EXPECT_EQ(out.at(63, 0, 0), 1.0f);
}

TEST(GalleryEffects, ChromeIsGreyWhateverTheColours) {
  const Rgba out = catalogue("filter.gallery.chrome", R"({"foreground":"#ff0000","background":[0,1,0]})",
                             picture(50, 40));
  for (std::size_t i = 0; i < out.v.size(); i += 4) {
    ASSERT_EQ(out.v[i], out.v[i + 1]) << i / 4;
    ASSERT_EQ(out.v[i], out.v[i + 2]) << i / 4;
  }
}

// The rings centre on the whole image: on a flat picture they are mirror
// images about the middle column, which they would not be if each tile drew
// its own.
TEST(GalleryEffects, HalftoneCirclesCentreOnTheImage) {
  const int32_t w = 150, h = 90;
  const ornifex_algo::Rect bounds{0, 0, w, h};
  ornifex_raster::Surface src(ornifex_color::kRgbaFloatPacked);
  src.write_region(bounds, Rgba::uniform(w, h, {0.4f, 0.4f, 0.4f, 1.0f}).v);
  const auto params = ornifex_zud::gallery::effect_params("filter.gallery.halftonePattern",
                                                          nlohmann::json::parse(R"({"patternType":"circle","size":4})"));
  ASSERT_TRUE(params);
  ornifex_test::HarnessOptions opt;
  opt.sides = {64, 256};
  opt.threads = {2};
  std::vector<float> out;
  ASSERT_TRUE(ornifex_test::tile_invariant(src, *params, bounds, opt, &out));
  bool two_tones = false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float v = out[(std::size_t(y) * w + x) * 4];
      ASSERT_EQ(v, out[(std::size_t(y) * w + (w - 1 - x)) * 4]) << x << "," << y;
      ASSERT_EQ(v, out[(std::size_t(h - 1 - y) * w + x) * 4]) << x << "," << y;
      two_tones = two_tones || v != out[0];
    }
  EXPECT_TRUE(two_tones);
}

// Colours given once for the whole stack reach every Sketch entry that does
// not name its own.
TEST(GalleryEffects, StackColoursReachEverySketchEntry) {
  const Rgba src = picture(48, 36);
  const std::string stack =
      R"({"foreground":[1,0,0],"background":[0,0,1],"effects":[{"filter":"stamp"},{"filter":"photocopy"}]})";
  const Rgba out = catalogue("filterGallery", stack, src);
  // Stamp leaves only the two colours; Photocopy redraws them in the same two.
  for (std::size_t i = 0; i < out.v.size(); i += 4) {
    EXPECT_EQ(out.v[i + 1], 0.0f) << i / 4;
    EXPECT_NEAR(out.v[i] + out.v[i + 2], 1.0f, 1e-6f) << i / 4;
  }
  // The same stack with the colours on each entry gives the same picture.
  const std::string each =
      R"({"effects":[{"filter":"stamp","foreground":[1,0,0],"background":[0,0,1]},)"
      R"({"filter":"photocopy","foreground":[1,0,0],"background":[0,0,1]}]})";
  EXPECT_TRUE(samples_near(catalogue("filterGallery", each, src), out, 0.0f));
}

}  // namespace
