#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ops/draw/path.h"

namespace d = ops::draw;

namespace {

using V = d::Verb;

struct Parsed {
  quiba::Status status;
  std::optional<d::Path> path;
};

Parsed parse(const std::string& text) {
  d::PathBuilder b;
  Parsed out{d::read_path_data(text, b), std::nullopt};
  out.path = std::move(b).finish();
  return out;
}

// The path as text, one verb after another with its points, for readable
// comparisons: "M0,0 L10,0 C1,2 3,4 5,6 Z".
std::string show(const d::Path& p) {
  std::string s;
  size_t i = 0;
  auto pt = [&](size_t k) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g", double(p.points[k].x), double(p.points[k].y));
    return std::string(buf);
  };
  for (V v : p.verbs) {
    if (!s.empty()) s += ' ';
    switch (v) {
      case V::Move: s += "M" + pt(i++); break;
      case V::Line: s += "L" + pt(i++); break;
      case V::Cubic: s += "C" + pt(i) + " " + pt(i + 1) + " " + pt(i + 2); i += 3; break;
      case V::Close: s += "Z"; break;
    }
  }
  return s;
}

}  // namespace

TEST(PathData, CommandsBecomeVerbsAndPoints) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"M0 0 L10 0 L10 10 Z", "M0,0 L10,0 L10,10 Z"},
      // Further pairs after a move are lines, relative after a relative move.
      {"M1 1 2 2 3 3", "M1,1 L2,2 L3,3"},
      {"m1 1 2 2 3 3", "M1,1 L3,3 L6,6"},
      {"M1 2 h3 v4 H0 V0", "M1,2 L4,2 L4,6 L0,6 L0,0"},
      // A relative move after a close starts from the closed contour's start.
      {"M10 10 L20 10 L20 20 z m5 5 l1 0", "M10,10 L20,10 L20,20 Z M15,15 L16,15"},
      // A segment right after a close starts a new contour at the start.
      {"M10 10 L20 10 Z L0 0", "M10,10 L20,10 Z M10,10 L0,0"},
      // Separators: commas, tabs, line breaks, numbers run together.
      {"M1,2\tL3,4\r\nL-5-6", "M1,2 L3,4 L-5,-6"},
      {"M.5.5L1e1,-2E-1", "M0.5,0.5 L10,-0.2"},
      {"M+1 +2 L3. 4.", "M1,2 L3,4"},
      {"  M0 0 L1 1  \n\t ", "M0,0 L1,1"},
      {"M0 0 C1 2 3 4 5 6", "M0,0 C1,2 3,4 5,6"},
      {"M1 1 c1 2 3 4 5 6", "M1,1 C2,3 4,5 6,7"},
      // S reflects the last cubic control about the current point, or uses
      // the current point after any other command.
      {"M0 0 C0 10 10 10 10 0 S20 -10 20 0", "M0,0 C0,10 10,10 10,0 C10,-10 20,-10 20,0"},
      {"M0 0 L5 5 S10 10 20 0", "M0,0 L5,5 C5,5 10,10 20,0"},
      // Q becomes the equivalent cubic; T reflects the last quadratic control.
      {"M0 0 Q3 6 6 0", "M0,0 C2,4 4,4 6,0"},
      {"M0 0 Q3 6 6 0 T12 0", "M0,0 C2,4 4,4 6,0 C8,-4 10,-4 12,0"},
      {"M0 0 t6 0", "M0,0 C0,0 2,0 6,0"},
      // An arc with a zero radius is a line; one that ends where it starts is
      // left out.
      {"M0 0 A0 5 0 0 1 10 0", "M0,0 L10,0"},
      {"M0 0 L5 0 A5 5 0 0 1 5 0", "M0,0 L5,0"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    ASSERT_TRUE(p.status.ok()) << c.text << ": " << p.status.error();
    ASSERT_TRUE(p.path.has_value()) << c.text;
    EXPECT_EQ(show(*p.path), c.path) << c.text;
  }
}

TEST(PathData, MalformedDataNamesTheOffset) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"L10 10", "path data must begin with a move command (offset 0)"},
      {"  10 10", "path data: unexpected character at offset 2"},
      {"M10", "path data: expected a number at offset 3"},
      {"M10 10 L x", "path data: expected a number at offset 9"},
      {"M10 10 X 5", "path data: unexpected character at offset 7"},
      {"M0 0 L1 1 Z 5 5", "path data: unexpected character at offset 12"},
      {"M0 0 A5 5 0 2 0 10 0", "path data: expected an arc flag 0 or 1 at offset 12"},
      {"M1e 5", "path data: expected a number at offset 2"},
      {"M0 0 L1 -", "path data: expected a number at offset 8"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.status.error(), c.message) << c.text;
  }
}

TEST(PathData, ArcFlagsMayRunTogether) {
  const Parsed a = parse("M0 0 a10 10 0 1120 0");
  const Parsed b = parse("M0 0 a10 10 0 1 1 20 0");
  ASSERT_TRUE(a.status.ok()) << a.status.error();
  ASSERT_TRUE(a.path && b.path);
  EXPECT_EQ(show(*a.path), show(*b.path));
}

TEST(PathData, HalfCircleArcPassesThroughTheTop) {
  const Parsed p = parse("M0 0 A 10 10 0 0 1 20 0");
  ASSERT_TRUE(p.status.ok());
  ASSERT_TRUE(p.path);
  ASSERT_EQ(p.path->verbs, (std::vector<V>{V::Move, V::Cubic, V::Cubic}));
  const auto& pts = p.path->points;
  // First cubic ends at the top (10, -10) (upwards on the y-down surface),
  // the second at the arc's end.
  EXPECT_NEAR(pts[3].x, 10, 1e-4);
  EXPECT_NEAR(pts[3].y, -10, 1e-4);
  EXPECT_NEAR(pts[6].x, 20, 1e-4);
  EXPECT_NEAR(pts[6].y, 0, 1e-4);
  // Every point of the curves stays within the half circle's box.
  for (const auto& q : pts) {
    EXPECT_GE(q.x, -1e-4);
    EXPECT_LE(q.x, 20 + 1e-4);
    EXPECT_LE(q.y, 1e-4);
  }

  // The other sweep bulges downwards; a large arc takes three quarters and
  // more; radii too small for the ends grow until they fit.
  const Parsed down = parse("M0 0 A 10 10 0 0 0 20 0");
  ASSERT_TRUE(down.path);
  EXPECT_NEAR(down.path->points[3].y, 10, 1e-4);
  const Parsed small = parse("M0 0 A 1 1 0 0 1 20 0");
  ASSERT_TRUE(small.path);
  EXPECT_EQ(show(*small.path), show(*p.path));
  const Parsed large = parse("M0 0 A 10 10 0 1 1 10 10");
  ASSERT_TRUE(large.path);
  EXPECT_GE(large.path->verbs.size(), 4u);  // three quarter-turns at least
  EXPECT_NEAR(large.path->points.back().x, 10, 1e-4);
  EXPECT_NEAR(large.path->points.back().y, 10, 1e-4);
}

TEST(PathData, RotatedEllipseArc) {
  // An ellipse with radii 20 and 10 turned by 90°: its long axis runs along
  // y, so the half from (0,0) to (0,40) bulges by the short radius.
  const Parsed p = parse("M0 0 A 20 10 90 0 1 0 40");
  ASSERT_TRUE(p.path);
  ASSERT_EQ(p.path->verbs.size(), 3u);
  EXPECT_NEAR(p.path->points[3].x, 10, 1e-3);
  EXPECT_NEAR(p.path->points[3].y, 20, 1e-3);
}

TEST(PathBuilder, NothingToDrawFinishesToNothing) {
  const char* texts[] = {"", "   ", "M 10 10", "M0 0 M5 5", "M0 0 Z", "M1e999 0 L1 1"};
  for (const char* t : texts) {
    const Parsed p = parse(t);
    EXPECT_TRUE(p.status.ok()) << t;
    EXPECT_FALSE(p.path.has_value()) << t;
  }
  d::PathBuilder nan;
  nan.move_to(0, 0);
  nan.line_to(std::numeric_limits<float>::quiet_NaN(), 1);
  EXPECT_FALSE(std::move(nan).finish().has_value());
}

TEST(PathBuilder, SegmentsWithoutAMoveAndShapes) {
  struct Case {
    const char* name;
    void (*build)(d::PathBuilder&);
    const char* path;  // nullptr: nothing to draw
  } cases[] = {
      {"line without move starts there", [](d::PathBuilder& b) { b.line_to(3, 4); b.line_to(5, 6); },
       "M3,4 L5,6"},
      {"curve without move starts at its control",
       [](d::PathBuilder& b) { b.cubic_to(1, 2, 3, 4, 5, 6); }, "M1,2 C1,2 3,4 5,6"},
      {"close without contour", [](d::PathBuilder& b) { b.close(); b.line_to(1, 1); }, nullptr},
      {"rect", [](d::PathBuilder& b) { b.rect(1, 2, 10, 5); }, "M1,2 L11,2 L11,7 L1,7 Z"},
      {"empty rect is a contour", [](d::PathBuilder& b) { b.rect(1, 2, 0, 0); }, "M1,2 L1,2 L1,2 L1,2 Z"},
      {"negative rect refused", [](d::PathBuilder& b) { b.rect(0, 0, -1, 5); }, nullptr},
      {"NaN rect refused",
       [](d::PathBuilder& b) { b.rect(0, 0, std::numeric_limits<float>::quiet_NaN(), 5); }, nullptr},
      {"circle", [](d::PathBuilder& b) { b.circle(10, 10, 10); },
       "M20,10 C20,15.5228 15.5228,20 10,20 C4.47715,20 0,15.5228 0,10 C0,4.47715 4.47715,0 10,0 "
       "C15.5228,0 20,4.47715 20,10 Z"},
      {"zero circle is degenerate but closed", [](d::PathBuilder& b) { b.circle(3, 4, 0); },
       "M3,4 C3,4 3,4 3,4 C3,4 3,4 3,4 C3,4 3,4 3,4 C3,4 3,4 3,4 Z"},
  };
  for (const Case& c : cases) {
    d::PathBuilder b;
    c.build(b);
    const auto path = std::move(b).finish();
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.name;
    } else {
      ASSERT_TRUE(path.has_value()) << c.name;
      EXPECT_EQ(show(*path), c.path) << c.name;
    }
  }
}
