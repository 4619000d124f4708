/*
 * Checks the ops::metrics figures (stats, compare, histogram, dominant_colors, perceptual_hash) on
 * small hand-built images and seeded noise. stats is held bit for bit against reference_stats, a
 * plain single-threaded fold, at 1, 3 and 8 pool threads. The histogram and the hash are compared
 * across thread counts. Other tests pin clip limits, NaN handling, tolerances, ordering and the
 * exact error strings.
 */
#include "ops/metrics/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/parallel.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::solid;
namespace m = ops::metrics;

constexpr float kMetricNaN = std::numeric_limits<float>::quiet_NaN();

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The statistics written the plain way: one loop per figure, row-major.
m::ImageStats reference_stats(const RgbaFloatImage& im) {
  m::ImageStats s;
  const size_t n = im.pixel_count();
  for (int c = 0; c < 4; ++c) {
    // lo and hi start at the extremes of double; a NaN fails both comparisons below, so it never
    // becomes the min or max.
    double sum = 0, sq = 0, lo = std::numeric_limits<double>::max(), hi = -lo;
    uint64_t low = 0, high = 0;
    for (size_t i = 0; i < n; ++i) {
      const double v = im.data[i * 4 + c];
      sum += v;
      sq += v * v;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      // v != v catches NaN, which counts as clipped low; the else keeps a value from counting as
      // both low and high.
      if (v <= m::kClipLow || v != v) ++low;
      else if (v >= m::kClipHigh) ++high;
    }
    s.mean[c] = sum / double(n);
    // E[v²] − mean² can come out slightly negative from rounding, so it is clamped to 0, and a NaN
    // variance gives 0.
    double var = sq / double(n) - s.mean[c] * s.mean[c];
    s.stddev[c] = std::sqrt(var != var ? 0.0 : std::max(var, 0.0));
    s.min[c] = lo;
    s.max[c] = hi;
    s.clipped_low[c] = double(low) / double(n);
    s.clipped_high[c] = double(high) / double(n);
  }
  uint64_t translucent = 0;
  // A NaN alpha fails the comparison, so it does not count as translucent.
  for (size_t i = 0; i < n; ++i) translucent += double(im.data[i * 4 + 3]) < m::kClipHigh;
  s.transparent_fraction = double(translucent) / double(n);
  // Images narrower or shorter than 3 have no interior pixel, so sharpness keeps the ImageStats
  // default.
  if (im.width >= 3 && im.height >= 3) {
    auto y = [&](uint32_t x, uint32_t yy) {
      const float* p = im.px(x, yy);
      // The grouping fixes the order of the additions, which matters because the results are
      // compared bit for bit.
      return (0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2];
    };
    double sum = 0, sq = 0;
    for (uint32_t yy = 1; yy + 1 < im.height; ++yy) {
      for (uint32_t x = 1; x + 1 < im.width; ++x) {
        // A 4-neighbour Laplacian of luma over interior pixels only; sharpness is the variance of
        // these values.
        const double lap = y(x - 1, yy) + y(x + 1, yy) + y(x, yy - 1) + y(x, yy + 1) - 4.0 * y(x, yy);
        sum += lap;
        sq += lap * lap;
      }
    }
    // The number of interior pixels; for 3x3 it is 1, so the variance is 0.
    const double cnt = double(im.width - 2) * double(im.height - 2);
    const double var = sq / cnt - (sum / cnt) * (sum / cnt);
    s.sharpness = var != var ? 0.0 : std::max(var, 0.0);
  }
  return s;
}

void expect_same_stats(const m::ImageStats& a, const m::ImageStats& b) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(same(a.mean[c], b.mean[c])) << c;
    EXPECT_TRUE(same(a.min[c], b.min[c])) << c;
    EXPECT_TRUE(same(a.max[c], b.max[c])) << c;
    EXPECT_TRUE(same(a.stddev[c], b.stddev[c])) << c;
    EXPECT_TRUE(same(a.clipped_low[c], b.clipped_low[c])) << c;
    EXPECT_TRUE(same(a.clipped_high[c], b.clipped_high[c])) << c;
  }
  EXPECT_TRUE(same(a.sharpness, b.sharpness)) << a.sharpness << " vs " << b.sharpness;
  EXPECT_TRUE(same(a.transparent_fraction, b.transparent_fraction));
}

TEST(Stats, MatchesThePlainFoldOnRandomImagesWithAnyThreadCount) {
  // Sizes around the row bands of the parallel passes, and one with NaNs.
  for (auto [w, h] : {std::pair{1u, 1u}, {2u, 2u}, {3u, 3u}, {37u, 33u}, {101u, 70u}}) {
    // 1x1 and 2x2 skip sharpness, and 3x3 has a single interior pixel. The seed varies with the
    // size, so each image differs.
    RgbaFloatImage im = noisy(w, h, w * 131 + h);
    if (w > 30) {
      // Index 5 is the green of pixel 1, and 4 * 17 + 3 is the alpha of pixel 17, so a colour
      // channel and the alpha channel each see a NaN.
      im.data[5] = kMetricNaN;
      im.data[4 * 17 + 3] = kMetricNaN;
    }
    const m::ImageStats want = reference_stats(im);
    for (int threads : {1, 3, 8}) {
      auto got = quiba::pool::with_threads(threads, [&] { return m::stats(im); });
      ASSERT_TRUE(got.ok());
      SCOPED_TRACE(testing::Message() << w << "x" << h << " threads " << threads);
      expect_same_stats(*got, want);
    }
  }
}

TEST(Stats, SmallImagesClipLimitsAndTranslucency) {
  const RgbaFloatImage one = solid(1, 1, 0.25f, 0.5f, 1.0f, 1.0f);
  // A single pixel has zero spread in every channel. Its alpha of 1 is not below the opaque limit.
  auto s = m::stats(one);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->stddev, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(s->sharpness, 0.0);
  EXPECT_EQ(s->transparent_fraction, 0.0);

  // Columns: exactly 0 (low), exactly 1 (high), 0.5 (neither), NaN (low);
  // alphas 1, 0.999, 0 and NaN: only the 0 is below the opaque limit.
  RgbaFloatImage im(4, 1);
  const float v[4] = {0.0f, 1.0f, 0.5f, kMetricNaN};
  const float a[4] = {1.0f, 0.999f, 0.0f, kMetricNaN};
  for (uint32_t x = 0; x < 4; ++x) {
    float* p = im.px(x, 0);
    p[0] = p[1] = p[2] = v[x];
    p[3] = a[x];
  }
  s = m::stats(im);
  ASSERT_TRUE(s.ok());
  // Colour: 0 and NaN are low (2 of 4 = 0.5), and 1 alone is high (0.25).
  EXPECT_EQ(s->clipped_low[0], 0.5);
  EXPECT_EQ(s->clipped_high[0], 0.25);
  EXPECT_EQ(s->clipped_low[3], 0.5);   // 0 and NaN
  EXPECT_EQ(s->clipped_high[3], 0.5);  // 1 and 0.999 (above 254.5/255)
  // Only the alpha of 0 counts; NaN does not compare below the limit.
  EXPECT_EQ(s->transparent_fraction, 0.25);
  EXPECT_EQ(s->min[0], 0.0);  // NaN replaces neither extreme
  EXPECT_EQ(s->max[0], 1.0);
  // The NaN enters the sum, so the mean is NaN.
  EXPECT_TRUE(std::isnan(s->mean[0]));
  EXPECT_EQ(s->stddev[0], 0.0);  // a NaN variance gives 0

  // Width 0 with height 5 is still zero-sized.
  EXPECT_EQ(m::stats(RgbaFloatImage(0, 5)).error(), "stats: zero-sized image");
}

TEST(Stats, SharpnessOfAFlatAndOfAnEdgedImage) {
  // Every Laplacian of a flat image is 0, so their variance is 0.
  EXPECT_EQ(m::stats(solid(9, 9, 0.3f, 0.3f, 0.3f, 1))->sharpness, 0.0);
  // A 4 x 3 image whose pixel (1, 1) is white: the two interior Laplacians
  // are -4 Y and +Y with Y = 1 (Rec. 601 weights sum to 1), variance 6.25.
  RgbaFloatImage im = solid(4, 3, 0, 0, 0, 1);
  std::fill(im.px(1, 1), im.px(1, 1) + 3, 1.0f);
  // Mean of −4 and 1 is −1.5, and the mean of the squares is (16 + 1) / 2 = 8.5, so the variance
  // is 8.5 − 2.25 = 6.25.
  EXPECT_NEAR(m::stats(im)->sharpness, 6.25, 1e-12);
}

TEST(Compare, DifferencesToleranceAndAlpha) {
  RgbaFloatImage a = solid(2, 2, 0.5f, 0.5f, 0.5f, 1);
  RgbaFloatImage b = a;
  // Identical images have mse 0, which gives an infinite PSNR.
  auto self = m::compare(a, a, true, 0);
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->mse, 0.0);
  EXPECT_EQ(self->psnr, std::numeric_limits<double>::infinity());
  EXPECT_EQ(self->differing_pixels, 0u);

  b.px(0, 0)[3] = 0.0f;  // only alpha differs
  // With the flag false, alpha is ignored and the images match.
  EXPECT_EQ(m::compare(a, b, false, 0)->differing_pixels, 0u);
  EXPECT_EQ(m::compare(a, b, false, 0)->mse, 0.0);
  auto with_alpha = m::compare(a, b, true, 0);
  EXPECT_EQ(with_alpha->differing_pixels, 1u);
  // One of 16 channel values (2x2 pixels, 4 channels) differs by 1, so mse = mae = 1/16 and PSNR =
  // 10·log10(1/mse) = 10·log10 16.
  EXPECT_EQ(with_alpha->mse, 1.0 / 16);
  EXPECT_EQ(with_alpha->mae, 1.0 / 16);
  EXPECT_EQ(with_alpha->max_diff, 1.0);
  EXPECT_EQ(with_alpha->differing_fraction, 0.25);
  EXPECT_DOUBLE_EQ(with_alpha->psnr, 10 * std::log10(16.0));

  // A difference equal to the tolerance does not count; one above it does.
  RgbaFloatImage c = solid(2, 1, 0.5f, 0.5f, 0.5f, 1);
  // Pixel 0 differs by exactly 0.25 in green and pixel 1 by 0.375 in blue; at tolerance 0.25 only
  // pixel 1 counts, and at 0 both count.
  c.px(0, 0)[1] = 0.75f;
  c.px(1, 0)[2] = 0.875f;
  EXPECT_EQ(m::compare(c, solid(2, 1, 0.5f, 0.5f, 0.5f, 1), true, 0.25f)->differing_pixels, 1u);
  EXPECT_EQ(m::compare(c, solid(2, 1, 0.5f, 0.5f, 0.5f, 1), true, 0.0f)->differing_pixels, 2u);

  EXPECT_EQ(m::compare(RgbaFloatImage(2, 2), RgbaFloatImage(3, 2), true, 0).error(),
            "compare: dimensions differ — 2x2 vs 3x2");
  // Equal but zero-sized dimensions pass the dimension check and fail as zero-sized.
  EXPECT_EQ(m::compare(RgbaFloatImage(0, 2), RgbaFloatImage(0, 2), true, 0).error(), "compare: zero-sized image");
}

TEST(Histogram, BinsLimitsAndClamping) {
  RgbaFloatImage im(5, 1);
  const float v[5] = {0.5f, 1.0f, -3.0f, 7.0f, kMetricNaN};
  // The same value fills all four channels, so every channel's counts must match the same
  // expectation.
  for (uint32_t x = 0; x < 5; ++x) std::fill(im.px(x, 0), im.px(x, 0) + 4, v[x]);
  auto h = m::histogram(im, 16);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->bins, 16u);
  for (int c = 0; c < 4; ++c) {
    std::vector<uint32_t> want(16, 0);
    want[8] = 1;   // 0.5
    want[15] = 2;  // 1 and 7
    want[0] = 2;   // -3 and NaN
    EXPECT_EQ(h->counts[c], want);
  }
  // With one bin, all five values, clamped or NaN, land in it.
  h = m::histogram(im, 1);
  EXPECT_EQ(h->counts[2], std::vector<uint32_t>{5});
  EXPECT_EQ(m::histogram(im, 0).error(), "histogram: bins must be 1..=256, got 0");
  EXPECT_EQ(m::histogram(im, 257).error(), "histogram: bins must be 1..=256, got 257");
  // The bin count is checked before the size, so a 0x0 image reports the bins error.
  EXPECT_EQ(m::histogram(RgbaFloatImage(0, 0), 300).error(), "histogram: bins must be 1..=256, got 300");
  EXPECT_EQ(m::histogram(RgbaFloatImage(0, 3), 4).error(), "histogram: zero-sized image");
}

TEST(Histogram, CountsDoNotDependOnTheThreadCount) {
  // Odd sizes, so rows do not split evenly between threads.
  const RgbaFloatImage im = noisy(77, 95, 4);
  auto one = quiba::pool::with_threads(1, [&] { return m::histogram(im, 256); });
  auto many = quiba::pool::with_threads(8, [&] { return m::histogram(im, 256); });
  ASSERT_TRUE(one.ok() && many.ok());
  EXPECT_EQ(one->counts, many->counts);
  uint64_t total = 0;
  // Every value lands in some bin, so each channel's counts add up to the pixel count.
  for (uint32_t v : one->counts[3]) total += v;
  EXPECT_EQ(total, im.pixel_count());
}

TEST(DominantColors, CellsCountsTiesAndTransparency) {
  // Every alpha is 0.49, below 0.5, so no pixel is counted and the list is empty.
  EXPECT_TRUE(m::dominant_colors(solid(3, 3, 1, 0, 0, 0.49f), 5)->empty());

  // Four pixels in one cell (their mean is the colour, not the cell centre),
  // then two cells of two pixels each: the lower cell index comes first.
  RgbaFloatImage im(8, 1);
  // The first four pixels share one cell (4 of 8 = share 0.5); the last alpha of 0.5 is not below
  // the cut, so that pixel counts.
  const float px[8][4] = {{0.01f, 0.02f, 0.03f, 1}, {0.03f, 0.02f, 0.01f, 1}, {0.02f, 0.02f, 0.02f, 1},
                          {0.02f, 0.02f, 0.02f, kMetricNaN},  // NaN alpha is not below 0.5
                          {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 0, 0.5f}};
  for (uint32_t x = 0; x < 8; ++x) std::copy(px[x], px[x] + 4, im.px(x, 0));
  auto c = m::dominant_colors(im, 10);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c->size(), 3u);
  EXPECT_EQ((*c)[0].share, 0.5);
  EXPECT_EQ(int((*c)[0].r), 5);  // 0.02 * 255 = 5.1
  EXPECT_EQ(int((*c)[0].g), 5);
  EXPECT_EQ(((*c)[1].g), 0);  // blue (cell 15) before green (cell 240)
  EXPECT_EQ(((*c)[1].b), 255);
  EXPECT_EQ(((*c)[2].g), 255);
  // The second argument caps the number of colours returned.
  EXPECT_EQ(m::dominant_colors(im, 1)->size(), 1u);
  EXPECT_EQ(m::dominant_colors(RgbaFloatImage(4, 0), 1).error(), "dominant_colors: zero-sized image");
}

TEST(PerceptualHash, FlatRampsAndThreads) {
  // Flat images whose cell sums are exact (cells differ in size here).
  EXPECT_EQ(*m::perceptual_hash(solid(40, 30, 0, 0, 0, 1)), 0u);
  EXPECT_EQ(*m::perceptual_hash(solid(40, 30, 0.5f, 0.5f, 0.5f, 1)), 0u);
  EXPECT_EQ(*m::perceptual_hash(solid(1, 1, 0.7f, 0.1f, 0.3f, 1)), 0u);
  // For each width, a ramp rising left to right gives every bit clear, and a falling one gives
  // every bit set.
  for (uint32_t w : {9u, 10u, 50u}) {
    RgbaFloatImage up(w, 5), down(w, 5);
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        std::fill(up.px(x, y), up.px(x, y) + 3, float(x) / float(w));
        std::fill(down.px(x, y), down.px(x, y) + 3, 1.0f - float(x) / float(w));
      }
    }
    EXPECT_EQ(*m::perceptual_hash(up), 0u) << w;
    EXPECT_EQ(*m::perceptual_hash(down), ~uint64_t(0)) << w;
  }
  const RgbaFloatImage im = noisy(123, 77, 9);
  // The hash must not depend on how rows are split between threads.
  EXPECT_EQ(*quiba::pool::with_threads(1, [&] { return m::perceptual_hash(im); }),
            *quiba::pool::with_threads(8, [&] { return m::perceptual_hash(im); }));
  EXPECT_EQ(m::perceptual_hash(RgbaFloatImage(0, 0)).error(), "perceptual_hash: zero-sized image");
}

}  // namespace
