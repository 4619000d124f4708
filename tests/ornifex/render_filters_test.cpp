// Fibers, Lens Flare, Lighting Effects and Relight.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/algo/relight.h"

namespace {

using ornifex_test::catalogue;
using ornifex_test::Rgba;

Rgba render_uniform(uint32_t w, uint32_t h, std::array<float, 4> px) { return Rgba::uniform(w, h, px); }
Rgba render_pattern(uint32_t w, uint32_t h) { return Rgba::varied(w, h); }

bool same(const Rgba& a, const Rgba& b) { return a.v == b.v; }

TEST(RenderFilters, FibersAreASeededOpaqueTexture) {
  const Rgba a = catalogue("fibers", R"({"seed":1})", render_pattern(40, 30));
  // The source does not matter, the seed does.
  EXPECT_TRUE(same(a, catalogue("fibers", R"({"seed":1})", render_uniform(40, 30, {0.2f, 0.9f, 0.1f, 0.0f}))));
  EXPECT_FALSE(same(a, catalogue("fibers", R"({"seed":2})", render_pattern(40, 30))));
  float lo = 1.0f, hi = 0.0f;
  for (std::size_t p = 0; p < a.v.size(); p += 4) {
    EXPECT_EQ(a.v[p + 3], 1.0f);
    // Between black and white: a grey.
    EXPECT_EQ(a.v[p], a.v[p + 1]);
    lo = std::min(lo, a.v[p]);
    hi = std::max(hi, a.v[p]);
  }
  EXPECT_LT(lo, hi);
  // Equal colours give a flat image of that colour.
  const Rgba flat = catalogue("fibers", R"({"seed":4,"foreground":"#336699","background":[0.2,0.4,0.6,0.1]})",
                              render_pattern(20, 20));
  for (std::size_t p = 0; p < flat.v.size(); p += 4) {
    EXPECT_FLOAT_EQ(flat.v[p], 0.2f);
    EXPECT_FLOAT_EQ(flat.v[p + 1], 0.4f);
    EXPECT_FLOAT_EQ(flat.v[p + 2], 0.6f);
    EXPECT_EQ(flat.v[p + 3], 1.0f);
  }
}

TEST(RenderFilters, LensFlareOnlyBrightensAndKeepsAlpha) {
  const Rgba src = render_pattern(48, 36);
  for (const std::string options :
       {"{}", R"({"lens":"prime35","brightness":300})", R"({"lens":"prime105","centerX":0.2,"centerY":0.8})",
        R"({"lens":"moviePrime","centerX":-0.5,"centerY":1.5})", R"({"brightness":10,"centerX":1.5})"}) {
    const Rgba out = catalogue("lensFlare", options, src);
    float gained = 0.0f;
    for (std::size_t i = 0; i < src.v.size(); ++i) {
      if (i % 4 == 3) {
        EXPECT_EQ(out.v[i], src.v[i]) << options;
      } else {
        EXPECT_GE(out.v[i], src.v[i]) << options << " sample " << i;
        EXPECT_LE(out.v[i], 1.0f);
        gained = std::max(gained, out.v[i] - src.v[i]);
      }
    }
    // Even a flare centred off the canvas lights it.
    EXPECT_GT(gained, 0.0f) << options;
  }
  // The core is brightest at the flare centre, and warm: red over blue.
  const Rgba black = catalogue("lensFlare", "{}", render_uniform(40, 40, {0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_GT(black.at(20, 20, 0), 0.5f);
  EXPECT_GT(black.at(20, 20, 0), black.at(20, 20, 2));
  EXPECT_GT(black.at(20, 20, 0), black.at(2, 2, 0));
}

TEST(RenderFilters, LightingEffectsFollowsItsLights) {
  const Rgba src = render_pattern(30, 20);
  // No light and no ambience: black with the source alpha.
  for (const std::string options : {R"({"intensity":0,"ambience":0})",
                                    R"({"intensity":0,"ambience":0,"lightType":"point","gloss":100})",
                                    R"({"intensity":0,"ambience":0,"lightType":"infinite","texture":"luminance"})"}) {
    const Rgba out = catalogue("lightingEffects", options, src);
    for (std::size_t i = 0; i < src.v.size(); ++i) EXPECT_EQ(out.v[i], i % 4 == 3 ? src.v[i] : 0.0f) << options;
  }
  // An infinite light from straight above (elevation in degrees) at
  // intensity 50 lights a flat surface by exactly 1; exposure 50 doubles it.
  const Rgba c = render_uniform(10, 10, {0.25f, 0.5f, 0.125f, 0.75f});
  const std::string above = R"("lightType":"infinite","elevation":90,"intensity":50,"ambience":0,"gloss":-100)";
  for (const auto& [options, gain] :
       std::vector<std::pair<std::string, float>>{{"{" + above + "}", 1.0f},
                                                  {"{" + above + R"(,"exposure":50})", 2.0f},
                                                  {"{" + above + R"(,"ambience":100})", 1.5f}}) {
    const Rgba out = catalogue("lightingEffects", options, c);
    for (std::size_t i = 0; i < c.v.size(); ++i)
      EXPECT_NEAR(out.v[i], i % 4 == 3 ? c.v[i] : c.v[i] * gain, 1e-6f) << options;
  }
  // A flat height map gives the flat normal.
  EXPECT_TRUE(same(catalogue("lightingEffects", R"({"texture":"luminance","height":100})", c),
                   catalogue("lightingEffects", "{}", c)));
  // A list of lights replaces the flat options; a spot aimed away leaves
  // only the ambience.
  const Rgba listed = catalogue(
      "lightingEffects",
      R"({"ambience":20,"lights":[{"kind":"spot","x":0,"y":0,"z":0.1,"targetX":-5,"targetY":-5,"cone":10}]})", c);
  for (std::size_t i = 0; i < c.v.size(); ++i)
    EXPECT_NEAR(listed.v[i], i % 4 == 3 ? c.v[i] : c.v[i] * 0.1f, 1e-6f);
}

TEST(RenderFilters, RelightIntensityZeroAndTransparentPixelsAreUntouched) {
  const Rgba src = render_pattern(40, 30);
  EXPECT_TRUE(same(catalogue("relight", R"({"intensity":0,"warmth":80})", src), src));
  const Rgba out = catalogue("relight", R"({"warmth":-40,"angle":120})", src);
  int changed = 0;
  for (std::size_t p = 0; p < src.v.size(); p += 4) {
    EXPECT_EQ(out.v[p + 3], src.v[p + 3]);
    if (src.v[p + 3] == 0.0f) {
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(out.v[p + c], src.v[p + c]);
    } else {
      changed += out.v[p] != src.v[p];
    }
  }
  EXPECT_GT(changed, 0);
}

TEST(RenderFilters, RelightOnAUniformImage) {
  // The normal is (0, 0, 1) everywhere: each pixel becomes its colour times
  // the tint gain times (ambient + intensity * sin(elevation)), divided by
  // its Rec. 709 luma (at least 0.04).
  struct Case {
    std::array<float, 4> colour;
    float warmth, elevation, intensity, ambient;
    std::array<float, 3> gain;
  };
  for (const Case& k : std::vector<Case>{
           {{0.4f, 0.5f, 0.6f, 1.0f}, 0.0f, 40.0f, 40.0f, 55.0f, {1.0f, 1.0f, 1.0f}},
           {{0.4f, 0.5f, 0.6f, 0.5f}, 100.0f, 90.0f, 100.0f, 0.0f, {1.15f, 0.95f, 0.75f}},
           {{0.8f, 0.2f, 0.3f, 1.0f}, -100.0f, 10.0f, 70.0f, 30.0f, {0.8f, 0.9f, 1.15f}},
           {{0.01f, 0.02f, 0.01f, 1.0f}, 0.0f, 60.0f, 50.0f, 50.0f, {1.0f, 1.0f, 1.0f}},
       }) {
    const std::string options = "{\"warmth\":" + std::to_string(k.warmth) + ",\"elevation\":" +
                                std::to_string(k.elevation) + ",\"intensity\":" + std::to_string(k.intensity) +
                                ",\"ambient\":" + std::to_string(k.ambient) + "}";
    const Rgba out = catalogue("relight", options, render_uniform(24, 18, k.colour));
    const float Y = 0.2126f * k.colour[0] + 0.7152f * k.colour[1] + 0.0722f * k.colour[2];
    const float shade = k.ambient / 100.0f + k.intensity / 100.0f * std::sin(k.elevation * 0.017453292f);
    for (uint32_t c = 0; c < 3; ++c) {
      const float want = k.colour[c] * k.gain[c] * shade / std::max(Y, 0.04f);
      EXPECT_NEAR(out.at(5, 7, c), want, want * 2e-5f) << options << " channel " << c;
    }
    EXPECT_EQ(out.at(5, 7, 3), k.colour[3]);
  }
}

TEST(RenderFilters, RelightInBandsAndUnpaddedEqualsOneRun) {
  using namespace ornifex_algo;
  const Rgba src = render_pattern(50, 70);
  const Rect bounds{0, 0, 50, 70};
  const TileContext ctx{bounds, 3, 1};
  const relight::RelightParams p{30.0f, 35.0f, 80.0f, 40.0f, 20.0f, 60.0f};
  const auto reach = relight::reach_for(bounds, p.softness);
  // The source as the tile engine hands it: the area grown by the margin,
  // edge pixels repeated.
  const Rect grown = bounds.grown(reach.margin);
  Image img{{}, grown, 4};
  for (int32_t y = grown.y0; y < grown.y1; ++y)
    for (int32_t x = grown.x0; x < grown.x1; ++x)
      for (uint32_t c = 0; c < 4; ++c)
        img.data.push_back(src.at(uint32_t(std::clamp(x, 0, 49)), uint32_t(std::clamp(y, 0, 69)), c));
  const std::vector<float> whole = relight::relight(img, bounds, ctx, p);
  // The image alone, as the engine lends it instead of a window, repeats its
  // edges itself.
  const Image unpadded{src.v, bounds, 4};
  ASSERT_EQ(relight::relight(unpadded, bounds, ctx, p), whole);
  // A budget that fits a few rows a band, as 8,000,000 pixels do for a wide
  // image; each band still reads its full margin.
  const int64_t cols = 50 + 2 * reach.margin;
  for (int64_t rows : {1, 7, 30}) {
    const std::vector<float> banded = relight::relight(img, bounds, ctx, p, cols * (rows + 2 * reach.margin));
    ASSERT_EQ(banded.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(banded[i], whole[i]) << rows << " rows, sample " << i;
  }
}

}  // namespace
