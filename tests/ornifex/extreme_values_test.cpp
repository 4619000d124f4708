// Filters built on running or prefix sums: one extreme value (huge, or not a
// number) moves no pixel beyond the filter's reach (by more than rounding:
// values below the sums' limit of +-65536 that the extremes leave behind in
// later steps, such as Reduce Noise's ratios, may still round a result by a
// unit in its last place), and transparent areas stay transparent with
// colours in range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue_run.h"
#include "ornifex/algo/blur.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

using nlohmann::json;
using ornifex_test::Rgba;

struct ExtremeCase {
  std::string name;
  json options;
};

// The running-sum box passes of large blurs, the shared box lines (Reduce
// Noise, Oil Paint, Relight, the blur gallery, the gallery effects), the
// gallery's line blurs and the row prefix sums of Shape and Lens Blur.
const std::vector<ExtremeCase>& extreme_cases() {
  static const std::vector<ExtremeCase> all{
      {"gaussianBlur", {{"radius", 12}}},
      {"boxBlur", {{"radius", 9}}},
      {"reduceNoise", json::object()},
      {"shapeBlur", json::object()},
      {"lensBlur", json::object()},
      {"tiltShift", json::object()},
      {"oilPaint", json::object()},
      {"relight", json::object()},
      {"filter.gallery.cutout", json::object()},
      {"filter.gallery.dryBrush", json::object()},
      {"filter.gallery.neonGlow", json::object()},
      {"filter.gallery.sumiE", json::object()},
      {"filter.gallery.waterPaper", json::object()},
  };
  return all;
}

constexpr uint32_t kW = 240, kH = 180;
// The side of the block of extreme values, placed in the middle.
constexpr uint32_t kSide = 10;

// How far the filter reads: the box passes' summed radii, else its margin.
int64_t reach_of(const ornifex_algo::FilterParams& p, uint32_t w = kW, uint32_t h = kH) {
  if (const auto widths = ornifex_algo::blur::box_widths(p)) {
    int64_t r = 0;
    for (uint64_t bw : *widths) r += int64_t(bw / 2);
    return r;
  }
  return p.halo_for(ornifex_algo::Rect{0, 0, int32_t(w), int32_t(h)}).pixels;
}

// A w x h image with a block of extreme values (each of a huge value, a
// larger one and NaN in turn) in its middle changes no pixel further from
// the block than the filter reads.
void expect_nothing_moved_beyond_reach(const ExtremeCase& c, uint32_t w, uint32_t h) {
  auto built = ornifex_zud::params(c.name, c.options);
  ASSERT_TRUE(built.ok()) << c.name << ": " << built.error();
  const ornifex_algo::FilterParams& p = built.value();
  const int64_t reach = reach_of(p, w, h);
  ASSERT_FALSE(p.halo_for(ornifex_algo::Rect{0, 0, int32_t(w), int32_t(h)}).whole_source) << c.name;
  const uint32_t x0 = (w - kSide) / 2, y0 = (h - kSide) / 2;
  ASSERT_LT(reach, int64_t(std::min(x0, y0))) << c.name << ": the image holds no pixel beyond the reach";
  auto distance_to_block = [&](uint32_t x, uint32_t y) {
    auto d = [](uint32_t v, uint32_t lo) {
      return v < lo ? int64_t(lo - v) : v >= lo + kSide ? int64_t(v - (lo + kSide - 1)) : int64_t(0);
    };
    return std::max(d(x, x0), d(y, y0));
  };

  const Rgba clean = Rgba::varied(w, h);
  std::vector<float> want = clean.v;
  ASSERT_FALSE(ornifex_zud::apply_params(want, w, h, p));
  for (float extreme : {5e5f, 5e11f, std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<float> got = clean.v;
    for (uint32_t y = y0; y < y0 + kSide; ++y)
      for (uint32_t x = x0; x < x0 + kSide; ++x)
        for (uint32_t k = 0; k < 4; ++k) got[(std::size_t(y) * w + x) * 4 + k] = extreme;
    ASSERT_FALSE(ornifex_zud::apply_params(got, w, h, p));
    std::size_t moved = 0, checked = 0;
    std::string first;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        if (distance_to_block(x, y) <= reach) continue;
        for (uint32_t k = 0; k < 4; ++k, ++checked) {
          const std::size_t i = (std::size_t(y) * w + x) * 4 + k;
          if (std::fabs(got[i] - want[i]) <= 1e-6f) continue;
          if (moved++ == 0)
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(k) + ": " +
                    std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
        }
      }
    EXPECT_GT(checked, 10000u) << c.name;
    EXPECT_EQ(moved, 0u) << c.name << " " << c.options.dump() << " with a block of " << extreme << ", reach "
                         << reach << ": " << first;
  }
}

class ExtremeBlock : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExtremeBlock, MovesNoPixelBeyondTheReach) { expect_nothing_moved_beyond_reach(extreme_cases()[GetParam()], kW, kH); }

// A wide aperture over a whole work tile sums its output rows side by side
// from prefix rows built in parallel: the rows after an extreme value still
// start again where they should.
TEST(RunningSums, ShapeBlurRowsSideBySideMoveNoPixelBeyondTheReach) {
  expect_nothing_moved_beyond_reach({"shapeBlur", {{"radius", 130}}}, 400, 400);
}

INSTANTIATE_TEST_SUITE_P(RunningSums, ExtremeBlock, ::testing::Range<std::size_t>(0, extreme_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = extreme_cases()[info.param].name;
                           name = name.substr(name.rfind('.') + 1);
                           return name + "_" + std::to_string(info.param);
                         });

// Opaque colours beside a fully transparent half: averaged alpha never goes
// below 0, where every pixel averaged is transparent it is exactly 0, and
// colour stays within the colours averaged.
TEST(RunningSums, TransparentAreasStayTransparentWithColoursInRange) {
  const Rgba src = Rgba::filled(300, 120, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    if (x >= 150) return {0.7f, 0.7f, 0.7f, 0.0f};
    return {float((x * 7 + y) % 13) / 12.0f, float((x * y) % 17) / 16.0f, 0.3f, 1.0f};
  });
  for (const ExtremeCase& c : std::vector<ExtremeCase>{{"gaussianBlur", {{"radius", 12}}},
                                         {"gaussianBlur", {{"radius", 40}}},
                                         {"boxBlur", {{"radius", 9}}},
                                         {"shapeBlur", {{"radius", 20}}}}) {
    auto p = ornifex_zud::params(c.name, c.options);
    ASSERT_TRUE(p.ok());
    const int64_t reach = reach_of(p.value());
    std::vector<float> out = src.v;
    ASSERT_FALSE(ornifex_zud::apply_params(out, 300, 120, p.value()));
    for (uint32_t y = 0; y < 120; ++y)
      for (uint32_t x = 0; x < 300; ++x) {
        const float* px = out.data() + (std::size_t(y) * 300 + x) * 4;
        ASSERT_GE(px[3], 0.0f) << c.name << " " << c.options.dump() << " at " << x << "," << y;
        if (int64_t(x) >= 150 + reach) {
          ASSERT_EQ(px[3], 0.0f) << c.name << " " << c.options.dump() << " at " << x << "," << y;
        }
        for (int k = 0; k < 3; ++k)
          ASSERT_TRUE(px[k] >= 0.0f && px[k] <= 1.0f + 1e-6f)
              << c.name << " " << c.options.dump() << " at " << x << "," << y << " channel " << k << ": " << px[k];
      }
  }
}

}  // namespace
