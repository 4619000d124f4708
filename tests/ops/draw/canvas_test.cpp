#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ops/draw/canvas.h"

namespace d = ops::draw;

namespace {

using Px = std::array<uint8_t, 4>;
constexpr Px kClear{0, 0, 0, 0};
constexpr Px kBlack{0, 0, 0, 255};

std::unique_ptr<d::DrawCanvas> canvas(uint32_t w = 20, uint32_t h = 20) {
  auto c = d::DrawCanvas::create(w, h);
  EXPECT_TRUE(c);
  return c;
}

void draw(d::DrawCanvas& c, const char* data, bool fill = true) {
  const quiba::Status s = c.draw_path_str(data, fill);
  ASSERT_TRUE(s.ok()) << data << ": " << s.error();
}

// A 10 x 10 square at the origin, drawn after whatever transform is set.
constexpr const char* kUnitSquare = "M0 0 H10 V10 H0 Z";

}  // namespace

TEST(DrawCanvas, FilledTriangleIsOpaqueBlackWithSoftDiagonal) {
  auto c = canvas();
  draw(*c, "M0 0 L10 0 L10 10 Z");
  EXPECT_EQ(c->pixel(8, 2), kBlack);   // inside, above the diagonal
  EXPECT_EQ(c->pixel(2, 8), kClear);   // below the diagonal
  EXPECT_EQ(c->pixel(15, 5), kClear);  // right of the triangle
  // Pixels the diagonal cuts in half are partly covered.
  const Px edge = c->pixel(5, 5);
  EXPECT_GT(edge[3], 60);
  EXPECT_LT(edge[3], 200);
  EXPECT_EQ(edge[0], 0);
}

TEST(DrawCanvas, StrokeDrawsTheOutlineOnly) {
  auto c = canvas();
  draw(*c, "M2 2 H12 V12 H2 Z", false);
  EXPECT_EQ(c->pixel(7, 7), kClear);  // inside stays empty
  // A 1-pixel line along y = 2 covers half of rows 1 and 2.
  EXPECT_GT(c->pixel(7, 2)[3], 100);
  EXPECT_GT(c->pixel(7, 1)[3], 100);
  EXPECT_EQ(c->pixel(7, 4), kClear);

  // A stroke of negative or undefined width paints nothing.
  for (float w : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto e = canvas();
    e->set_pen({1, 0, 0, 1}, w);
    draw(*e, "M2 2 H12 V12 H2 Z", false);
    EXPECT_EQ(e->pixel(7, 2), kClear) << w;
  }
}

TEST(DrawCanvas, FailedDrawsLeaveTheSurfaceAlone) {
  struct Case {
    const char* data;
    const char* message;
  } cases[] = {
      {"M 10 10", "Failed to build path"},
      {"", "Failed to build path"},
      {"M0 0 L20 20 L0 20 Q", "path data: expected a number at offset 19"},
  };
  for (const Case& k : cases) {
    auto c = canvas();
    EXPECT_EQ(c->draw_path_str(k.data, true).error(), k.message);
    EXPECT_EQ(c->pixel(2, 15), kClear) << k.data;
  }
}

TEST(DrawCanvas, SaveAndRestoreTheState) {
  auto c = canvas();
  c->save();
  c->set_fill_color({1, 0, 0, 1});
  c->translate(10, 0);
  c->restore();
  draw(*c, kUnitSquare);
  EXPECT_EQ(c->pixel(5, 5), kBlack);  // black again, not moved
  EXPECT_EQ(c->pixel(15, 5), kClear);
  EXPECT_EQ(c->saved_states(), 0u);

  // A restore without a save changes nothing.
  c->set_fill_color({0, 0, 1, 1});
  c->restore();
  draw(*c, "M10 10 H20 V20 H10 Z");
  EXPECT_EQ(c->pixel(15, 15), (Px{0, 0, 255, 255}));
}

TEST(DrawCanvas, InvalidColoursAreIgnoredThePenWidthIsNot) {
  auto c = canvas();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const d::Color bad[] = {{1, 0, 0, 1.5f}, {2, 0, 0, 1}, {-0.1f, 0, 0, 1}, {nan, 0, 0, 1}};
  for (const d::Color& col : bad) {
    c->set_fill_color(col);
    c->set_pen(col, 5);
    EXPECT_EQ(c->fill_paint().color, (d::Color{0, 0, 0, 1}));
    EXPECT_EQ(c->stroke_paint().color, (d::Color{0, 0, 0, 1}));
    EXPECT_EQ(c->stroke_width(), 5);
  }
  c->set_fill_color({-0.0f, 1, 0, 1});  // negative zero is a valid component
  EXPECT_EQ(c->fill_paint().color[1], 1);
}

TEST(DrawCanvas, TransformsApplyBeforeTheCurrentOne) {
  struct Case {
    const char* name;
    void (*set)(d::DrawCanvas&);
    std::vector<std::array<uint32_t, 2>> inside, outside;
  } cases[] = {
      // translate then scale: (1, 1) lands at (x + 2, y + 2).
      {"translate, scale", [](d::DrawCanvas& c) { c.translate(4, 6); c.scale(0.5f, 0.5f); },
       {{{4, 6}}, {{8, 10}}}, {{{3, 6}}, {{9, 10}}, {{4, 11}}}},
      {"scale, translate", [](d::DrawCanvas& c) { c.scale(0.5f, 0.5f); c.translate(4, 6); },
       {{{2, 3}}, {{6, 7}}}, {{{1, 3}}, {{7, 7}}}},
      // A positive angle turns +x toward +y: the square swings left of x = 12.
      {"rotate", [](d::DrawCanvas& c) { c.translate(12, 0); c.rotate(90); },
       {{{3, 1}}, {{11, 8}}}, {{{13, 5}}, {{1, 5}}}},
  };
  for (const Case& k : cases) {
    auto c = canvas();
    k.set(*c);
    draw(*c, kUnitSquare);
    for (auto [x, y] : k.inside) EXPECT_EQ(c->pixel(x, y), kBlack) << k.name << " " << x << "," << y;
    for (auto [x, y] : k.outside) EXPECT_EQ(c->pixel(x, y), kClear) << k.name << " " << x << "," << y;
  }
}

TEST(DrawCanvas, ToImageGivesStraightColour) {
  auto c = canvas(4, 3);
  auto fresh = c->to_image();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->width, 4u);
  EXPECT_EQ(fresh->height, 3u);
  EXPECT_EQ(fresh->data, std::vector<float>(48, 0.0f));

  c->set_fill_color({1, 0, 0, 0.5f});
  draw(*c, "M0 0 H2 V3 H0 Z");
  const auto img = c->to_image();
  ASSERT_TRUE(img.ok());
  const Px stored = c->pixel(1, 1);
  EXPECT_NEAR(stored[3], 128, 1);
  const float* p = img->px(1, 1);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[3], stored[3] / 255.0f);
  EXPECT_EQ(img->px(3, 1)[3], 0.0f);
}

TEST(DrawCanvas, SizesItCannotHave) {
  const std::array<uint32_t, 2> bad[] = {{0, 10}, {10, 0}, {uint32_t(-1), 10}, {40000, 10}, {32767, 32767 * 16}};
  for (auto [w, h] : bad) EXPECT_FALSE(d::DrawCanvas::create(w, h)) << w << "x" << h;
  EXPECT_TRUE(d::DrawCanvas::create(1, 1));
}

TEST(GradientStops, ColoursAndPositionsPairUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> colors, positions;
    std::vector<float> at;  // kept stop positions
    std::vector<float> red;  // their red components
  } cases[] = {
      // An invalid colour is dropped together with its position.
      {"invalid colour", {1, 0, 0, 1, 2, 0, 0, 1, 0, 0, 1, 1}, {0, 0.5f, 1}, {0, 1}, {1, 0}},
      {"clamped and non-finite", {1, 0, 0, 1, 0.5f, 0, 0, 1, 0, 0, 1, 1}, {-2, nan, 1.5f}, {0, 0, 1}, {1, 0.5f, 0}},
      {"infinite position", {1, 0, 0, 1}, {inf}, {0}, {1}},
      {"remainder ignored", {1, 0, 0, 1, 0.5f, 0.5f}, {0.25f}, {0.25f}, {1}},
      {"extra positions ignored", {1, 0, 0, 1}, {0.3f, 0.9f}, {0.3f}, {1}},
      {"order kept", {1, 0, 0, 1, 0, 0, 0, 1}, {0.8f, 0.2f}, {0.8f, 0.8f}, {1, 0}},
      {"no colours", {}, {}, {}, {}},
  };
  for (const Case& k : cases) {
    auto stops = d::gradient_stops(k.colors, k.positions);
    ASSERT_TRUE(stops.ok()) << k.name << ": " << stops.error();
    ASSERT_EQ(stops->size(), k.at.size()) << k.name;
    for (size_t i = 0; i < k.at.size(); ++i) {
      EXPECT_EQ((*stops)[i].position, k.at[i]) << k.name << " " << i;
      EXPECT_EQ((*stops)[i].color[0], k.red[i]) << k.name << " " << i;
    }
  }
  EXPECT_EQ(d::gradient_stops(std::vector<float>{1, 0, 0, 1, 0, 0, 1, 1}, std::vector<float>{0}).error(),
            "gradient needs a position for every colour: 2 colours, 1 positions");
}

TEST(DrawCanvas, Gradients) {
  const std::vector<d::GradientStop> red_blue{{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
  // Left to right across the canvas: red at the left, blue at the right,
  // the end colours beyond the ends.
  auto c = canvas(40, 4);
  c->set_linear_gradient(red_blue, 10, 0, 30, 0);
  draw(*c, "M0 0 H40 V4 H0 Z");
  EXPECT_EQ(c->pixel(2, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c->pixel(37, 1), (Px{0, 0, 255, 255}));
  const Px mid = c->pixel(20, 1);
  EXPECT_NEAR(mid[0], 128, 8);
  EXPECT_NEAR(mid[2], 128, 8);

  // The gradient lives in path coordinates: a translation moves it too.
  auto moved = canvas(40, 4);
  moved->translate(-10, 0);
  moved->set_linear_gradient(red_blue, 10, 0, 30, 0);
  draw(*moved, "M0 0 H50 V4 H0 Z");
  EXPECT_NEAR(moved->pixel(10, 1)[0], 128, 8);

  // Radial: the centre colour inside, the outer colour beyond the radius.
  auto r = canvas(40, 40);
  r->set_radial_gradient(red_blue, 20, 20, 10);
  draw(*r, "M0 0 H40 V40 H0 Z");
  EXPECT_GT(r->pixel(20, 20)[0], 230);
  EXPECT_EQ(r->pixel(2, 2), (Px{0, 0, 255, 255}));

  // One colour, or no extent, fills with one colour; no stop leaves the fill.
  struct Solid {
    const char* name;
    void (*set)(d::DrawCanvas&);
    Px want;
  } solids[] = {
      {"one stop", [](d::DrawCanvas& k) { k.set_linear_gradient({{0.5f, {0, 1, 0, 1}}}, 0, 0, 10, 0); },
       Px{0, 255, 0, 255}},
      {"zero length", [](d::DrawCanvas& k) {
         k.set_linear_gradient({{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}}, 5, 5, 5, 5);
       }, Px{0, 255, 0, 255}},
      {"zero radius", [](d::DrawCanvas& k) {
         k.set_radial_gradient({{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}}, 5, 5, 0);
       }, Px{0, 255, 0, 255}},
      {"no stops", [](d::DrawCanvas& k) { k.set_linear_gradient({}, 0, 0, 10, 0); }, kBlack},
      {"negative radius", [](d::DrawCanvas& k) {
         k.set_radial_gradient({{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}}, 5, 5, -1);
       }, kBlack},
      {"fill replaces a gradient", [](d::DrawCanvas& k) {
         k.set_radial_gradient({{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}}, 5, 5, 5);
         k.set_fill_color({0, 0, 1, 1});
       }, Px{0, 0, 255, 255}},
  };
  for (const Solid& s : solids) {
    auto k = canvas();
    s.set(*k);
    draw(*k, kUnitSquare);
    EXPECT_EQ(k->pixel(1, 1), s.want) << s.name;
    EXPECT_EQ(k->pixel(8, 8), s.want) << s.name;
  }
}

TEST(WarpPath, FrozenAtTheFirstDraw) {
  d::WarpPath p;
  p.move_to(0, 0);
  p.line_to(10, 0);
  p.line_to(10, 10);
  const d::Path* first = p.get_path();
  ASSERT_NE(first, nullptr);
  const size_t verbs = first->verbs.size();
  p.line_to(0, 10);
  p.add_circle(5, 5, 5);
  const d::Path* again = p.get_path();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->verbs.size(), verbs);

  // A path with nothing to draw stays that way, whatever is added later.
  d::WarpPath lone;
  lone.move_to(3, 3);
  EXPECT_EQ(lone.get_path(), nullptr);
  lone.line_to(5, 5);
  lone.rect(0, 0, 4, 4);
  EXPECT_EQ(lone.get_path(), nullptr);
}

TEST(DrawCanvas, NearlyClosedLargeArcFillsTheDisc) {
  // A large arc whose end lies a hair's breadth before its start sweeps
  // almost the whole circle: filled, it covers about πr².
  struct Case {
    float r, offset;
  };
  const Case cases[] = {{80, 0.01f}, {10, 0.001f}, {80, 0.05f}};
  for (const Case& k : cases) {
    const uint32_t side = uint32_t(2 * k.r + 40);
    auto c = canvas(side, side);
    const float cx = side / 2.0f, top = 20;
    const std::string data = "M" + std::to_string(cx) + " " + std::to_string(top) + " A" + std::to_string(k.r) + " " +
                             std::to_string(k.r) + " 0 1 1 " + std::to_string(cx - k.offset) + " " +
                             std::to_string(top) + " Z";
    draw(*c, data.c_str());
    double cover = 0;
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) cover += c->pixel(x, y)[3] / 255.0;
    const double disc = 3.14159265 * k.r * k.r;
    EXPECT_NEAR(cover, disc, 0.02 * disc) << data;
  }
}
