/*
 * Tests the blur filters at three levels: the kernel, width and band helpers in blur, the per-tile
 * convolution and box passes checked against brute-force double-precision references, and
 * whole-surface runs through apply_in and apply_tiled_with. Both references premultiply colour by
 * the last (alpha) channel, filter, then divide by the filtered alpha and set colour to 0 where
 * alpha is at most 1e-7, so the library is expected to weight colour the same way. The end-to-end
 * tests check uniform borders, tile and thread independence, alpha weighting, cancellation, and
 * that pixels outside the filtered area are left untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ornifex/algo/blur.h"
#include "ornifex/algo/lib.h"
#include "tile_harness.h"

namespace {

using namespace ornifex_algo;
using ornifex_raster::Surface;
using ornifex_test::random_surface;
using ornifex_test::same_bits;
using ornifex_test::tile_invariant;
using P = FilterParams;

constexpr uint32_t kBlurRgbaF = ornifex_color::kRgbaFloatPacked;

// Every pixel of r is set to px, written row-major as r.width()*r.height() copies of the four
// samples.
Surface uniform_surface(const Rect& r, std::array<float, 4> px) {
  Surface s(kBlurRgbaF);
  std::vector<float> v;
  for (std::size_t i = 0; i < std::size_t(r.width()) * r.height(); ++i) v.insert(v.end(), px.begin(), px.end());
  s.write_region(r, v);
  return s;
}

// Samples are uniform in 0..1 from a seeded generator, so each seed gives the same image on every
// run.
Image random_image(const Rect& r, std::size_t c, uint32_t seed) {
  Image img;
  img.rect = r;
  img.channels = c;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  img.data.resize(std::size_t(r.width()) * r.height() * c);
  for (float& v : img.data) v = d(gen);
  return img;
}

TEST(BlurKernel, GaussianTaps) {
  // A sigma of 0.04 yields the single tap 1, which leaves each pixel as it is.
  EXPECT_EQ(blur::gaussian_kernel(0.04f), std::vector<float>{1.0f});
  const auto t4 = blur::gaussian_kernel(4.0f);
  ASSERT_EQ(t4.size(), 25u);  // a = ceil(12) = 12
  const auto t1 = blur::gaussian_kernel(1.0f);
  // Sigma 1 gives radius 3, so 2*3+1 = 7 taps; the loop checks that they are symmetric about the
  // centre and sum to 1.
  ASSERT_EQ(t1.size(), 7u);
  float sum = 0;
  for (std::size_t i = 0; i < t1.size(); ++i) {
    EXPECT_EQ(t1[i], t1[t1.size() - 1 - i]);
    sum += t1[i];
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_GT(t1[3], t1[2]);
}

TEST(BlurKernel, TinySigmaKeepsTheTileButClearsColourWithoutAlpha) {
  Image img = random_image({0, 0, 6, 5}, 4, 11);
  // Pixel 7 is x 1, y 1 in the 6-wide tile; with alpha 0 its colour must come out as 0, while
  // every other sample passes through within 1e-6.
  img.data[4 * 7 + 3] = 0.0f;  // one fully transparent pixel
  const auto out = blur::gaussian(img, img.rect, true, 0.04f);
  ASSERT_EQ(out.size(), img.data.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i / 4 == 7 && i % 4 < 3) EXPECT_EQ(out[i], 0.0f);
    else EXPECT_NEAR(out[i], img.data[i], 1e-6f) << i;
  }
  // Box Blur radius 4.49 is the uniform 9-tap kernel.
  const Image wide = random_image({0, 0, 30, 20}, 4, 12);
  // A radius of 4.49 must give nine equal taps of 1/9, so boxed has to match conv_sep with them
  // bit for bit on the inner rect.
  const std::vector<float> nine(9, 1.0f / 9.0f);
  EXPECT_TRUE(same_bits(blur::boxed(wide, {5, 5, 25, 15}, true, 4.49f),
                        blur::conv_sep(wide, {5, 5, 25, 15}, nine, nine, true)));
}

TEST(BlurKernel, BoxWidths) {
  struct Case {
    FilterParams p;
    std::optional<std::vector<uint64_t>> widths;
  };
  // Gaussian sigmas of 5, 10 and 4.01 get three box widths each, while sigma 4 and NaN get none; a
  // box radius of 4.5 gives 11 = 2*5+1 and 2000 gives 4001, while 4.49, a negative radius and a
  // high-pass filter give none.
  const std::vector<Case> cases = {
      {P::GaussianBlur{5}, std::vector<uint64_t>{9, 9, 11}},
      {P::GaussianBlur{10}, std::vector<uint64_t>{19, 19, 21}},
      {P::GaussianBlur{4.01f}, std::vector<uint64_t>{7, 9, 9}},
      {P::GaussianBlur{4}, std::nullopt},
      {P::GaussianBlur{std::nanf("")}, std::nullopt},
      {P::BoxBlur{4.49f}, std::nullopt},
      {P::BoxBlur{4.5f}, std::vector<uint64_t>{11}},
      {P::BoxBlur{-7}, std::nullopt},
      {P::BoxBlur{2000}, std::vector<uint64_t>{4001}},
      {P::HighPass{50}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(blur::box_widths(c.p), c.widths) << c.p.label();
}

TEST(BlurKernel, BandsAreAlignedToMultiplesOf64) {
  // Bands split at each x that is a multiple of 64 and keep the full height: 60..100 splits at 64,
  // -10..70 splits at 0 and 64, and an empty width gives no band.
  EXPECT_EQ(blur::strips({10, 0, 60, 5}), (std::vector<Rect>{{10, 0, 60, 5}}));
  EXPECT_EQ(blur::strips({60, 0, 100, 5}), (std::vector<Rect>{{60, 0, 64, 5}, {64, 0, 100, 5}}));
  EXPECT_EQ(blur::strips({-10, 0, 70, 5}), (std::vector<Rect>{{-10, 0, 0, 5}, {0, 0, 64, 5}, {64, 0, 70, 5}}));
  EXPECT_TRUE(blur::strips({5, 0, 5, 5}).empty());
}

// Plain reference of the separable convolution (transparent black outside
// the tile, colour weighted by alpha).
std::vector<float> conv_reference(const Image& img, const Rect& out, const std::vector<float>& taps) {
  const std::size_t c = img.channels;
  const int a = int(taps.size() / 2);
  // Colour sample k is premultiplied by the pixel's alpha in the last channel; alpha itself is not
  // weighted, and positions outside the tile read 0.
  auto pm = [&](int x, int y, std::size_t k) -> double {
    if (!img.holds(x, y)) return 0.0;
    const float* p = img.px(x, y);
    return k + 1 < c ? double(p[k]) * p[c - 1] : double(p[k]);
  };
  std::vector<float> res;
  for (int y = out.y0; y < out.y1; ++y)
    for (int x = out.x0; x < out.x1; ++x) {
      std::vector<double> acc(c, 0.0);
      // The weight of offset (i, j) is taps[i+a]*taps[j+a], the same product a horizontal and then
      // a vertical pass would apply.
      for (int j = -a; j <= a; ++j)
        for (int i = -a; i <= a; ++i)
          for (std::size_t k = 0; k < c; ++k) acc[k] += double(taps[j + a]) * taps[i + a] * pm(x + i, y + j, k);
      const double al = acc[c - 1];
      // Colour is divided by the accumulated alpha; where that alpha is at most 1e-7, colour
      // becomes 0.
      for (std::size_t k = 0; k + 1 < c; ++k) res.push_back(al > 1e-7 ? float(acc[k] / al) : 0.0f);
      res.push_back(float(al));
    }
  return res;
}

TEST(BlurKernel, SeparableConvolutionMatchesPlainReference) {
  const Image img = random_image({-3, 5, 37, 40}, 4, 7);
  const Rect out{2, 9, 30, 33};
  for (float sigma : {0.6f, 1.4f, 3.0f}) {
    const auto taps = blur::gaussian_kernel(sigma);
    const auto got = blur::conv_sep(img, out, taps, taps, true);
    const auto want = conv_reference(img, out, taps);
    ASSERT_EQ(got.size(), want.size());
    // The 2e-5 tolerance allows for float accumulation in conv_sep against this double-precision
    // sum.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5f) << "sigma " << sigma << " at " << i;
  }
}

// Plain reference of the box passes with repeated edge pixels beyond bounds.
std::vector<float> box_reference(const std::vector<float>& src, int w, int h, std::size_t c,
                                 const std::vector<uint64_t>& widths) {
  std::vector<double> cur(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    const std::size_t k = i % c;
    // i - k is the pixel's first sample, so i - k + c - 1 is its alpha.
    cur[i] = k + 1 < c ? double(src[i]) * src[i - k + c - 1] : double(src[i]);
  }
  // Each pass repeats the edge of the previous result: with a whole image as
  // bounds that equals padding the original by the total margin.
  int b = 0;
  // The total margin b is the sum of the pass radii: for widths {19, 19, 21}, b = 9 + 9 + 10 = 28,
  // so a 150-wide image is padded to 206.
  for (uint64_t wd : widths) b += int(wd / 2);
  const int pw = w + 2 * b, ph = h + 2 * b;
  std::vector<double> pad(std::size_t(pw) * ph * c);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      for (std::size_t k = 0; k < c; ++k)
        pad[(std::size_t(y) * pw + x) * c + k] =
            cur[(std::size_t(std::clamp(y - b, 0, h - 1)) * w + std::clamp(x - b, 0, w - 1)) * c + k];
  int cw = pw, ch = ph;
  for (uint64_t wd : widths) {
    const int r = int(wd / 2);
    // Each horizontal pass averages 2r+1 neighbours and keeps only the positions whose whole
    // window lies inside, so the width shrinks by 2r and ends back at w.
    const int nw = cw - 2 * r;
    std::vector<double> hp(std::size_t(nw) * ch * c);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < nw; ++x)
        for (std::size_t k = 0; k < c; ++k) {
          double s = 0;
          for (int i = 0; i <= 2 * r; ++i) s += pad[(std::size_t(y) * cw + x + i) * c + k];
          hp[(std::size_t(y) * nw + x) * c + k] = s / (2 * r + 1);
        }
    pad = std::move(hp);
    cw = nw;
  }
  // All vertical passes run after all horizontal ones and shrink the height the same way, back to
  // h.
  for (uint64_t wd : widths) {
    const int r = int(wd / 2);
    const int nh = ch - 2 * r;
    std::vector<double> vp(std::size_t(cw) * nh * c);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < cw; ++x)
        for (std::size_t k = 0; k < c; ++k) {
          double s = 0;
          for (int i = 0; i <= 2 * r; ++i) s += pad[(std::size_t(y + i) * cw + x) * c + k];
          vp[(std::size_t(y) * cw + x) * c + k] = s / (2 * r + 1);
        }
    pad = std::move(vp);
    ch = nh;
  }
  std::vector<float> res(pad.size());
  for (std::size_t i = 0; i < pad.size(); i += c) {
    const double a = pad[i + c - 1];
    for (std::size_t k = 0; k + 1 < c; ++k) res[i + k] = a > 1e-7 ? float(pad[i + k] / a) : 0.0f;
    res[i + c - 1] = float(a);
  }
  return res;
}

TEST(BoxPath, WholeSurfaceMatchesPlainReference) {
  const Rect b{0, 0, 150, 70};
  const Surface src = random_surface(b, 3);
  struct Case {
    FilterParams p;
    std::vector<uint64_t> widths;
  };
  for (const Case& c : {Case{P::GaussianBlur{10}, {19, 19, 21}}, Case{P::BoxBlur{7}, {15}}}) {
    // The filtered area is the whole surface, the setting box_reference models by padding; the
    // widths repeat the BoxWidths cases.
    auto r = apply_in(src, c.p, b, b, nullptr, b);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto got = r.value().read_region(b);
    // The surface is read as 4 interleaved channels per pixel.
    const auto want = box_reference(src.read_region(b), 150, 70, 4, c.widths);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 5e-5f) << c.p.label() << " at " << i;
  }
}

TEST(BoxPath, PerTileBoxPassesMatchReference) {
  // The per-tile form, as the dispatcher would run it if handed a large blur.
  const Image img = random_image({0, 0, 40, 30}, 4, 5);
  // A radius of 6 must mean the single width 13 = 2*6+1.
  const auto got = blur::boxed(img, img.rect, true, 6.0f);
  const auto want = box_reference(img.data, 40, 30, 4, {13});
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 5e-5f) << i;
}

TEST(Blur, UniformImageStaysUniformAtItsBorders) {
  const Rect b{0, 0, 130, 90};
  const std::array<float, 4> px{0.3f, 0.6f, 0.9f, 1.0f};
  const Surface src = uniform_surface(b, px);
  for (const FilterParams& p : {FilterParams(P::GaussianBlur{2}), FilterParams(P::GaussianBlur{10}),
                                FilterParams(P::GaussianBlur{60}), FilterParams(P::BoxBlur{3}),
                                FilterParams(P::BoxBlur{12})}) {
    // Every sample, alpha included, must stay at px, so no border pixel may lose weight to
    // positions beyond the surface.
    auto r = apply_in(src, p, output_area(p, b, b, std::nullopt), b, nullptr, b);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto got = r.value().read_region(b);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], px[i % 4], 1e-5f) << p.label() << " at " << i;
  }
}

TEST(Blur, TileAndThreadIndependence) {
  const Rect b{0, 0, 300, 140};
  const Surface src = random_surface(b, 21);
  // Sigma 10 is one of the cases that BoxWidths maps to box passes, so the list covers both the
  // box form and the smaller convolution radii.
  for (const FilterParams& p : {FilterParams(P::GaussianBlur{2}), FilterParams(P::GaussianBlur{10}),
                                FilterParams(P::BoxBlur{3}), FilterParams(P::BoxBlur{9})})
    EXPECT_TRUE(tile_invariant(src, p, b));
}

TEST(Blur, AlphaWeightsColour) {
  // A half-transparent red pixel among fully transparent green ones: where
  // its alpha spreads the colour stays pure red.
  const Rect b{0, 0, 9, 9};
  // The green pixels have alpha 0, so once premultiplied they add nothing, and only the red
  // pixel's colour can spread.
  Surface src = uniform_surface(b, {0.0f, 1.0f, 0.0f, 0.0f});
  src.write_region({4, 4, 5, 5}, {1.0f, 0.0f, 0.0f, 0.5f});
  for (const FilterParams& p : {FilterParams(P::GaussianBlur{1}), FilterParams(P::BoxBlur{6})}) {
    auto r = apply_in(src, p, b, b, nullptr, b);
    ASSERT_TRUE(r.ok());
    const auto out = r.value().read_region(b);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      // Wherever alpha reached, colour must be pure red; where none did, colour is exactly 0.
      if (out[i + 3] > 1e-7f) {
        EXPECT_NEAR(out[i], 1.0f, 1e-5f) << p.label();
        EXPECT_NEAR(out[i + 1], 0.0f, 1e-6f) << p.label();
      } else {
        EXPECT_EQ(out[i], 0.0f);
        EXPECT_EQ(out[i + 1], 0.0f);
      }
    }
  }
}

TEST(Blur, CancelledBoxPathGivesCancelled) {
  const Rect b{0, 0, 100, 80};
  const Surface src = random_surface(b, 2);
  int polls = 0;
  // The interrupt reports a stop from its fourth poll on, so the run must end as Cancelled rather
  // than with an image.
  ornifex_raster::Interrupt stop{[&] { return ++polls > 3; }, nullptr};
  auto o = apply_tiled_with(src, P::GaussianBlur{20}, b, b, nullptr, 256, b, stop);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(o));
}

TEST(Blur, PixelsOutsideTheAreaKeepTheirValues) {
  const Rect b{0, 0, 120, 80};
  const Surface src = random_surface(b, 9);
  const Rect area{20, 10, 90, 60};
  auto r = apply_in(src, P::GaussianBlur{8}, area, b, nullptr, b);
  ASSERT_TRUE(r.ok());
  // Rows above the area and columns right of it must match the source bit for bit, while the area
  // itself must change.
  EXPECT_TRUE(same_bits(r.value().read_region({0, 0, 120, 10}), src.read_region({0, 0, 120, 10})));
  EXPECT_TRUE(same_bits(r.value().read_region({90, 0, 120, 80}), src.read_region({90, 0, 120, 80})));
  EXPECT_FALSE(same_bits(r.value().read_region(area), src.read_region(area)));
}

}  // namespace
