// Motion Blur and the sharpening filters (Unsharp Mask, Smart Sharpen, High
// Pass): their kernels on small tiles and their results through the tile
// engine (edge pixels replicated beyond the image as in every catalogue run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ornifex/algo/blur.h"
#include "ornifex/algo/lib.h"
#include "ornifex/algo/sharpen.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using ornifex_test::random_surface;
using ornifex_test::same_bits;
using ornifex_test::whole_run;
using P = FilterParams;

namespace {

using Px = std::vector<float>;

// A tile of random RGBA samples (colour 0..1, alpha 0..1 with some pixels
// fully transparent and some opaque).
Image sharpen_random_tile(const Rect& r, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Image img;
  img.rect = r;
  img.channels = 4;
  const std::size_t n = std::size_t(r.width()) * r.height();
  img.data.reserve(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) img.data.push_back(u(gen));
    const float a = u(gen);
    img.data.push_back(a < 0.15f ? 0.0f : a > 0.85f ? 1.0f : a);
  }
  return img;
}

Image opaque(Image img) {
  for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 1.0f;
  return img;
}

// Columns 0..w/2 black, the rest white, opaque.
Image step(int32_t w, int32_t h) {
  Image img;
  img.rect = {0, 0, w, h};
  img.channels = 4;
  Px& v = img.data;
  v.reserve(std::size_t(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float c = x < w / 2 ? 0.0f : 1.0f;
      for (float s : {c, c, c, 1.0f}) v.push_back(s);
    }
  return img;
}

}  // namespace

TEST(MotionBlur, DistanceOneAlongTheRowIsTheThreeTapAverage) {
  const Image tile = opaque(sharpen_random_tile({-3, -2, 12, 9}, 1));
  const Rect out{-1, 0, 10, 7};
  for (bool alpha : {false, true}) {
    const Px got = blur::motion(tile, out, alpha, 0.0f, 1.0f);
    Px want;
    want.reserve(got.size());
    for (int32_t y = out.y0; y < out.y1; ++y)
      for (int32_t x = out.x0; x < out.x1; ++x)
        for (std::size_t k = 0; k < 4; ++k) {
          const float l = tile.px(x - 1, y)[k], m = tile.px(x, y)[k], r = tile.px(x + 1, y)[k];
          want.push_back(0.25f * l + 0.5f * m + 0.25f * r);
        }
    EXPECT_TRUE(same_bits(got, want)) << "alpha " << alpha;
  }
}

TEST(MotionBlur, OppositeAnglesNegativeDistancesAndNoBlur) {
  const Image tile = sharpen_random_tile({0, 0, 40, 36}, 2);
  const Rect out{12, 10, 28, 26};
  // Opposite angles give the same samples in reverse order, and sines of
  // multiples of 180 degrees in floats are not quite 0: equal up to rounding.
  auto same = [](const Px& a, const Px& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 2e-6f) << what << " " << i;
  };
  const Px base = blur::motion(tile, out, true, 0.0f, 10.0f);
  same(blur::motion(tile, out, true, 180.0f, 10.0f), base, "180");
  same(blur::motion(tile, out, true, 360.0f, 10.0f), base, "360");
  same(blur::motion(tile, out, true, -360.0f, 10.0f), base, "-360");
  same(blur::motion(tile, out, true, -180.0f, 10.0f), base, "-180");
  EXPECT_TRUE(same_bits(blur::motion(tile, out, true, 0.0f, -10.0f), base));
  const Px tilted = blur::motion(tile, out, true, 33.0f, 7.5f);
  same(blur::motion(tile, out, true, 213.0f, 7.5f), tilted, "213");
  EXPECT_FALSE(same_bits(tilted, base));
  for (float d : {0.4f, -0.4f, 0.0f}) EXPECT_TRUE(same_bits(blur::motion(tile, out, true, 45.0f, d), Image::crop(tile, out)));
}

TEST(MotionBlur, SamplesSpanTheSegmentAndMergeIntoFewTaps) {
  const auto pts = blur::motion_offsets(0.0f, 4.0f);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts.front()[0], -2.0f);
  EXPECT_EQ(pts.back()[0], 2.0f);
  // Positive angles tilt the line upward on screen (y grows downward).
  const auto up = blur::motion_offsets(90.0f, 2.5f);
  ASSERT_EQ(up.size(), 4u);
  EXPECT_NEAR(up.back()[1], -1.25f, 1e-6f);
  EXPECT_NEAR(up.back()[0], 0.0f, 1e-6f);
}

TEST(MotionBlur, DirectionAlphaAndNoClamping) {
  // Horizontal stripes survive a horizontal blur, vertical stripes a vertical
  // one; the other direction mixes them.
  const int32_t w = 24, h = 24;
  Px rows, cols;
  rows.reserve(w * h * 4);
  cols.reserve(w * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float r = (y % 2) ? 2.0f : -0.5f, c = (x % 2) ? 2.0f : -0.5f;
      for (float s : {r, r, r, 1.0f}) rows.push_back(s);
      for (float s : {c, c, c, 1.0f}) cols.push_back(s);
    }
  // (cos 90 degrees in floats is not quite 0, so the columns mix a little.)
  const Px along = whole_run(P::MotionBlur{0.0f, 6.0f}, rows, w, h), vertical = whole_run(P::MotionBlur{90.0f, 6.0f}, cols, w, h);
  ASSERT_EQ(along.size(), rows.size());
  ASSERT_EQ(vertical.size(), cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_NEAR(along[i], rows[i], 1e-5f) << i;
    EXPECT_NEAR(vertical[i], cols[i], 1e-5f) << i;
  }
  // Rows 9..15 around row 12: four at 2, three at -0.5.
  const Px mixed = whole_run(P::MotionBlur{90.0f, 6.0f}, rows, w, h);
  EXPECT_NEAR(mixed[(12 * w + 12) * 4], 6.5f / 7.0f, 1e-5f);
  EXPECT_NEAR(mixed[(12 * w + 12) * 4 + 3], 1.0f, 1e-6f);

  // A transparent neighbourhood stays colour 0, alpha 0; beside a lone
  // opaque pixel the colour is that pixel's, not darkened by the clear ones.
  Image tile;
  tile.rect = {0, 0, 9, 1};
  tile.channels = 4;
  tile.data.assign(9 * 4, 0.0f);
  for (std::size_t i = 0; i < tile.data.size(); i += 4) tile.data[i] = 0.9f;  // colour under alpha 0
  tile.data[4 * 4 + 0] = 0.6f;
  tile.data[4 * 4 + 3] = 1.0f;
  const Px got = blur::motion(tile, {0, 0, 9, 1}, true, 0.0f, 2.0f);
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(got[3], 0.0f);
  EXPECT_NEAR(got[3 * 4 + 0], 0.6f, 1e-6f);
  EXPECT_GT(got[3 * 4 + 3], 0.0f);
  EXPECT_LT(got[3 * 4 + 3], 1.0f);
}

TEST(Sharpen, HighPassOfTheSmallestRadiusIsMidGreyWhereOpaque) {
  const Image tile = sharpen_random_tile({0, 0, 20, 16}, 3);
  const Rect out{2, 2, 18, 14};
  const Px got = sharpen::high_pass(tile, out, true, 0.1f);
  const Px own = Image::crop(tile, out);
  for (std::size_t i = 0; i < got.size(); i += 4) {
    EXPECT_EQ(got[i + 3], own[i + 3]);
    // Exact where opaque; elsewhere colour divided by the blurred alpha
    // after the blur may differ from the tile's in the last bit.
    for (std::size_t k = 0; k < 3; ++k) {
      if (own[i + 3] == 1.0f) EXPECT_EQ(got[i + k], 0.5f) << i;
      else if (own[i + 3] > 0.0f) EXPECT_NEAR(got[i + k], 0.5f, 1e-6f) << i;
      else EXPECT_EQ(got[i + k], own[i + k]) << i;
    }
  }
  // Flat areas are mid grey at any radius; detail goes below and above it.
  const Px edge = sharpen::high_pass(step(40, 6), {0, 0, 40, 6}, true, 3.0f);
  EXPECT_NEAR(edge[(2 * 40 + 2) * 4], 0.5f, 1e-5f);
  EXPECT_LT(edge[(2 * 40 + 19) * 4], 0.5f);
  EXPECT_GT(edge[(2 * 40 + 20) * 4], 0.5f);
}

TEST(Sharpen, UnsharpMaskIsNotClampedAndHonoursItsThreshold) {
  const Image src = step(40, 6);
  const Rect all = src.rect;
  const Px strong = sharpen::unsharp(src, all, true, 500.0f, 2.0f, 0.0f);
  EXPECT_GT(strong[(3 * 40 + 20) * 4], 1.0f);
  EXPECT_LT(strong[(3 * 40 + 19) * 4], 0.0f);
  EXPECT_EQ(strong[(3 * 40 + 20) * 4 + 3], 1.0f);
  // Differences at the step stay below 1, so threshold 255 changes nothing.
  EXPECT_TRUE(same_bits(sharpen::unsharp(src, all, true, 500.0f, 2.0f, 255.0f), src.data));

  // Pixels with alpha 0 keep their colour; the smallest radius leaves the
  // rest practically unchanged.
  const Image tile = sharpen_random_tile({0, 0, 20, 16}, 4);
  const Rect out{2, 2, 18, 14};
  const Px own = Image::crop(tile, out);
  const Px got = sharpen::unsharp(tile, out, true, 500.0f, 0.1f, 0.0f);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], own[i], 1e-6f) << i;
  const Px wide = sharpen::unsharp(tile, out, true, 200.0f, 2.0f, 0.0f);
  for (std::size_t i = 0; i < wide.size(); i += 4) {
    EXPECT_EQ(wide[i + 3], own[i + 3]);
    if (own[i + 3] == 0.0f) {
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(wide[i + k], own[i + k]);
    }
  }
}

TEST(Sharpen, SmartSharpenDampsSmallDifferences) {
  const Image tile = sharpen_random_tile({0, 0, 24, 20}, 5);
  const Rect out{3, 3, 21, 17};
  // Without noise reduction it is Unsharp Mask with threshold 0.
  EXPECT_TRUE(same_bits(sharpen::smart(tile, out, true, 180.0f, 1.5f, 0.0f),
                        sharpen::unsharp(tile, out, true, 180.0f, 1.5f, 0.0f)));
  // With it, each change is the unsharp change scaled by 1 - k exp(-40|d|).
  const Px own = Image::crop(tile, out);
  const Px full = sharpen::unsharp(tile, out, true, 100.0f, 1.5f, 0.0f);
  const Px damped = sharpen::smart(tile, out, true, 100.0f, 1.5f, 60.0f);
  std::size_t checked = 0;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (i % 4 == 3 || own[i - i % 4 + 3] == 0.0f) {
      EXPECT_EQ(damped[i], own[i]);
      continue;
    }
    const float d = full[i] - own[i];
    EXPECT_NEAR(damped[i] - own[i], d * (1.0f - 0.6f * std::exp(-40.0f * std::fabs(d))), 1e-5f) << i;
    ++checked;
  }
  EXPECT_GT(checked, 500u);
}

TEST(MotionBlur, OptionsKeepTheirBitsOverTilesAndThreads) {
  const Rect bounds{-37, 11, 300, 240};
  const auto src = random_surface(bounds, 23);
  const P cases[] = {
      P::MotionBlur{37.0f, 25.0f},
      P::MotionBlur{-123.4f, 3.3f},
  };
  for (const P& p : cases) EXPECT_TRUE(ornifex_test::tile_invariant(src, p, bounds)) << p.label();
}

TEST(Sharpen, BlurWithEqualRunsAgreesWithThePlainConvolution) {
  // A random core read with its margin clamped (edge pixels repeated, as the
  // engine reads tiles), a plain random tile, and rows of equal pixels with
  // runs in the middle of the windows.
  const Image core = sharpen_random_tile({0, 0, 12, 9}, 7);
  auto clamped = [&](const Rect& window) {
    Image img;
    img.rect = window;
    img.channels = 4;
    img.data.reserve(std::size_t(window.width()) * window.height() * 4);
    for (int32_t y = window.y0; y < window.y1; ++y)
      for (int32_t x = window.x0; x < window.x1; ++x) {
        const float* p = core.px(std::clamp(x, 0, 11), std::clamp(y, 0, 8));
        img.data.insert(img.data.end(), p, p + 4);
      }
    return img;
  };
  Image runs = sharpen_random_tile({0, 0, 50, 40}, 8);
  for (std::size_t i = 0; i < runs.data.size(); ++i)
    if ((i / 4) % 50 > 10 && (i / 4) % 50 < 30) runs.data[i] = runs.data[(i / 4 / 50) * 200 + i % 4];
  const struct {
    const char* what;
    Image tile;
    Rect out;
    float sigma;
  } cases[] = {
      {"clamped, wide", clamped({-40, -40, 52, 49}), {0, 0, 12, 9}, 12.0f},
      {"clamped, one tap", clamped({-2, -2, 14, 11}), {0, 0, 12, 9}, 0.02f},
      {"random", sharpen_random_tile({0, 0, 40, 30}, 9), {8, 8, 32, 22}, 2.5f},
      {"runs", runs, {6, 6, 44, 34}, 1.9f},
  };
  for (const auto& c : cases) {
    const std::vector<float> taps = blur::gaussian_kernel(c.sigma);
    for (bool alpha : {false, true}) {
      const Px got = blur::conv_sep_runs(c.tile, c.out, taps, alpha);
      const Px want = blur::conv_sep(c.tile, c.out, taps, taps, alpha);
      ASSERT_EQ(got.size(), want.size()) << c.what;
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-6f) << c.what << " " << i;
    }
  }
}

TEST(Sharpen, CatalogueRowsThroughTheEngine) {
  // A bright square on a dark ground, opaque: every row lifts the square's
  // edge past 1 (nothing is clamped), lowers the ground beside it and keeps
  // alpha; a large radius over a small image stays quick.
  const int32_t w = 30, h = 24;
  Px px;
  px.reserve(std::size_t(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float v = (x >= 10 && x < 20 && y >= 8 && y < 16) ? 0.8f : 0.1f;
      for (float s : {v, v, v, 1.0f}) px.push_back(s);
    }
  const P cases[] = {
      P::UnsharpMask{500.0f, 2.0f, 0.0f},
      P::UnsharpMask{50.0f, 400.0f, 0.0f},
      P::SmartSharpen{500.0f, 2.0f, 10.0f},
      P::HighPass{600.0f},
  };
  const std::size_t inside = (std::size_t(10) * w + 10) * 4, outside = (std::size_t(10) * w + 9) * 4;
  for (const P& p : cases) {
    const Px got = whole_run(p, px, w, h);
    ASSERT_EQ(got.size(), px.size()) << p.label();
    EXPECT_GT(got[inside], 1.0f) << p.label();
    EXPECT_LT(got[outside], p.get_if<P::HighPass>() ? 0.5f : px[outside]) << p.label();
    for (std::size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], 1.0f);
  }
}

namespace {

// The sharpening filters read their margin beyond the image clamped
// themselves: given the image alone, or a window padded with its repeated
// edge as the engine reads tiles, they give the same bits; and the widest
// radius over a tiny image reads just its pixels (a uniform image comes back
// from High Pass as mid grey).
TEST(Sharpen, ClampedMarginEqualsThePaddedWindow) {
  const Image core = sharpen_random_tile({3, 2, 17, 12}, 11);
  const Rect bounds = core.rect;
  const Rect out{5, 4, 13, 9};
  for (float radius : {1.5f, 6.0f}) {
    const int32_t m = int32_t(std::ceil(3.0f * radius)) + 1;
    Image padded;
    padded.rect = out.grown(m);
    padded.channels = 4;
    for (int32_t y = padded.rect.y0; y < padded.rect.y1; ++y)
      for (int32_t x = padded.rect.x0; x < padded.rect.x1; ++x) {
        const float* p = core.px(std::clamp(x, bounds.x0, bounds.x1 - 1), std::clamp(y, bounds.y0, bounds.y1 - 1));
        padded.data.insert(padded.data.end(), p, p + 4);
      }
    EXPECT_TRUE(same_bits(sharpen::high_pass(core, out, true, radius, bounds),
                          sharpen::high_pass(padded, out, true, radius)))
        << radius;
    EXPECT_TRUE(same_bits(sharpen::unsharp(core, out, true, 300.0f, radius, 0.0f, bounds),
                          sharpen::unsharp(padded, out, true, 300.0f, radius, 0.0f)))
        << radius;
  }
  for (const Rect tiny : {Rect{0, 0, 1, 1}, Rect{0, 0, 3, 2}}) {
    Px px;
    for (std::size_t i = 0; i < std::size_t(tiny.width()) * tiny.height(); ++i)
      for (float s : {0.2f, 0.6f, 0.9f, 1.0f}) px.push_back(s);
    Px got = px;
    ASSERT_TRUE(apply_flat(got, ornifex_color::kRgbaFloatPacked, tiny, P::HighPass{1000.0f}).ok());
    for (std::size_t i = 0; i < got.size(); i += 4) {
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[i + k], 0.5f, 1e-5f) << i;
      EXPECT_EQ(got[i + 3], 1.0f);
    }
  }
}

}  // namespace
