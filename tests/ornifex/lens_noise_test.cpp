// Lens Blur (iris, highlights, depth, seeded grain) and Reduce Noise (flat
// images, alpha, the planes of each colour model).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/algo/blur2.h"
#include "ornifex/algo/denoise.h"
#include "ornifex/zud-adapter/lib.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using blur2::Spans;
using ornifex_test::Rgba;
using ornifex_test::image_of;
using nlohmann::json;

namespace {

// Parses options through the adapter's parameter parser; a failure is recorded against this test
// and default parameters are returned so the caller can continue.
FilterParams read_params(const std::string& name, const std::string& options) {
  auto p = ornifex_zud::params(name, json::parse(options));
  EXPECT_TRUE(p.ok()) << name;
  return p.ok() ? p.value() : FilterParams{};
}

// Two iris shapes match when they produce the same spans and the same area.
bool same_spans(const Spans& a, const Spans& b) { return a.spans == b.spans && a.area == b.area; }

}  // namespace

TEST(LensBlur, RadiusZeroReturnsTheTile) {
  const Rgba img = Rgba::filled(19, 13, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float(x) / 19.0f, float(y) / 13.0f, 0.5f, 0.25f + float((x + y) % 4) * 0.25f};
  });
  const Rgba out = ornifex_test::catalogue("Lens Blur", R"({"radius":0,"shape":"octagon"})", img);
  // Radius 0 must give the input back to float precision, including varied alpha.
  for (std::size_t i = 0; i < img.v.size(); ++i) ASSERT_NEAR(out.v[i], img.v[i], 1e-6f) << i;
}

TEST(LensBlur, BladeCountsCurvatureAndRotation) {
  const float r = 9.0f;
  // Reference triangle iris at radius 9, used below for orientation and area checks.
  const Spans tri = Spans::make(blur2::iris_inside(3, 0.0f, 0.0f), r);
  // The filter takes 0..2 blades as a triangle and 9 or more as an octagon.
  const Image tile = image_of(Rgba::filled(30, 30, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float((x * 7 + y * 3) % 11) / 10.0f, 0.3f, float(y % 5) / 4.0f, 1.0f};
  }));
  const Rect out{10, 10, 20, 20};
  auto run = [&](uint32_t blades, float curvature, float rotation) {
    blur2::LensParams p;
    p.radius = r;
    p.blades = blades;
    p.curvature = curvature;
    p.rotation = rotation;
    return blur2::lens_blur(tile, out, 3, true, p);
  };
  // Blade counts below 3 act as a triangle.
  EXPECT_EQ(run(0, 0, 0), run(3, 0, 0));
  EXPECT_EQ(run(2, 0, 0), run(3, 0, 0));
  // Counts above 8 act as an octagon.
  EXPECT_EQ(run(9, 0, 0), run(8, 0, 0));
  // Nearby counts inside the valid range must give different results.
  EXPECT_NE(run(5, 0, 0), run(6, 0, 0));
  // Full curvature is the circle whatever the blade count.
  EXPECT_TRUE(same_spans(Spans::make(blur2::iris_inside(3, 0.0f, 1.0f), r),
                         Spans::make(blur2::iris_inside(8, 30.0f, 1.0f), r)));
  // area is the pixel count of the spans; radius 5 at full curvature covers 81.
  EXPECT_EQ(Spans::make(blur2::iris_inside(5, 0.0f, 1.0f), 5.0f).area, 81.0);
  // The triangle points up; turned by 180 degrees it points down.
  EXPECT_EQ(tri.spans.front().dy, -9);
  EXPECT_EQ(tri.spans.front().x1 - tri.spans.front().x0, 0);
  const Spans down = Spans::make(blur2::iris_inside(3, 180.0f, 0.0f), r);
  EXPECT_EQ(down.spans.back().dy, 9);
  EXPECT_EQ(down.spans.back().x1 - down.spans.back().x0, 0);
  EXPECT_EQ(down.area, tri.area);
  const Spans full = Spans::make(blur2::iris_inside(3, 360.0f, 0.0f), r);
  // A full turn should give nearly the same shape; rounding may shift the area by up to 2.
  EXPECT_NEAR(full.area, tri.area, 2.0);
}

TEST(LensBlur, DepthFromTransparencyKeepsTheFocalPlaneSharp) {
  // Opaque on the left half, transparent on the right; focal 255: opaque
  // pixels are sharp, the others take the full radius.
  const Rgba img = Rgba::filled(40, 20, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float((x * 5 + y * 3) % 7) / 6.0f, float(x % 3) / 2.0f, 0.5f, x < 20 ? 1.0f : 0.0f};
  });
  const Rgba out = ornifex_test::catalogue(
      "Lens Blur", R"({"radius":6,"depthMap":"transparency","focalDistance":255})", img);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x)
      for (uint32_t c = 0; c < 4; ++c) ASSERT_NEAR(out.at(x, y, c), img.at(x, y, c), 1e-6f) << x << "," << y;
  // A transparent pixel next to the opaque half takes some of its alpha.
  EXPECT_GT(out.at(21, 10, 3), 0.0f);
  // Without an alpha channel the full radius applies everywhere: same as none.
  const Rect b{0, 0, 16, 16};
  Image opaque = image_of(Rgba::filled(16, 16, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float((x * y) % 5) / 4.0f, 0.2f, 0.7f, 1.0f};
  }));
  blur2::LensParams none;
  none.radius = 4;
  blur2::LensParams transp = none;
  transp.depth_mode = 1;
  transp.focal = 255;
  // Here the fourth argument is false and transparency depth gives the same result as no depth
  // map.
  EXPECT_EQ(blur2::lens_blur(opaque, b, 3, false, none), blur2::lens_blur(opaque, b, 3, false, transp));
  // A depth image halfway between two levels mixes their means linearly.
  Image depth;
  depth.rect = b;
  depth.channels = 1;
  depth.data.assign(256, 0.5f / 8.0f);  // e = 0.5: halfway between levels 0 and 1
  blur2::LensParams half = none;
  half.depth_mode = 2;
  half.depth = &depth;
  blur2::LensParams one = none;
  // The comparison run blurs the whole image at the radius of level 1, 4 x 0.125 = 0.5.
  one.radius = 4.0f * 0.125f;  // level 1 of radius 4 as the full iris
  const auto mixed = blur2::lens_blur(opaque, b, 3, true, half);
  const auto blurred = blur2::lens_blur(opaque, b, 3, true, one);
  for (std::size_t i = 0; i < mixed.size(); ++i)
    ASSERT_NEAR(mixed[i], 0.5f * (opaque.data[i] + blurred[i]), 1e-5f) << i;
}

TEST(LensBlur, HighlightsBloomAboveTheThreshold) {
  const Rgba img = Rgba::uniform(12, 12, {0.3f, 0.3f, 0.3f, 1.0f});
  const Rgba same = ornifex_test::catalogue("Lens Blur", R"({"radius":3,"brightness":100})", img);
  // Grey 0.3 stays below the default threshold, so the brightness boost does not apply.
  EXPECT_NEAR(same.at(6, 6, 0), 0.3f, 1e-6f);  // luma below 1: untouched
  const Rgba bright = ornifex_test::catalogue("Lens Blur", R"({"radius":3,"brightness":100,"threshold":0})", img);
  // With threshold 0, brightness 100 scales the colour 0.3 up to 1.5.
  EXPECT_NEAR(bright.at(6, 6, 0), 1.5f, 1e-5f);  // x 5
  // Alpha is not boosted.
  EXPECT_EQ(bright.at(6, 6, 3), 1.0f);
}

TEST(LensBlur, GrainDependsOnSeedAndPositionOnly) {
  const Rgba flat = Rgba::uniform(32, 24, {0.5f, 0.5f, 0.5f, 1.0f});
  const Rgba a = ornifex_test::catalogue("Lens Blur", R"({"radius":0,"noise":100,"seed":7})", flat);
  const Rgba b = ornifex_test::catalogue("Lens Blur", R"({"radius":0,"noise":100,"seed":8})", flat);
  // Grain depends on the seed.
  EXPECT_NE(a.v, b.v);
  float lo = 1, hi = 0;
  for (std::size_t i = 0; i < a.v.size(); ++i) {
    if (i % 4 == 3) {
      // Grain never touches alpha.
      EXPECT_EQ(a.v[i], 1.0f);
      continue;
    }
    lo = std::min(lo, a.v[i]), hi = std::max(hi, a.v[i]);
  }
  // Noise 100 around 0.5 stays within 0.25..0.75 yet comes close to both ends.
  EXPECT_GE(lo, 0.25f);
  EXPECT_LE(hi, 0.75f);
  EXPECT_LT(lo, 0.3f);
  EXPECT_GT(hi, 0.7f);
  const Rgba mono = ornifex_test::catalogue(
      "Lens Blur", R"({"radius":0,"noise":60,"seed":3,"monochromatic":true,"distribution":"gaussian"})", flat);
  for (uint32_t x = 0; x < 32; ++x) {
    // Monochromatic grain adds the same amount to R, G and B.
    EXPECT_EQ(mono.at(x, 5, 0), mono.at(x, 5, 1));
    EXPECT_EQ(mono.at(x, 5, 1), mono.at(x, 5, 2));
  }
  // Fully transparent pixels take no grain.
  const Rgba clear = ornifex_test::catalogue("Lens Blur", R"({"radius":2,"noise":100})",
                                             Rgba::uniform(8, 8, {0.5f, 0.5f, 0.5f, 0.0f}));
  // A fully transparent input stays all zero, colour included.
  for (const float v : clear.v) EXPECT_EQ(v, 0.0f);
  // The same grain for every tile size.
  const Rect bounds{-20, 5, 270, 190};
  const auto src = ornifex_test::random_surface(bounds, 9);
  // Each option set must give the same output for tile sizes 64, 97 and 256, so grain and
  // highlights cannot depend on tile origin.
  for (const char* opts : {R"({"radius":5,"noise":100,"seed":12345})",
                           R"({"radius":3,"noise":40,"distribution":"gaussian","seed":1,"brightness":50,"threshold":100})"})
    EXPECT_TRUE(ornifex_test::tile_invariant(src, read_params("Lens Blur", opts), bounds,
                                             {{64, 97, 256}, {2}, {}}))
        << opts;
}

TEST(ReduceNoise, FlatImagesStayFlatAndAlphaNeverChanges) {
  const char* all = R"({"strength":10,"preserveDetails":0,"reduceColorNoise":100,"sharpenDetails":100,"removeJpegArtifact":true})";
  const Rgba flat = Rgba::uniform(41, 37, {0.2f, 0.6f, 0.9f, 0.7f});
  const Rgba out = ornifex_test::catalogue("Reduce Noise", all, flat);
  // Every step combined still leaves a flat image flat, within rounding.
  for (std::size_t i = 0; i < out.v.size(); ++i) ASSERT_NEAR(out.v[i], flat.v[i], 2e-6f) << i;
  const Rgba varied = Rgba::varied(50, 40);
  for (const char* opts : {all, "{}", R"({"strength":3,"removeJpegArtifact":true})"}) {
    const Rgba v = ornifex_test::catalogue("Reduce Noise", opts, varied);
    // Alpha is never changed, whatever the settings.
    for (std::size_t i = 3; i < v.v.size(); i += 4) ASSERT_EQ(v.v[i], varied.v[i]) << opts;
    // Each setting must actually change a varied image.
    EXPECT_NE(v.v, varied.v) << opts;
  }
  // Nothing to do: the image as it was.
  const Rgba none = ornifex_test::catalogue(
      "Reduce Noise", R"({"strength":0,"reduceColorNoise":0,"sharpenDetails":0})", varied);
  // All strengths zero return the exact input.
  EXPECT_EQ(none.v, varied.v);
}

TEST(ReduceNoise, SmoothsNoiseAndKeepsAnEdge) {
  // Grey noise of +-0.05 on two flat halves, 0.2 and 0.8.
  const Rgba noisy = Rgba::filled(60, 40, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    // The mod-101 term ranges 0..100, so n ranges -0.05..0.05.
    const float n = float((x * 7919 + y * 104729) % 101) / 1000.0f - 0.05f;
    const float v = (x < 30 ? 0.2f : 0.8f) + n;
    return {v, v, v, 1.0f};
  });
  const Rgba out = ornifex_test::catalogue(
      "Reduce Noise", R"({"strength":10,"preserveDetails":0,"sharpenDetails":0})", noisy);
  // Standard deviation of the green channel over rows 5..34 between columns x0 and x1.
  auto spread = [](const Rgba& img, uint32_t x0, uint32_t x1) {
    double s = 0, s2 = 0, n = 0;
    for (uint32_t y = 5; y < 35; ++y)
      for (uint32_t x = x0; x < x1; ++x) s += img.at(x, y, 1), s2 += img.at(x, y, 1) * img.at(x, y, 1), ++n;
    return std::sqrt(s2 / n - (s / n) * (s / n));
  };
  // Noise on the left half must drop by more than half.
  EXPECT_LT(spread(out, 5, 25), 0.5 * spread(noisy, 5, 25));
  // Pixels just left and right of x = 30 must stay near their own side's level, so the edge is not
  // smeared across.
  EXPECT_LT(out.at(27, 20, 1), 0.35f);
  EXPECT_GT(out.at(32, 20, 1), 0.65f);
}

TEST(ReduceNoise, PlanesFollowTheColourModel) {
  // Grey with alpha: the colour setting has nothing to act on.
  Image grey;
  grey.rect = {0, 0, 20, 20};
  grey.channels = 2;
  for (int i = 0; i < 400; ++i) {
    grey.data.push_back(float((i * 37) % 13) / 12.0f);
    grey.data.push_back(0.5f);
  }
  const TileContext gctx{grey.rect, 0, 1};
  denoise::Settings s;
  s.colour = 0;
  // With two channels there is no colour plane, so the colour setting must not change the result.
  const auto a = denoise::reduce_noise(grey, {2, 2, 18, 18}, gctx, s);
  s.colour = 100;
  EXPECT_EQ(a, denoise::reduce_noise(grey, {2, 2, 18, 18}, gctx, s));
  // Only the block step, on a tile two pixels wide: skipped.
  Image narrow;
  narrow.rect = {7, 0, 9, 12};
  narrow.channels = 4;
  for (int i = 0; i < 24; ++i)
    for (const float v : {float(i % 5) / 4.0f, 0.5f, 0.1f, 1.0f}) narrow.data.push_back(v);
  denoise::Settings jpeg{true, 0, 60, 0, 0};
  // A tile two pixels wide is too narrow for the block step, so its data comes back unchanged.
  const auto kept = denoise::reduce_noise(narrow, narrow.rect, {narrow.rect, 3, 1}, jpeg);
  ASSERT_EQ(kept.size(), narrow.data.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], narrow.data[i], 1e-6f) << i;
  // The block step touches only pixels next to a block edge.
  Image wide;
  wide.rect = {0, 0, 16, 16};
  wide.channels = 4;
  for (int i = 0; i < 256; ++i)
    for (const float v : {float((i * 7) % 9) / 8.0f, 0.5f, 0.1f, 1.0f}) wide.data.push_back(v);
  const auto blocked = denoise::reduce_noise(wide, wide.rect, {wide.rect, 3, 1}, jpeg);
  // Offsets of pixel (3, 3), away from any block edge, and of pixel (7, 3), which the check treats
  // as next to one.
  const std::size_t mid = (3 * 16 + 3) * 4, edge = (3 * 16 + 7) * 4;
  EXPECT_NEAR(blocked[mid], wide.data[mid], 1e-6f);
  EXPECT_NE(blocked[edge], wide.data[edge]);
}
