// The stylize, other and video catalogue filters as scripts reach them:
// `Engine._oxFilter` on an image handle, pixels read back from the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "js/handles.h"
#include "js/runtime.h"

namespace h = js::handles;
namespace runtime = quiba::js::runtime;

namespace {

using Px = std::vector<float>;

class EffectFilterNatives : public ::testing::Test {
 protected:
  void SetUp() override { h::clear_all(); }
  void TearDown() override { h::clear_all(); }

  // Filters a w x h RGBA image through the native and returns its pixels.
  static Px filter(const Px& px, uint32_t w, uint32_t hgt, const std::string& name, const std::string& options) {
    const uint64_t id = h::insert(h::image_entry(js::JsImage(px, w, hgt)));
    const std::string call = "Engine._oxFilter(" + std::to_string(id) + ", '" + name + "', '" + options + "', -1)";
    auto r = runtime::eval_script(call);
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "") << call;
    const js::JsImage* img = h::image_ptr(id);
    return img ? img->data : Px{};
  }
  static Px flat(uint32_t w, uint32_t hgt, const Px& pixel) {
    Px v;
    v.reserve(std::size_t(w) * hgt * pixel.size());
    for (uint32_t i = 0; i < w * hgt; ++i) v.insert(v.end(), pixel.begin(), pixel.end());
    return v;
  }
  static Px at(const Px& v, uint32_t w, uint32_t x, uint32_t y) {
    const auto p = v.begin() + std::ptrdiff_t((std::size_t(y) * w + x) * 4);
    return Px(p, p + 4);
  }
};

TEST_F(EffectFilterNatives, PerPixelFilters) {
  EXPECT_EQ(filter({0.75f, 0.5f, 0.2f, 1}, 1, 1, "solarize", "{}"), (Px{0.25f, 0.5f, 0.2f, 1}));
  EXPECT_EQ(filter({1.2f, 0, 1, 0.5f}, 1, 1, "invert", "{}"), (Px{1.0f - 1.2f, 1, 0, 0.5f}));
  EXPECT_EQ(filter({1, 0, 0, 0.5f}, 1, 1, "desaturate", "{}"), (Px{0.299f, 0.299f, 0.299f, 0.5f}));
  Px hsb = filter({1, 0, 0, 1}, 1, 1, "hsbHsl", R"({"inputMode":"rgb","rowOrder":"hsb"})");
  EXPECT_EQ(hsb, (Px{0, 1, 1, 1}));
  EXPECT_EQ(filter({1, 1, 1, 1, 0, 0, 0, 1}, 2, 1, "colorToAlpha", "{}"), (Px{1, 1, 1, 0, 0, 0, 0, 1}));
  // Custom with offset 255 adds 1.0 to every colour channel.
  EXPECT_EQ(filter(flat(3, 3, {0.25f, 0.5f, 0, 0.4f}), 3, 3, "custom", R"({"offset":255})"),
            flat(3, 3, {1.25f, 1.5f, 1, 0.4f}));
}

TEST_F(EffectFilterNatives, NeighbourhoodFilters) {
  EXPECT_EQ(filter(flat(5, 4, {0.1f, 0.8f, 0.3f, 1}), 5, 4, "findEdges", "{}"), flat(5, 4, {1, 1, 1, 1}));
  EXPECT_EQ(filter(flat(5, 4, {0.1f, 0.8f, 0.3f, 1}), 5, 4, "emboss", "{}"), flat(5, 4, {0.5f, 0.5f, 0.5f, 1}));

  // Red = the column: mosaic cells of 10 on 25 columns, the last one 5 wide.
  Px cols;
  for (uint32_t x = 0; x < 25; ++x) cols.insert(cols.end(), {float(x), 0, 0, 1});
  const Px m = filter(cols, 25, 1, "mosaic", R"({"cellSize":10})");
  for (uint32_t x = 0; x < 25; ++x) EXPECT_EQ(m[x * 4], x < 10 ? 4.5f : x < 20 ? 14.5f : 22.0f) << x;

  // Offset 10 to the right with wrap: the right 10 columns come first.
  const Px o = filter(cols, 25, 1, "offset", R"({"horizontal":10,"undefinedAreas":"wrap"})");
  for (uint32_t x = 0; x < 25; ++x) EXPECT_EQ(o[x * 4], float((x + 15) % 25)) << x;

  // Maximum with radius 1.5 reaches a 5 x 5 square.
  Px dot = flat(9, 9, {0, 0, 0, 1});
  dot[(4 * 9 + 4) * 4] = 1.0f;
  const Px mx = filter(dot, 9, 9, "maximum", R"({"radius":1.5})");
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 9; ++x)
      EXPECT_EQ(mx[(y * 9 + x) * 4], (x >= 2 && x <= 6 && y >= 2 && y <= 6) ? 1.0f : 0.0f) << x << "," << y;
}

TEST_F(EffectFilterNatives, VideoFilters) {
  // Row y holds y in red; oddFields rebuilds rows 0, 2 and 4 from their neighbours.
  Px rows;
  for (uint32_t y = 0; y < 5; ++y) rows.insert(rows.end(), {float(y), 0, 0, 1});
  const Px d = filter(rows, 1, 5, "deInterlace", R"({"eliminate":"oddFields"})");
  EXPECT_EQ(d, (Px{1, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 3, 0, 0, 1}));

  // Yellow is too bright for NTSC: its chroma shrinks, its luma stays.
  const Px y = filter({1, 1, 0, 1}, 1, 1, "ntscColors", "{}");
  auto luma = [](const Px& p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; };
  EXPECT_NEAR(luma(y), luma({1, 1, 0, 1}), 2e-3f);
  EXPECT_LT(y[0] - y[2], 1.0f);
  EXPECT_EQ(y[3], 1.0f);
}

TEST_F(EffectFilterNatives, MotionBlur) {
  // Red 1 at column 1 of 5: distance 1 along the row averages 1/4, 1/2, 1/4.
  Px dot = flat(5, 1, {0, 0, 0, 1});
  dot[4] = 1.0f;
  const Px m = filter(dot, 5, 1, "motionBlur", R"({"angle":180,"distance":1})");
  const float want[] = {0.25f, 0.5f, 0.25f, 0, 0};
  for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(m[x * 4], want[x]) << x;
  EXPECT_EQ(m[4 * 4 + 3], 1.0f);
}

}  // namespace
