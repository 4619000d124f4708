// The blur-gallery filters: where Tilt-Shift, Iris and Field Blur stay sharp,
// the level blend, and the pins and paths of Spin and Path Blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/saturate.h"
#include "catalogue_run.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/gallery.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using ornifex_test::Rgba;
using ornifex_test::image_of;

namespace {

// A busy opaque pattern: any blur changes it.
Rgba busy(uint32_t w, uint32_t h) {
  return Rgba::filled(w, h, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float((x * 7 + y * 13) % 11) / 10.0f, float((x * y) % 7) / 6.0f, float((x + y) % 2), 1.0f};
  });
}

bool row_kept(const Rgba& a, const Rgba& b, uint32_t y) {
  for (uint32_t x = 0; x < a.w; ++x)
    for (uint32_t c = 0; c < 4; ++c)
      if (std::fabs(a.at(x, y, c) - b.at(x, y, c)) > 1e-6f) return false;
  return true;
}

bool column_kept(const Rgba& a, const Rgba& b, uint32_t x) {
  for (uint32_t y = 0; y < a.h; ++y)
    for (uint32_t c = 0; c < 4; ++c)
      if (std::fabs(a.at(x, y, c) - b.at(x, y, c)) > 1e-6f) return false;
  return true;
}

}  // namespace

TEST(TiltShift, AngleZeroKeepsAHorizontalBandSharp) {
  const Rgba img = busy(80, 60);  // N = 60: focus 0.1 is 6 pixels
  const Rgba flat = ornifex_test::catalogue("Tilt-Shift", R"({"blur":10,"focus":0.1,"transition":0.1})", img);
  // Rows whose centres lie within 6 pixels of y = 30 stay sharp.
  for (uint32_t y = 24; y < 36; ++y) EXPECT_TRUE(row_kept(flat, img, y)) << y;
  for (const uint32_t y : {0u, 10u, 50u, 59u}) EXPECT_FALSE(row_kept(flat, img, y)) << y;
  // Turned by 90 degrees the band is vertical, around x = 40.
  const Rgba turned = ornifex_test::catalogue("Tilt-Shift", R"({"blur":10,"angle":90,"focus":0.1})", img);
  for (uint32_t x = 34; x < 46; ++x) EXPECT_TRUE(column_kept(turned, img, x)) << x;
  EXPECT_FALSE(column_kept(turned, img, 5));
  EXPECT_FALSE(row_kept(turned, img, 30));
  // Blur 0 changes nothing; a transition of 0 still blurs beyond the focus.
  EXPECT_EQ(ornifex_test::catalogue("Tilt-Shift", R"({"blur":0})", img).v, img.v);
  const Image tile = image_of(img);
  const auto hard = gallery::tilt_shift(tile, tile.rect, {tile.rect, 3, 1}, 10, 0.5f, 0.5f, 0, 0.1f, 0);
  for (const float v : hard) ASSERT_TRUE(std::isfinite(v));
}

TEST(TiltShift, FullSigmaIsTheBlurredCopyAndClearAreasStayClear) {
  // Far beyond focus + transition every pixel takes the top level alone: the
  // premultiplied tile blurred with sigma S.
  Rgba img = busy(40, 40);
  for (uint32_t x = 0; x < 40; ++x)
    for (uint32_t y = 0; y < 20; ++y) img.at(x, y, 3) = 0.0f;  // upper half clear
  const Image tile = image_of(img);
  const TileContext ctx{tile.rect, 3, 1};
  const float blur = 5.0f, s = 0.6f * blur;
  const auto out = gallery::tilt_shift(tile, tile.rect, ctx, blur, 0.5f, -10.0f, 0, 0, 0.001f);
  std::vector<float> expect = fxutil::premul_window(tile, tile.rect, true);
  fxutil::gauss_blur_n(expect, 40, 40, 4, s);
  for (std::size_t i = 0; i < expect.size(); i += 4) fxutil::unpremul_px(expect.data() + i, 4, true);
  ASSERT_EQ(out.size(), expect.size());
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expect[i], 1e-6f) << i;
  // The top rows are far from the opaque half: alpha 0 and colour 0.
  for (std::size_t i = 0; i < 40 * 4; ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST(IrisBlur, CoresStaySharpAndTheSharpestPinWins) {
  const Rgba img = busy(100, 60);
  // Two small pins, one on each side; feather 0.9 keeps the inner part of
  // each ellipse sharp.
  const std::string pins =
      R"({"pins":[{"x":0.2,"y":0.5,"radiusX":0.2,"radiusY":0.2,"feather":0.9,"blur":20},)"
      R"({"x":0.8,"y":0.5,"radiusX":0.2,"radiusY":0.2,"feather":0.9,"blur":20}]})";
  const Rgba out = ornifex_test::catalogue("Iris Blur", pins, img);
  for (const uint32_t x : {20u, 80u})
    for (uint32_t c = 0; c < 4; ++c) EXPECT_NEAR(out.at(x, 30, c), img.at(x, 30, c), 1e-6f) << x;
  EXPECT_NE(out.at(50, 5, 0), img.at(50, 5, 0));
  // A pin sigma: 0 inside the feather, the full sigma at and beyond the rim.
  const auto p = gallery::PreparedIris::make(IrisPin{0.5f, 0.5f, 0.25f, 0.25f, 0, 0, 0.5f, 10}, {0, 0, 100, 100});
  EXPECT_EQ(p.sigma_at(50.0f, 50.0f), 0.0f);
  EXPECT_EQ(p.sigma_at(50.0f, 74.9f) > 5.9f, true);
  EXPECT_EQ(p.sigma_at(0.0f, 0.0f), 6.0f);
  // Roundness 100 (exponent 8) reaches further into the corners than 0.
  const auto round = gallery::PreparedIris::make(IrisPin{0.5f, 0.5f, 0.25f, 0.25f, 0, 100, 0.5f, 10}, {0, 0, 100, 100});
  EXPECT_EQ(round.exponent, 8.0f);
  EXPECT_LT(round.sigma_at(66.0f, 66.0f), p.sigma_at(66.0f, 66.0f));
  // Without pins nothing is blurred.
  const Image tile = image_of(img);
  EXPECT_EQ(gallery::iris(tile, tile.rect, {tile.rect, 3, 1}, {}), img.v);
}

TEST(FieldBlur, OnePinBlursEverywhereAlike) {
  const Rgba img = busy(30, 30);
  const Image tile = image_of(img);
  const TileContext ctx{tile.rect, 3, 1};
  const auto one = gallery::field(tile, tile.rect, ctx, {FieldPin{0.1f, 0.9f, 8}});
  const auto tilt = gallery::tilt_shift(tile, tile.rect, ctx, 8, 0.5f, -10.0f, 0, 0, 0.001f);
  ASSERT_EQ(one.size(), tilt.size());
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(one[i], tilt[i], 1e-6f) << i;
  // A sharp pin and a blurred one: sharp near the first, blurred near the other.
  const auto two = gallery::field(tile, tile.rect, ctx, {FieldPin{0.0f, 0.0f, 0}, FieldPin{1.0f, 1.0f, 20}});
  EXPECT_NEAR(two[0], img.v[0], 0.05f);  // a sigma of about 0.01 mixes in a little of level 1
  EXPECT_NE(two[two.size() - 4], img.v[img.v.size() - 4]);
}

TEST(SpinBlur, TheFirstPinWinsAndOutsidePixelsKeepTheirValue) {
  const Rgba img = busy(60, 60);
  const Image tile = image_of(img);
  const TileContext ctx{tile.rect, 3, 1};
  const SpinPin wide{0.5f, 0.5f, 0.3f, 0.3f, 0, 90};
  const SpinPin still{0.5f, 0.5f, 0.3f, 0.3f, 0, 0};
  const auto a = gallery::spin(tile, tile.rect, ctx, {wide, still});
  const auto b = gallery::spin(tile, tile.rect, ctx, {wide});
  const auto c = gallery::spin(tile, tile.rect, ctx, {still, wide});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // blurAngle 0: both samples at the pixel's own centre.
  for (std::size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], img.v[i], 1e-6f) << i;
  // Outside the ellipse (radius 18 pixels) nothing changes; inside it does.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(a[k], img.v[k]);
  const std::size_t inside = (30 * 60 + 40) * 4;
  EXPECT_NE(a[inside], img.v[inside]);
  // A pin reaching beyond the image samples its edge pixels; the result
  // stays within the image's values.
  const auto big = gallery::spin(tile, tile.rect, ctx, {SpinPin{0.0f, 0.0f, 1.0f, 1.0f, 0, 360}});
  for (const float v : big) ASSERT_TRUE(v >= -1e-6f && v <= 1.0f + 1e-6f);
}

// Spin Blur the plain way: every angle's cosine and sine worked out at the
// sample that needs it, every sample through add_sample_premul.
std::vector<float> spin_reference(const Image& tile, const Rect& out, const TileContext& ctx,
                                  const std::vector<SpinPin>& pins) {
  std::vector<float> result = Image::crop(tile, out);
  const Rect clip = Rect::intersect(ctx.bounds, tile.rect);
  const float bw = float(ctx.bounds.width()), bh = float(ctx.bounds.height());
  const float big = std::max(std::min(bw, bh), 1.0f), deg = 0.017453292f;
  const std::size_t c = tile.channels;
  float* px = result.data();
  for (int32_t y = out.y0; y < out.y1; ++y)
    for (int32_t x = out.x0; x < out.x1; ++x, px += c)
      for (const SpinPin& pin : pins) {
        const float cx = float(ctx.bounds.x0) + bw * pin.x, cy = float(ctx.bounds.y0) + bh * pin.y;
        const float th = std::isfinite(pin.angle) ? pin.angle * deg : 0.0f;
        const float cs = std::cos(th), sn = std::sin(th);
        const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
        const float u = (dx * cs + dy * sn) / (big * std::max(pin.radiusX, 0.001f));
        const float v = (dy * cs - dx * sn) / (big * std::max(pin.radiusY, 0.001f));
        float r = std::sqrt(u * u + v * v);
        if (!std::isfinite(r)) r = INFINITY;
        if (!(r < 1.0f)) continue;
        const float phi = std::clamp(pin.blurAngle, 0.0f, 360.0f) * deg;
        const float arc = std::max(std::max(pin.radiusX, pin.radiusY) * r * big, 0.0f);
        int n = 2;
        if (std::isfinite(phi) && std::isfinite(arc))
          n = std::clamp(quiba::sat_cast<int>(std::ceil(phi * arc * 0.5f)), 2, 64);
        float acc[8] = {};
        for (int i = 0; i < n; ++i) {
          const float beta = phi * (float(i) / float(n - 1) - 0.5f);
          const float cb = std::cos(beta), sb = std::sin(beta);
          const float u2 = u * cb - v * sb, v2 = u * sb + v * cb;
          const float lx = big * pin.radiusX * u2, ly = big * pin.radiusY * v2;
          fxutil::add_sample_premul(tile, clip, ctx.has_alpha != 0, acc, 8, cx + (lx * cs - ly * sn),
                                    cy + (lx * sn + ly * cs));
        }
        float spun[8];
        for (std::size_t k = 0; k < c; ++k) spun[k] = acc[k] / float(n);
        fxutil::unpremul_px(spun, c, ctx.has_alpha != 0);
        const float t = std::clamp((r - 0.85f) / 0.14999998f, 0.0f, 1.0f);
        const float k = 1.0f - t * t * (3.0f - 2.0f * t);
        for (std::size_t ch = 0; ch < c; ++ch) px[ch] = px[ch] + k * (spun[ch] - px[ch]);
        break;
      }
  return result;
}

// The angles' table and the sampler whose checks run once give the plain
// way's bits, for any channel count, with and without alpha, pins that
// overlap, turn, reach beyond the tile or sweep a whole turn.
TEST(SpinBlur, TablesGiveTheBitsOfThePlainWay) {
  std::mt19937 gen(23);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  const Rect bounds{-15, 4, 75, 64};
  const std::vector<SpinPin> pins{{0.3f, 0.4f, 0.25f, 0.15f, 30.0f, 40.0f},
                                  {0.6f, 0.55f, 0.5f, 0.35f, -70.0f, 360.0f},
                                  {1.1f, -0.2f, 0.9f, 0.9f, 0.0f, 200.0f}};
  for (const std::size_t c : {1, 3, 4, 5}) {
    Image tile;
    tile.rect = Rect{-10, 0, 70, 60};  // not all of the bounds
    tile.channels = c;
    tile.data.resize(std::size_t(tile.rect.width()) * tile.rect.height() * c);
    for (float& v : tile.data) v = u(gen);
    for (const uint8_t alpha : {uint8_t{0}, uint8_t{1}}) {
      const TileContext ctx{bounds, 3, alpha};
      for (const Rect out : {tile.rect, Rect{20, 10, 41, 33}}) {
        const auto fast = gallery::spin(tile, out, ctx, pins);
        EXPECT_TRUE(ornifex_test::same_bits(fast, spin_reference(tile, out, ctx, pins)))
            << c << " channels, alpha " << int(alpha);
      }
    }
  }
}

TEST(PathBlur, SpeedZeroAndShortPathsChangeNothing) {
  const Rgba img = busy(50, 40);
  EXPECT_EQ(ornifex_test::catalogue("Path Blur", R"({"speed":0})", img).v, img.v);
  EXPECT_EQ(ornifex_test::catalogue("Path Blur", R"({"paths":[{"points":[[0.5,0.5]],"speed":80}]})", img).v, img.v);
  // A horizontal path smears along rows only: a picture of vertical stripes
  // keeps no stripes, one of horizontal stripes keeps them.
  const Rgba rows = Rgba::filled(50, 40, [](uint32_t, uint32_t y) -> std::array<float, 4> {
    return {float(y % 2), 0.0f, 0.0f, 1.0f};
  });
  const Rgba along = ornifex_test::catalogue("Path Blur", R"({"speed":20})", rows);
  for (uint32_t y = 0; y < 40; ++y) EXPECT_NEAR(along.at(25, y, 0), float(y % 2), 1e-5f) << y;
  const Rgba cols = Rgba::filled(50, 40, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    return {float(x % 2), 0.0f, 0.0f, 1.0f};
  });
  const Rgba across = ornifex_test::catalogue("Path Blur", R"({"speed":20})", cols);
  EXPECT_NEAR(across.at(25, 20, 0), 0.5f, 0.1f);
  // Taper 100 shortens the blur to nothing at the path's end.
  const Image tile = image_of(cols);
  const TileContext ctx{tile.rect, 3, 1};
  BlurPath p{{{0.0f, 0.5f}, {1.0f, 0.5f}}, 20.0f, 100.0f};
  const auto tapered = gallery::path(tile, tile.rect, ctx, {p});
  const std::size_t end = (20 * 50 + 49) * 4, start = (20 * 50 + 2) * 4;
  EXPECT_EQ(tapered[end], tile.data[end]);
  EXPECT_NE(tapered[start], tile.data[start]);
  // Two opposite segments of equal weight cancel: the pixel whose centre
  // both start from, (25.5, 20.5), keeps its value.
  BlurPath left{{{0.51f, 0.5125f}, {0.0f, 0.5125f}}, 20.0f, 0.0f};
  BlurPath right{{{0.51f, 0.5125f}, {1.0f, 0.5125f}}, 20.0f, 0.0f};
  const auto cancel = gallery::path(tile, tile.rect, ctx, {left, right});
  const std::size_t mid = (20 * 50 + 25) * 4;
  EXPECT_EQ(cancel[mid], tile.data[mid]);
}
