/*
 * Checks the canvas and path natives by calling them by name through call_row, and the script
 * classes built on them. A native answers with a string (empty on success, otherwise the error
 * text), a double handle id or -1, the JSON text of a new image, or Undefined for natives that
 * ignore bad ids. Rendered images are read back from the handle table as straight RGBA floats. The
 * script tests run through the shared script fixture, and the SVG canvas output is compared as
 * text and also rendered by the external rsvg-convert tool.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "js/handles.h"
#include "js/natives.h"
#include "ops/codecs/io.h"
#include "script_fixture.h"

namespace h = js::handles;
using quiba::js::natives::ArgValue;
using quiba::js::natives::call_row;
using quiba::js::natives::NativeResult;
using quiba::js::natives::Undefined;

namespace {

class CanvasNatives : public ::testing::Test {
 protected:
  // Handles are cleared on both sides, so the handle counts checked in each test are its own.
  void SetUp() override { h::clear_all(); }
  void TearDown() override { h::clear_all(); }

  static NativeResult call(std::string_view name, std::vector<ArgValue> args) {
    return call_row(name, std::move(args));
  }
  // std::get throws bad_variant_access when the native answered with something other than a
  // string, which fails the test.
  static std::string text(std::string_view name, std::vector<ArgValue> args) {
    return std::get<std::string>(call(name, std::move(args)));
  }
  static double create_canvas(int32_t w, int32_t h) {
    return std::get<double>(call("_createCanvas", {w, h}));
  }
  static double create_path() { return std::get<double>(call("_createPath", {})); }
  // The image of a _canvasToImage answer, straight floats.
  static const js::JsImage& image_of(const std::string& answer) {
    // Parses the native's JSON answer and returns a reference into the handle table, valid until
    // the handles are cleared.
    const auto j = nlohmann::json::parse(answer);
    return *h::image_ptr(j.at("id").get<uint64_t>());
  }
  static std::vector<float> px(const js::JsImage& im, uint32_t x, uint32_t y) {
    // Pixels are row-major with four floats each: pixel (8, 2) of a 20-wide image starts at (2 *
    // 20 + 8) * 4 = 192.
    const float* p = im.data.data() + (size_t(y) * im.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

}  // namespace

// _canvasFill only sets the fill colour, and the restore drops the red, so the triangle (0,0),
// (10,0), (10,10) is drawn in the default black. (8,2) lies inside it, (2,8) outside, and (5,5)
// sits on its diagonal edge, where antialiasing gives partial alpha.
TEST_F(CanvasNatives, TriangleSaveRestoreAndToImage) {
  const double c = create_canvas(20, 20);
  ASSERT_GT(c, 0);
  EXPECT_EQ(h::get_dims(uint64_t(c)), (std::pair<uint32_t, uint32_t>{20, 20}));
  call("_canvasSave", {c});
  EXPECT_EQ(text("_canvasFill", {c, 1.0f, 0.0f, 0.0f, 1.0f}), "");
  call("_canvasRestore", {c});
  EXPECT_EQ(text("_canvasDrawPathStr", {c, std::string("M0 0 L10 0 L10 10 Z"), int32_t{0}}), "");
  // A path holding only a move has nothing to fill; this native's text is capitalised, unlike the
  // one from _canvasDrawPath.
  EXPECT_EQ(text("_canvasDrawPathStr", {c, std::string("M 10 10"), int32_t{0}}), "Failed to build path");

  const std::string answer = text("_canvasToImage", {c});
  // The test expects the image to get the id that follows the canvas, since nothing else was
  // inserted in between.
  const uint64_t image_id = uint64_t(c) + 1;
  EXPECT_EQ(answer, "{\"id\":" + std::to_string(image_id) + ",\"width\":20,\"height\":20}");
  const js::JsImage& im = image_of(answer);
  EXPECT_EQ(px(im, 8, 2), (std::vector<float>{0, 0, 0, 1}));  // black after the restore
  EXPECT_EQ(px(im, 2, 8), (std::vector<float>{0, 0, 0, 0}));
  const float edge = px(im, 5, 5)[3];
  EXPECT_GT(edge, 0.2f);
  EXPECT_LT(edge, 0.8f);
  // The canvas stays usable and each call makes a new image.
  EXPECT_NE(text("_canvasToImage", {c}), answer);
}

// 7e9 names no handle however many the tests before made in this process.
TEST_F(CanvasNatives, UnknownHandles) {
  // Failing natives name the ids as passed, keeping a fraction such as 2.5; a path passed as a
  // canvas, or a canvas passed as a path, is refused like an unknown id. _canvasToImage puts its
  // error into a JSON object instead.
  const double c = create_canvas(4, 4);
  const double p = create_path();
  const std::string cs = std::to_string(uint64_t(c));
  const std::string ps = std::to_string(uint64_t(p));
  struct Case {
    const char* name;
    std::vector<ArgValue> args;
    std::string answer;
  } cases[] = {
      {"_canvasFill", {7e9, 0.0f, 0.0f, 0.0f, 1.0f}, "invalid canvas handle 7000000000"},
      {"_canvasPen", {-1.0, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}, "invalid canvas handle -1"},
      {"_canvasDrawPathStr", {p, std::string("M0 0 L1 1"), int32_t{0}}, "invalid canvas handle " + ps},
      {"_canvasDrawPath", {c, 7e9, int32_t{0}}, "invalid canvas/path handle " + cs + "/7000000000"},
      {"_canvasDrawPath", {p, c, int32_t{1}}, "invalid canvas/path handle " + ps + "/" + cs},
      {"_canvasLinearGradient", {2.5, 0.0f, 0.0f, 1.0f, 1.0f, std::vector<float>{}, std::vector<float>{}},
       "invalid canvas handle 2.5"},
      {"_canvasRadialGradient", {7e9, 0.0f, 0.0f, 1.0f, std::vector<float>{}, std::vector<float>{}},
       "invalid canvas handle 7000000000"},
      {"_canvasToImage", {7e9}, "{\"error\":\"invalid canvas handle 7000000000\"}"},
  };
  for (const Case& k : cases) EXPECT_EQ(text(k.name, k.args), k.answer) << k.name;

  // The state, transform and path-building natives ignore unknown ids.
  const std::pair<const char*, std::vector<ArgValue>> quiet[] = {
      {"_canvasSave", {7e9}},
      {"_canvasRestore", {7e9}},
      {"_canvasTranslate", {7e9, 1.0f, 1.0f}},
      {"_canvasScale", {p, 1.0f, 1.0f}},
      {"_canvasRotate", {7e9, 1.0f}},
      {"_pathMoveTo", {c, 1.0f, 1.0f}},
      {"_pathLineTo", {7e9, 1.0f, 1.0f}},
      {"_pathQuadTo", {7e9, 1.0f, 1.0f, 2.0f, 2.0f}},
      {"_pathCubicTo", {7e9, 1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f}},
      {"_pathRect", {7e9, 1.0f, 1.0f, 2.0f, 2.0f}},
      {"_pathCircle", {7e9, 1.0f, 1.0f, 2.0f}},
      {"_pathClose", {7e9}},
  };
  for (const auto& [name, args] : quiet) {
    EXPECT_TRUE(std::holds_alternative<Undefined>(call(name, args))) << name;
  }
  // Neither the failing nor the ignored calls added or removed a handle.
  EXPECT_EQ(h::size(), 2u);
}

TEST_F(CanvasNatives, SizesNoSurfaceCanHave) {
  // Sides of zero or below are refused, and so is 100000x100000, which is too large; each gives -1
  // and no handle.
  for (auto [w, hh] : std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {-1, 10}, {10, -5}, {100000, 100000}}) {
    EXPECT_EQ(create_canvas(w, hh), -1) << w << "x" << hh;
  }
  EXPECT_EQ(h::size(), 0u);
  // A script keeps the -1 id; the canvas functions then report it.
  EXPECT_EQ(text("_canvasFill", {-1.0, 0.0f, 0.0f, 0.0f, 1.0f}), "invalid canvas handle -1");
}

// The path is built at its first draw and later edits are ignored: (8,2) lies in the first
// triangle and is opaque, while (4,16) lies in the rectangle that was added later and stays
// transparent.
TEST_F(CanvasNatives, PathIsFrozenAtItsFirstDraw) {
  const double c = create_canvas(20, 20);
  const double p = create_path();
  call("_pathMoveTo", {p, 0.0f, 0.0f});
  call("_pathLineTo", {p, 10.0f, 0.0f});
  call("_pathLineTo", {p, 10.0f, 10.0f});
  EXPECT_EQ(text("_canvasDrawPath", {c, p, int32_t{0}}), "");
  // Added after the first draw: not part of the path.
  call("_pathRect", {p, 0.0f, 12.0f, 8.0f, 8.0f});
  EXPECT_EQ(text("_canvasDrawPath", {c, p, int32_t{0}}), "");
  const js::JsImage& im = image_of(text("_canvasToImage", {c}));
  EXPECT_EQ(px(im, 8, 2)[3], 1.0f);
  EXPECT_EQ(px(im, 4, 16)[3], 0.0f);

  // A lone move never has anything to draw, however it grows later.
  const double lone = create_path();
  call("_pathMoveTo", {lone, 3.0f, 3.0f});
  EXPECT_EQ(text("_canvasDrawPath", {c, lone, int32_t{1}}), "failed to build path");
  call("_pathLineTo", {lone, 9.0f, 9.0f});
  EXPECT_EQ(text("_canvasDrawPath", {c, lone, int32_t{0}}), "failed to build path");
}

// Colours are flat groups of four floats with one position each. The middle colour has red 2, so
// it is dropped together with its position 0.5, leaving red at 0 and blue at 1; x = 20 of 40 is
// halfway, so about 0.5 red and 0.5 blue.
TEST_F(CanvasNatives, GradientColoursKeepTheirOwnPositions) {
  const double c = create_canvas(40, 2);
  // The invalid middle colour goes with its position: red at 0, blue at 1.
  EXPECT_EQ(text("_canvasLinearGradient", {c, 0.0f, 0.0f, 40.0f, 0.0f,
                                           std::vector<float>{1, 0, 0, 1, 2, 0, 0, 1, 0, 0, 1, 1},
                                           std::vector<float>{0, 0.5f, 1}}),
            "");
  EXPECT_EQ(text("_canvasDrawPathStr", {c, std::string("M0 0 H40 V2 H0 Z"), int32_t{0}}), "");
  const js::JsImage& im = image_of(text("_canvasToImage", {c}));
  const std::vector<float> mid = px(im, 20, 0);
  EXPECT_NEAR(mid[0], 0.5f, 0.05f);
  EXPECT_NEAR(mid[2], 0.5f, 0.05f);

  // Eight floats make two colours, but there is only one position, so the gradient is refused.
  EXPECT_EQ(text("_canvasRadialGradient", {c, 0.0f, 0.0f, 5.0f, std::vector<float>{1, 0, 0, 1, 0, 0, 1, 1},
                                           std::vector<float>{0}}),
            "gradient needs a position for every colour: 2 colours, 1 positions");
}

// ------------------------------------------------------------ script classes

namespace {
using CanvasScript = quiba_test::ScriptTest;
}  // namespace

// svgD writes at most three decimals: 2.0004 gives 2, 1/3 gives 0.333, and -0.0001 gives "-0" with
// its sign kept. A lineTo with no move before it leaves a leading space. A circle at (10,10) with
// radius 2 moves to (12,10) and draws two half arcs, through (8,10) and back.
TEST_F(CanvasScript, PathHandleWritesItsPathData) {
  struct Case {
    const char* build;
    const char* svg_d;
  } cases[] = {
      {"p.rect(0, 0, 10, 5)", "M0,0 L10,0 L10,5 L0,5 Z"},
      {"p.moveTo(1.5, 2.0004).lineTo(-0.0001, 1/3).close()", "M1.5,2 L-0,0.333 Z"},
      {"p.moveTo(0, 0).quadTo(1, 2, 3, 4).cubicTo(1, 2, 3, 4, 5, 6.25)", "M0,0 Q1,2 3,4 C1,2 3,4 5,6.25"},
      {"p.lineTo(1, 1).circle(10, 10, 2)", " L1,1 M12,10 A2,2 0 1 1 8,10 A2,2 0 1 1 12,10 Z"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(run(std::string("const p = Engine.createPath(); ") + k.build + "; p.svgD"), k.svg_d) << k.build;
  }
}

// The script wrappers throw each native's text as the error message. In 'M0 0 L 1 %', the % sits
// at offset 9.
TEST_F(CanvasScript, CanvasHandleThrowsTheNativesTexts) {
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"c.drawPathStr('M 10 10')", "Failed to build path"},
      {"c.drawPath(Engine.createPath().moveTo(1, 1), true)", "failed to build path"},
      {"c.drawPathStr('M0 0 L 1 %')", "path data: expected a number at offset 9"},
      {"Engine.createCanvas(0, 5).fill('red')", "createCanvas: size 0x5 is empty — a canvas needs at least 1x1 pixels"},
      {"c.linearGradient([0, 0], [1, 0], ['red', 'blue'], [0])",
       "gradient needs a position for every colour: 2 colours, 1 positions"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(run(std::string("const c = Engine.createCanvas(8, 8); try { ") + k.script +
                  "; 'no error' } catch (e) { e.message }"),
              k.result)
        << k.script;
  }
  // Traced: red is set, blue is saved over and dropped, translate(2,0) shifts the red 4x4 square
  // to x from 2 to 6, so pixel (3,1) has red 1 and pixel (1,1) stays transparent.
  EXPECT_EQ(run("const c = Engine.createCanvas(8, 6);"
                "const img = c.fill('#ff0000').save().fill([0, 0, 1, 1]).restore().translate(2, 0).scale(1, 1)"
                "  .rotate(0).radialGradient([4, 4], 3, ['#ffffff', [0, 0, 0, 1]], [0, 1]).fill('red')"
                "  .drawPathStr('M0 0 H4 V4 H0 Z').toImage();"
                "[c.width, c.height, img.width, img.height, img.getPixel(px(3, 1)).r, img.getPixel(px(1, 1)).a].join()"),
            "8,6,8,6,1,0");
}

// The path data is copied as given, with the default fill rgba(0,0,0,1).
TEST_F(CanvasScript, SvgCanvasText) {
  EXPECT_EQ(run("const s = Engine.createSVGCanvas(100, 50); s.drawPathStr('M0 0 L10 0 L10 10 Z'); String(s)"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\" viewBox=\"0 0 100 50\">"
            "<path d=\"M0 0 L10 0 L10 10 Z\" fill=\"rgba(0,0,0,1)\"/></svg>");
  // Gradients go into defs and are numbered across both kinds in creation order (lg1, then rg2).
  // #00ff0080 has alpha 128/255, written as 0.502. Transforms add up until restore, after which
  // only translate(1,2) remains. The empty path draws nothing, and the text's attribute and
  // content are escaped.
  EXPECT_EQ(run("const s = Engine.createSVGCanvas(10, 10);"
                "s.translate(1, 2).save().rotate(45).pen('#00ff0080', 2.5)"
                " .drawPath(Engine.createPath().moveTo(0, 0).lineTo(5, 5), true).restore()"
                " .linearGradient([0, 0], [10, 0], ['#ff0000', [0, 0, 1, 0.5]], [0, 1]).drawPathStr('M0 0 H4 V4 Z')"
                " .radialGradient([5, 5], 4, ['#ffffff', '#000000'], [0, 1]).drawPathStr('')"
                " .drawText('a<b & c', 1, 9, { font: 'x\" onload=\"y', anchor: 'middle', size: 8 });"
                "String(s)"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" viewBox=\"0 0 10 10\"><defs>"
            "<linearGradient id=\"lg1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\">"
            "<stop offset=\"0\" stop-color=\"rgba(255,0,0,1)\"/><stop offset=\"1\" stop-color=\"rgba(0,0,255,0.5)\"/>"
            "</linearGradient>"
            "<radialGradient id=\"rg2\" gradientUnits=\"userSpaceOnUse\" cx=\"5\" cy=\"5\" r=\"4\">"
            "<stop offset=\"0\" stop-color=\"rgba(255,255,255,1)\"/><stop offset=\"1\" stop-color=\"rgba(0,0,0,1)\"/>"
            "</radialGradient></defs>"
            "<path d=\"M0,0 L5,5\" fill=\"none\" stroke=\"rgba(0,255,0,0.502)\" stroke-width=\"2.5\" "
            "transform=\"translate(1,2) rotate(45)\"/>"
            "<path d=\"M0 0 H4 V4 Z\" fill=\"url(#lg1)\" transform=\"translate(1,2)\"/>"
            "<text x=\"1\" y=\"9\" font-family=\"x&quot; onload=&quot;y\" font-size=\"8\" fill=\"rgba(255,255,255,1)\" "
            "text-anchor=\"middle\" transform=\"translate(1,2)\">a&lt;b &amp; c</text></svg>");
}

TEST_F(CanvasScript, SvgCanvasOutputRendersWithRsvg) {
  const std::string svg = run(
      "const s = Engine.createSVGCanvas(100, 50);"
      "s.fill('#3366cc').drawPath(Engine.createPath().moveTo(10, 40).lineTo(50, 5).lineTo(90, 40).close());"
      "String(s)");
  namespace fs = std::filesystem;
  // The folder is named after the process id, so test runs side by side do not share files, and it
  // is removed before the PNG is checked.
  const fs::path dir = fs::temp_directory_path() / ("quiba-svgcanvas-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "c.svg") << svg;
  const std::string cmd = "rsvg-convert -o '" + (dir / "c.png").string() + "' '" + (dir / "c.svg").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "rsvg-convert (scripts/setup installs it)";
  const auto png = ops::io::read_image((dir / "c.png").string());
  fs::remove_all(dir);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png->width, 100u);
  EXPECT_EQ(png->height, 50u);
  // A point inside the triangle has to carry the fill colour #3366cc within 0.01 per channel,
  // while (5,5) lies outside it and stays fully transparent.
  const float* inside = png->px(50, 30);
  EXPECT_NEAR(inside[0], 0x33 / 255.0f, 0.01f);
  EXPECT_NEAR(inside[2], 0xcc / 255.0f, 0.01f);
  EXPECT_EQ(inside[3], 1.0f);
  EXPECT_EQ(png->px(5, 5)[3], 0.0f);
}
