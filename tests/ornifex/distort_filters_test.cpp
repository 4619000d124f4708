// Twirl, Pinch, Spherize, Wave, Ripple, Polar Coordinates, Displace, Shear and
// ZigZag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/algo/hash.h"
#include "ornifex/algo/distort.h"
#include "ornifex/zud-adapter/lib.h"
#include "tile_harness.h"

namespace {

using ornifex_test::catalogue;
using ornifex_test::Rgba;

// Varied colours, with every seventh pixel fully transparent.
Rgba distort_pattern(uint32_t w, uint32_t h) {
  // Alpha is 0 when (x + 3y) % 7 == 0, otherwise 0.25, 0.5, 0.75 or 1 from i % 4. At (1, 0), i =
  // 17 gives alpha 0.5, and (0, 0) is transparent.
  return Rgba::filled(w, h, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    const uint32_t i = y * 131 + x * 17;
    const float a = (x + y * 3) % 7 == 0 ? 0.0f : 0.25f + float(i % 4) * 0.25f;
    return {float(i % 29) / 28.0f, float((x * y) % 13) / 12.0f, float((x + 2 * y) % 11) / 10.0f, a};
  });
}

// The source as a warp that moves nothing returns it: transparent pixels
// lose their colour under alpha-weighted sampling.
Rgba unmoved(Rgba img) {
  // Only the colour channels of pixels whose alpha is exactly 0 are zeroed; partly transparent
  // pixels keep theirs.
  for (std::size_t p = 0; p < img.v.size(); p += 4)
    if (img.v[p + 3] == 0.0f) img.v[p] = img.v[p + 1] = img.v[p + 2] = 0.0f;
  return img;
}

::testing::AssertionResult near(const Rgba& a, const Rgba& b, float tol) {
  // Walks every float of a and indexes b the same way, so both images must be the same size.
  for (std::size_t i = 0; i < a.v.size(); ++i) {
    // A sample a hair off a transparent pixel's centre takes its neighbour's
    // colour with a vanishing alpha: only the alpha tells.
    if (i % 4 != 3 && a.v[i - i % 4 + 3] < 1e-5f && b.v[i - i % 4 + 3] == 0.0f) continue;
    // The test is written as a negated <= so that a NaN on either side fails instead of passing.
    if (!(std::fabs(a.v[i] - b.v[i]) <= tol))
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << ": " << a.v[i] << " vs "
                                           << b.v[i];
  }
  return ::testing::AssertionSuccess();
}

TEST(DistortFilters, NeutralSettingsReproduceTheSource) {
  // Each filter at its zero setting, spherize in all three modes, must leave the pattern in place
  // within 1e-5.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"twirl", R"({"angle":0})"},
      {"pinch", R"({"amount":0})"},
      {"spherize", R"({"amount":0})"},
      {"spherize", R"({"amount":0,"mode":"horizontalOnly"})"},
      {"spherize", R"({"amount":0,"mode":"verticalOnly"})"},
      {"ripple", R"({"amount":0})"},
      {"zigZag", R"({"amount":0})"},
      {"shear", R"({"amount":0})"},
  };
  // One size is odd in both directions and the other even, so both kinds of centre are covered.
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{21, 13}, {16, 16}}) {
    const Rgba src = distort_pattern(w, h);
    for (const auto& [name, options] : cases)
      EXPECT_TRUE(near(catalogue(name, options, src), unmoved(src), 1e-5f)) << name << " " << options << " " << w;
  }
}

TEST(DistortFilters, PixelsOutsideTheInscribedCircleStay) {
  // 24 × 14 gives centre (12, 7) and an inscribed radius of 7, half the shorter side.
  const Rgba src = distort_pattern(24, 14);
  const Rgba want = unmoved(src);
  for (const auto& [name, options] : std::vector<std::pair<std::string, std::string>>{
           {"twirl", R"({"angle":300})"},
           {"pinch", R"({"amount":80})"},
           {"pinch", R"({"amount":-80})"},
           {"spherize", R"({"amount":-100})"},
           {"zigZag", R"({"amount":60,"style":"outFromCenter"})"}}) {
    const Rgba out = catalogue(name, options, src);
    int moved = 0;
    for (uint32_t y = 0; y < src.h; ++y)
      for (uint32_t x = 0; x < src.w; ++x) {
        // Distance of the pixel centre from the image centre. Pixels with dx² + dy² ≥ 49 lie on or
        // outside the circle and must be unchanged within 1e-6.
        const float dx = float(x) + 0.5f - 12.0f, dy = float(y) + 0.5f - 7.0f;
        for (uint32_t c = 0; c < 4; ++c) {
          if (dx * dx + dy * dy >= 49.0f) EXPECT_NEAR(out.at(x, y, c), want.at(x, y, c), 1e-6f) << name << " " << x << "," << y;
          else moved += std::fabs(out.at(x, y, c) - want.at(x, y, c)) > 1e-3f;
        }
      }
    // Inside the circle at least one channel must differ by more than 1e-3, so each setting really
    // warps.
    EXPECT_GT(moved, 0) << name << " " << options;
  }
}

TEST(DistortFilters, SpherizeHorizontalOnlyNeverMovesVertically) {
  // Every row is constant, so a vertical move would show.
  const Rgba rows = Rgba::filled(20, 10, [](uint32_t, uint32_t y) -> std::array<float, 4> {
    return {float(y) / 9.0f, 0.5f, 1.0f - float(y) / 9.0f, 1.0f};
  });
  EXPECT_TRUE(near(catalogue("spherize", R"({"mode":"horizontalOnly","amount":100})", rows), rows, 1e-6f));
  // A horizontal ramp is bent.
  const Rgba ramp = Rgba::filled(20, 4, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    return {float(x) / 19.0f, 0.0f, 0.0f, 1.0f};
  });
  const Rgba out = catalogue("spherize", R"({"mode":"horizontalOnly","amount":100})", ramp);
  // At (6, 2) the red value must change, so the horizontal warp is active at amount 100.
  EXPECT_GT(std::fabs(out.at(6, 2, 0) - ramp.at(6, 2, 0)), 1e-3f);
}

TEST(DistortFilters, PolarRectangularToPolarLeavesCornersTransparent) {
  const Rgba src = Rgba::filled(16, 16, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float(x) / 15.0f, float(y) / 15.0f, 0.5f, 1.0f};
  });
  // With default options the four corners come out zero in every channel, while the centre stays
  // opaque.
  const Rgba out = catalogue("polarCoordinates", "{}", src);
  for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {15, 0}, {0, 15}, {15, 15}})
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(out.at(x, y, c), 0.0f) << x << "," << y;
  EXPECT_EQ(out.at(8, 8, 3), 1.0f);
}

TEST(DistortFilters, WaveGeneratorsAndRanges) {
  const Rgba src = distort_pattern(40, 30);
  const std::string base = R"("seed":7,"type":"triangle")";
  // 999 generators give the same bits as 64 while 63 differ, so the count is capped at 64.
  const Rgba many = catalogue("wave", "{" + base + R"(,"generators":999})", src);
  EXPECT_TRUE(near(many, catalogue("wave", "{" + base + R"(,"generators":64})", src), 0.0f));
  EXPECT_FALSE(near(many, catalogue("wave", "{" + base + R"(,"generators":63})", src), 0.0f));
  EXPECT_FALSE(near(catalogue("wave", R"({"seed":1})", src), catalogue("wave", R"({"seed":2})", src), 0.0f));
  // A minimum above its maximum acts as that minimum alone.
  EXPECT_TRUE(near(catalogue("wave", R"({"wavelengthMin":50,"wavelengthMax":20,"amplitudeMin":9,"amplitudeMax":3})", src),
                   catalogue("wave", R"({"wavelengthMin":50,"wavelengthMax":50,"amplitudeMin":9,"amplitudeMax":9})", src),
                   0.0f));
}

// Wave and Ripple the plain way: every pixel works out its own shifts.
std::vector<float> wave_reference(const ornifex_algo::Image& img, const ornifex_algo::Rect& area,
                                  const ornifex_algo::TileContext& ctx, const ornifex_algo::distort::WaveParams& p) {
  using namespace ornifex_algo;
  constexpr float two_pi = 6.28318530717959f;
  // Wraps an angle into [0, 2π), including negative input, where fmod returns a negative
  // remainder.
  auto turn = [&](float a) {
    float m = std::fmod(a, two_pi);
    return m < 0.0f ? m + two_pi : m;
  };
  // Zero generators act as one, and counts above 64 are cut to 64, the same cap
  // WaveGeneratorsAndRanges shows.
  const uint32_t n = p.generators == 0 ? 1 : std::min(p.generators, 64u);
  struct Gen {
    float length, amplitude, phase_y, phase_x;
  };
  std::vector<Gen> gens;
  // A maximum below its minimum gives a zero range, so every generator takes the minimum.
  const float wl = std::max(p.wavelength_max - p.wavelength_min, 0.0f);
  const float amp = std::max(p.amplitude_max - p.amplitude_min, 0.0f);
  for (uint32_t g = 0; g < n; ++g) {
    // Each generator's key mixes the seed with its index; four differently salted hashes give its
    // wavelength, amplitude and two phases.
    const uint32_t k = (p.seed * kKeySeed) ^ (g * kKeyX);
    // Wavelength is held at 1 or more, so the division by q.length stays bounded.
    gens.push_back({std::max(p.wavelength_min + wl * hash_unit(k ^ 0x55acdd98u), 1.0f),
                    p.amplitude_min + amp * hash_unit(k ^ 0x3d96955bu), two_pi * hash_unit(k ^ 0x05f84d1au),
                    two_pi * hash_unit(k ^ 0xede204ddu)});
  }
  // undefined_areas 1 clamps at the edges, 2 makes outside samples transparent, and any other
  // value wraps.
  const EdgeMode mode =
      p.undefined_areas == 1 ? EdgeMode::Clamp : p.undefined_areas == 2 ? EdgeMode::Transparent : EdgeMode::Wrap;
  std::vector<float> out(std::size_t(area.width()) * area.height() * img.channels);
  float* o = out.data();
  for (int32_t y = area.y0; y < area.y1; ++y)
    for (int32_t x = area.x0; x < area.x1; ++x, o += img.channels) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      // Positions are measured from ctx.bounds, not from the area, so a sub-area gets the same
      // shifts as the whole image.
      const float ay = (py - float(ctx.bounds.y0)) * two_pi, ax = (px - float(ctx.bounds.x0)) * two_pi;
      float hsum = 0.0f, vsum = 0.0f;
      for (const Gen& q : gens) {
        // The horizontal shift depends on y and the vertical shift on x.
        const float fy = ay / q.length + q.phase_y, fx = ax / q.length + q.phase_x;
        if (p.type == 0) {
          hsum += q.amplitude * std::sin(fy);
          vsum += q.amplitude * std::sin(fx);
        } else if (p.type == 1) {
          // Triangle wave: 1 - 4|u - 0.5| for u in [0, 1) runs from -1 at u = 0 up to 1 at u =
          // 0.5.
          hsum += q.amplitude * (1.0f - 4.0f * std::fabs(turn(fy) / two_pi - 0.5f));
          vsum += q.amplitude * (1.0f - 4.0f * std::fabs(turn(fx) / two_pi - 0.5f));
        } else {
          // Square wave: plus the amplitude in the first half turn, minus it in the second.
          hsum += turn(fy) / two_pi < 0.5f ? q.amplitude : -q.amplitude;
          vsum += turn(fx) / two_pi < 0.5f ? q.amplitude : -q.amplitude;
        }
      }
      // The summed shifts are averaged over n, and sampling then follows the chosen edge mode.
      Image::sample(img, mode, ctx.bounds, ctx.has_alpha != 0, o, img.channels, px + hsum / float(n),
                    py + vsum / float(n));
    }
  return out;
}

TEST(DistortFilters, WaveShiftsWorkedOutPerRowAndColumnMatchPerPixel) {
  using namespace ornifex_algo;
  const Rgba src = distort_pattern(70, 50);
  Image img;
  // The image rect starts at a negative x, so coordinates below zero are covered.
  img.rect = Rect{-20, 5, 50, 55};
  img.channels = 4;
  img.data = src.v;
  const TileContext ctx{img.rect, 3, 1};
  for (const uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{2}})
    for (const uint8_t undefined : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      distort::WaveParams p;
      p.type = type, p.undefined_areas = undefined, p.seed = 11u + type, p.generators = 7;
      // Both the whole image and an inner area must match the per-pixel reference bit for bit.
      for (const Rect area : {img.rect, Rect{-3, 17, 31, 40}}) {
        const auto fast = distort::wave(img, area, ctx, p);
        EXPECT_TRUE(ornifex_test::same_bits(fast, wave_reference(img, area, ctx, p)))
            << int(type) << " " << int(undefined);
      }
    }
  // Ripple: the same shift as a plain per-pixel sine.
  for (const uint8_t size : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    // Size 0 gives wavelength 8, size 2 gives 32 and any other gives 16. The amplitude is amount /
    // 100 × length / 8, so size 1 at amount 250 shifts by up to 2.5 × 16 × 0.125 = 5 pixels.
    const float length = size == 0 ? 8.0f : size == 2 ? 32.0f : 16.0f, a = 250.0f / 100.0f * length * 0.125f;
    std::vector<float> want(std::size_t(img.rect.width()) * img.rect.height() * 4);
    float* o = want.data();
    for (int32_t y = img.rect.y0; y < img.rect.y1; ++y)
      for (int32_t x = img.rect.x0; x < img.rect.x1; ++x, o += 4) {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        const float ty = std::sin((py - float(img.rect.y0)) * 6.28318530717959f / length);
        const float tx = std::sin((px - float(img.rect.x0)) * 6.28318530717959f / length);
        // Ripple clamps at the edges and shifts x by the sine of y and y by the sine of x.
        Image::sample(img, EdgeMode::Clamp, ctx.bounds, true, o, 4, px + a * ty, py + a * tx);
      }
    EXPECT_TRUE(ornifex_test::same_bits(distort::ripple(img, img.rect, ctx, size, 250.0f), want)) << int(size);
  }
}

// Runs Displace with a uniform map of the given grey.
Rgba displaced(const Rgba& src, float grey, const std::string& options) {
  // A 5 × 3 map of four channels, all at the same grey.
  const std::vector<float> samples(5 * 3 * 4, grey);
  ornifex_zud::AuxImage map{samples, 5, 3};
  Rgba out = src;
  // apply_rgba returns an error text on failure and an empty optional on success.
  auto err = ornifex_zud::apply_rgba(out.v, out.w, out.h, "displace", options, &map);
  EXPECT_FALSE(err) << err.value_or("");
  return out;
}

TEST(DistortFilters, DisplaceByTheMap) {
  const Rgba src = distort_pattern(40, 9);
  // A map of mid grey 0.5 moves nothing.
  EXPECT_TRUE(near(displaced(src, 0.5f, "{}"), unmoved(src), 1e-6f));
  // Black with horizontal 10 samples 12.8 pixels to the left; the left edge
  // repeats by default.
  const Rgba ramp = Rgba::filled(40, 3, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    return {float(x) / 64.0f, 0.0f, 0.0f, 1.0f};
  });
  const Rgba out = displaced(ramp, 0.0f, R"({"vertical":0})");
  for (uint32_t x = 0; x < 40; ++x)
    EXPECT_NEAR(out.at(x, 1, 0), x >= 13 ? (float(x) - 12.8f) / 64.0f : 0.0f, 1e-5f) << x;
  // Without a map the request is refused.
  Rgba plain = src;
  // Without a map the filter does not run and returns exactly this message.
  EXPECT_EQ(ornifex_zud::apply_rgba(plain.v, plain.w, plain.h, "displace", "{}", nullptr).value_or(""),
            "displace needs a displacement map: pass `map: <ImageHandle>`");
}

// An image may be its own map: the map is read where it lies, so the result
// must be that of a separate copy of the image as map, over several tiles
// and with the map tiled and stretched.
TEST(DistortFilters, DisplaceByItselfAsByACopy) {
  // 600 × 300 spans several tiles, and the second set of options tiles the map instead of
  // stretching it.
  const Rgba src = distort_pattern(600, 300);
  for (const char* options : {R"({"horizontal":40,"vertical":-25})", R"({"horizontal":-60,"fit":"tile"})"}) {
    Rgba by_copy = src;
    const ornifex_zud::AuxImage copy{src.v, src.w, src.h};
    ASSERT_FALSE(ornifex_zud::apply_rgba(by_copy.v, by_copy.w, by_copy.h, "displace", options, &copy));
    Rgba by_itself = src;
    const ornifex_zud::AuxImage itself{by_itself.v, by_itself.w, by_itself.h};
    ASSERT_FALSE(ornifex_zud::apply_rgba(by_itself.v, by_itself.w, by_itself.h, "displace", options, &itself));
    EXPECT_TRUE(ornifex_test::same_bits(by_itself.v, by_copy.v)) << options;
    // The result must differ from the source, so the displacement really took effect.
    EXPECT_FALSE(ornifex_test::same_bits(by_itself.v, src.v)) << options;
  }
}

TEST(DistortFilters, ShearCurveThroughThePoints) {
  const Rgba src = distort_pattern(40, 41);
  const Rgba out = catalogue("shear", R"({"amount":50})", src);
  const Rgba want = unmoved(src);
  // The middle row moves right by a quarter of the width, wrapping around.
  for (uint32_t x = 0; x < 40; ++x)
    for (uint32_t c = 0; c < 4; ++c) EXPECT_NEAR(out.at(x, 20, c), want.at((x + 30) % 40, 20, c), 1e-6f) << x;
  // Points out of order are sorted; of two with the same position the first
  // given stays.
  EXPECT_TRUE(near(catalogue("shear", R"({"points":[[1,0],[0.5,0.5],[0,0],[0.5,-0.5],"x",[1]]})", src), out, 0.0f));

  using ornifex_algo::distort2::curve_at;
  // With no points the curve is 0 everywhere.
  EXPECT_EQ(curve_at({}, 0.3f), 0.0f);
  // A single point gives its value at every position.
  EXPECT_EQ(curve_at({{0.4f, 0.7f}}, 0.9f), 0.7f);
  const std::vector<std::pair<float, float>> bend{{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 0.0f}};
  // Before the first point the curve holds the first point's value.
  EXPECT_EQ(curve_at(bend, -1.0f), 0.0f);
  // At a given point the curve passes exactly through its value.
  EXPECT_EQ(curve_at(bend, 0.5f), 0.5f);
  EXPECT_GT(curve_at(bend, 0.25f), 0.25f);  // smooth, above the straight line
  EXPECT_LT(curve_at(bend, 0.25f), 0.5f);
}

TEST(DistortFilters, ZigZagRidgesZeroIsHalfARidge) {
  // A ridge count of 0 must give the same bits as 0.5.
  const Rgba src = distort_pattern(30, 30);
  EXPECT_TRUE(near(catalogue("zigZag", R"({"amount":40,"ridges":0})", src),
                   catalogue("zigZag", R"({"amount":40,"ridges":0.5})", src), 0.0f));
}

}  // namespace
