// Lines of text of any length. Long lines are rendered along the line (on a
// transposed raster), which keeps the renderer's work linear in their
// characters; they draw the picture an upright raster draws, up to the
// sampling of edges. Ordinary text and documents keep their exact pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "ops/text/fonts.h"
#include "ops/text/svg_doc.h"
#include "ops/text/text.h"
#include "ops/vectorize/svg_render.h"

namespace {

using ops::RgbaFloatImage;
using ops::text::Orientation;
using ops::text::TextRequest;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The alpha bytes of a picture, row by row.
using Alpha = std::vector<uint8_t>;

Alpha alpha_of(const RgbaFloatImage& im) {
  Alpha out(im.pixel_count());
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::lround(im.data[i * 4 + 3] * 255.0f));
  return out;
}

// What the document renders to on an upright raster.
Alpha upright(const std::string& svg, uint32_t w, uint32_t h) {
  ops::text::RenderSession session;
  auto doc = ops::text::SvgDocument::parse(svg);
  EXPECT_TRUE(doc.ok()) << doc.error();
  auto raster = ops::text::Raster::create(w, h, Orientation::Upright);
  EXPECT_TRUE(raster && raster->render(*doc, 1).ok());
  Alpha out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = raster->at(x, y).a;
  return out;
}

struct Box {
  int x0, y0, x1, y1;
};

// The box of the pixels with ink.
Box ink_box(const Alpha& a, uint32_t w) {
  Box b{int(w), int(a.size() / w), -1, -1};
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    const int x = int(i % w), y = int(i / w);
    b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  }
  return b;
}

// The same picture up to the sampling of edges: the same extent to a pixel,
// the same ink to a percent, and no pixel more than an eighth of full
// coverage apart.
void expect_same_picture(const Alpha& got, const Alpha& want, uint32_t w, std::string_view what) {
  ASSERT_EQ(got.size(), want.size());
  double sum_got = 0, sum_want = 0;
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    sum_got += got[i];
    sum_want += want[i];
    worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
  }
  ASSERT_GT(sum_want, 255 * 100) << what;
  EXPECT_NEAR(sum_got, sum_want, sum_want * 0.01) << what;
  EXPECT_LE(worst, 32) << what;
  const Box g = ink_box(got, w), e = ink_box(want, w);
  EXPECT_NEAR(g.x0, e.x0, 1) << what;
  EXPECT_NEAR(g.x1, e.x1, 1) << what;
  EXPECT_NEAR(g.y0, e.y0, 1) << what;
  EXPECT_NEAR(g.y1, e.y1, 1) << what;
}

struct Line {
  std::string text;
  std::string_view family = "Inter";
  std::string_view anchor = "start";
  float x = 10;
  float size = 10;
};

TextRequest request(const Line& l) {
  TextRequest req;
  req.text = l.text;
  req.family = l.family;
  req.anchor = l.anchor;
  req.x = l.x;
  req.y = 25;
  req.size = l.size;
  return req;
}

// Text of the scripts and features the lines below mix.
const std::string kAccents = "\u00dcn\u00efc\u00f6d\u00e9 fa\u00e7ade \u2014 \u00abAV\u00bb \u00bd";
const std::string kMarks = "e\u0301 n\u0303 a\u0308\u0304 x\u0336\u0337";
const std::string kRtl = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd 42 \u0645\u0631\u062d\u0628\u0627 ";
const std::string kCjk = "\u6f22\u5b57\u4e00\u304b\u30ab";
const std::string kEmoji =
    "\U0001F600\U0001F44D\U0001F3FD\U0001F468\u200d\U0001F469\u200d\U0001F467\U0001F1E9\U0001F1EA";

// Ordinary text stays on an upright raster: its pixels are exactly those of
// the upright rendering of its document, as they always were.
TEST(LongText, OrdinaryTextDrawsExactlyTheUprightPicture) {
  const Line lines[] = {
      {.text = "Hamburgefonts AV To fi", .size = 32},
      {.text = kAccents, .anchor = "middle", .x = 200, .size = 20},
      {.text = kMarks, .size = 24},
      {.text = kRtl + "123", .anchor = "end", .x = 390, .size = 24},
      {.text = "abc " + kCjk + " " + kEmoji + " x", .size = 18},
      {.text = "fn main() { a -> b != c; }", .family = "JetBrains", .size = 16},
      // As long as a line gets before it is drawn along the line.
      {.text = repeat("Lorem ipsum ", ops::text::kUprightTextChars / 12) + "abcd", .x = -10, .size = 5},
  };
  for (const Line& l : lines) {
    RgbaFloatImage im(400, 40);
    const TextRequest req = request(l);
    ASSERT_TRUE(ops::text::draw_text(im, req).ok());
    EXPECT_EQ(alpha_of(im), upright(ops::text::text_document(req, 400, 40), 400, 40)) << l.text;
  }
}

// Long lines of every kind of script draw what the upright raster draws:
// shaping, ligatures, marks, right-to-left runs, characters no font holds
// and anchors are the same layout, only the edges are sampled the other way.
TEST(LongText, LongLinesDrawTheUprightPicture) {
  const Line lines[] = {
      {.text = repeat("AVAWAY To fi fl office. ", 12)},
      {.text = repeat("a -> b != c; ", 24), .family = "JetBrains", .anchor = "middle", .x = 2000},
      {.text = repeat(kCjk, 60)},
      {.text = repeat(kEmoji, 30), .anchor = "end", .x = 3990},
      {.text = repeat(kRtl, 15), .anchor = "end", .x = 3990},
      {.text = repeat(kMarks + " " + kAccents + " ", 10), .anchor = "middle", .x = 2000},
  };
  for (const Line& l : lines) {
    ASSERT_GT(quiba::utf8_count(l.text), ops::text::kUprightTextChars);
    RgbaFloatImage im(4000, 40);
    const TextRequest req = request(l);
    ASSERT_TRUE(ops::text::draw_text(im, req).ok());
    expect_same_picture(alpha_of(im), upright(ops::text::text_document(req, 4000, 40), 4000, 40), 4000,
                        l.text.substr(0, 24));
  }
}

// A raster of the ink holds the box of the text, however large the picture,
// with exactly the pixels the whole raster has there.
TEST(LongText, InkRastersHoldTheBoxOfTheTextWithTheSamePixels) {
  constexpr uint32_t kSide = 2000;
  const Line lines[] = {
      {.text = "Hamburgefonts " + kAccents, .x = 600, .size = 24},
      {.text = kRtl + kEmoji, .anchor = "end", .x = 1999, .size = 30},
      {.text = repeat(kMarks + " " + kCjk + " ", 40), .anchor = "middle", .x = 1000, .size = 12},
      {.text = repeat("Off the picture ", 4), .x = 2500},
      {.text = repeat("Through the left edge ", 4), .x = -100},
  };
  for (const Line& l : lines) {
    const Orientation o =
        quiba::utf8_count(l.text) > ops::text::kUprightTextChars ? Orientation::Transposed : Orientation::Upright;
    TextRequest req = request(l);
    req.y = 1500;
    ops::text::RenderSession session;
    auto doc = ops::text::SvgDocument::parse(ops::text::text_document(req, kSide, kSide));
    ASSERT_TRUE(doc.ok()) << doc.error();
    auto whole = ops::text::Raster::create(kSide, kSide, o, ops::text::Extent::Whole);
    auto ink = ops::text::Raster::create(kSide, kSide, o, ops::text::Extent::Ink);
    ASSERT_TRUE(whole && ink);
    ASSERT_TRUE(whole->render(*doc, 1).ok());
    ASSERT_TRUE(ink->render(*doc, 1).ok());
    EXPECT_EQ(whole->held_pixels(), uint64_t(kSide) * kSide);
    EXPECT_LT(ink->held_pixels(), uint64_t(kSide) * kSide / 40) << l.text;
    size_t differing = 0, inked = 0;
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        const auto a = whole->at(x, y), b = ink->at(x, y);
        differing += a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
        inked += a.a != 0;
      }
    EXPECT_EQ(differing, 0u) << l.text;
    EXPECT_EQ(inked == 0, l.x > kSide) << l.text;
  }
}

const std::string kHead = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"60\">";
const std::string kLong = repeat("Long text ", 30);  // 300 characters

std::string long_text(std::string_view attrs = "") {
  return "<text x=\"5\" y=\"30\" font-size=\"4\"" + std::string(attrs) + ">" + kLong + "</text>";
}

// A document goes along its lines only when one text of it is long and
// nothing in it is drawn differently that way.
TEST(LongText, DocumentsGoAlongTheLineOnlyWithLongTextAndNothingDrawnOtherwise) {
  const std::string short_text = "<text x=\"5\" y=\"30\">" + repeat("ab", ops::text::kUprightTextChars / 2) + "</text>";
  const std::pair<std::string, Orientation> cases[] = {
      {kHead + long_text() + "</svg>", Orientation::Transposed},
      {kHead + "<text>" + kLong.substr(0, 150) + "<tspan fill=\"red\">" + kLong.substr(150) + "</tspan></text></svg>",
       Orientation::Transposed},
      {kHead +
           "<defs><linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient></defs><g transform=\"rotate(3)\">"
           "<rect width=\"9\" height=\"9\"/><path d=\"M0 0L9 9\"/>" +
           long_text(" style=\"fill-opacity: .5\"") + "</g></svg>",
       Orientation::Transposed},
      {kHead + short_text + "</svg>", Orientation::Upright},
      {kHead + short_text + short_text + "</svg>", Orientation::Upright},
      {kHead + "<desc>" + kLong + "</desc>" + short_text + "</svg>", Orientation::Upright},
      {kHead + "<g opacity=\"0.5\">" + long_text() + "</g></svg>", Orientation::Upright},
      {kHead + long_text(" filter=\"url(#f)\"") + "</svg>", Orientation::Upright},
      {kHead + long_text(" style=\"fill:red; opacity:0.5\"") + "</svg>", Orientation::Upright},
      {kHead + long_text(" writing-mode=\"tb\"") + "</svg>", Orientation::Upright},
      {kHead + "<style>text{opacity:.5}</style>" + long_text() + "</svg>", Orientation::Upright},
      {"<?xml-stylesheet type=\"text/css\" href=\"data:text/css,text{opacity:.5}\"?>" + kHead + long_text() + "</svg>",
       Orientation::Upright},
      {kHead + "<image href=\"data:,\"/>" + long_text() + "</svg>", Orientation::Upright},
      {kHead + "<svg x=\"1\">" + long_text() + "</svg></svg>", Orientation::Upright},
      {kHead + long_text() + "<mask id=\"m\"/></svg>", Orientation::Upright},
      {kHead + long_text(), Orientation::Upright},  // unfinished
  };
  for (const auto& [svg, orientation] : cases) EXPECT_EQ(ops::text::orientation_for(svg), orientation) << svg;
}

// Entities are not expanded to find long text: one naming a file would read
// it, so a text made of entities is counted without them.
TEST(LongText, DocumentsAreReadWithoutTheirEntities) {
  const std::string path = ::testing::TempDir() + "long_text_entity.txt";
  ASSERT_TRUE(std::ofstream(path) << kLong);
  for (const std::string& entity : {"SYSTEM \"file://" + path + "\"", "\"" + kLong + "\""}) {
    const std::string svg = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY t " + entity + ">]>" + kHead +
                            "<text x=\"5\" y=\"30\">&t;</text></svg>";
    EXPECT_EQ(ops::text::orientation_for(svg), Orientation::Upright) << entity;
  }
  std::remove(path.c_str());
}

std::variant<RgbaFloatImage, std::string> rendered(const std::string& svg) {
  return ops::vectorize::svg_to_image(svg, 1);
}

// What a document going along its lines may hold draws alike that way:
// shapes, strokes, gradients, transforms and styled spans of text.
TEST(LongText, DocumentsAlongTheLineDrawTheUprightPicture) {
  const std::string svg =
      kHead +
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/>"
      "</linearGradient></defs>"
      "<rect x=\"2.5\" y=\"3\" width=\"300\" height=\"20\" rx=\"4\" fill=\"url(#g)\" stroke=\"black\"/>"
      "<g transform=\"rotate(4 300 30) scale(1.5 1)\"><path d=\"M10 40 C 60 0 120 80 190 30 Z\" fill=\"green\"/>"
      "<circle cx=\"300\" cy=\"30\" r=\"12\" fill=\"none\" stroke=\"orange\" stroke-width=\"3\" "
      "stroke-dasharray=\"4 2\"/></g>"
      "<polyline points=\"0,59 100,40 200,58\" fill=\"none\" stroke=\"purple\"/>"
      "<text x=\"300\" y=\"50\" font-size=\"4\" text-anchor=\"middle\" stroke=\"black\" stroke-width=\"0.2\">" +
      kLong.substr(0, 100) + "<tspan fill=\"url(#g)\" dy=\"-3\">" + kLong.substr(100, 100) + "</tspan>" +
      kLong.substr(200) + "</text></svg>";
  ASSERT_EQ(ops::text::orientation_for(svg), Orientation::Transposed);
  auto r = rendered(svg);
  ASSERT_TRUE(std::holds_alternative<RgbaFloatImage>(r)) << std::get<std::string>(r);
  expect_same_picture(alpha_of(std::get<RgbaFloatImage>(r)), upright(svg, 600, 60), 600, "shapes and text");
}

// A document that stays upright renders exactly as before.
TEST(LongText, DocumentsThatStayUprightDrawExactlyTheUprightPicture) {
  for (const std::string& svg : {kHead + "<g opacity=\"0.5\">" + long_text() + "</g></svg>",
                                 kHead + "<text x=\"5\" y=\"30\">Hello <tspan fill=\"red\">SVG</tspan></text></svg>"}) {
    auto r = rendered(svg);
    ASSERT_TRUE(std::holds_alternative<RgbaFloatImage>(r)) << std::get<std::string>(r);
    EXPECT_EQ(alpha_of(std::get<RgbaFloatImage>(r)), upright(svg, 600, 60)) << svg;
  }
}

}  // namespace
