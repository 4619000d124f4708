// Canvas drawings saved as PNG against the same drawings written as SVG and
// rendered by rsvg-convert (installed by scripts/setup).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ops/codecs/io.h"
#include "ops/draw/canvas.h"

namespace d = ops::draw;
namespace fs = std::filesystem;

namespace {

// Both the canvas and the SVG document are kSide by kSide. compare walks the first image's data
// and reads the second at the same offsets, so the two must match in size.
constexpr int kSide = 48;

// Pairs a drawing made through the canvas API with SVG markup meant to describe the same picture.
// The same flag decides whether the test demands a close match or a clear difference.
struct Drawing {
  const char* name;
  std::function<void(d::DrawCanvas&)> draw;
  const char* svg_body;  // inside <svg> of kSide x kSide
  bool same;             // false: the renderings must differ
};

// The boolean passed to draw_path_str picks filling (true) or stroking (false), as the two helpers
// show.
void fill(d::DrawCanvas& c, const char* data) { ASSERT_TRUE(c.draw_path_str(data, true).ok()) << data; }
void stroke(d::DrawCanvas& c, const char* data) { ASSERT_TRUE(c.draw_path_str(data, false).ok()) << data; }

// Largest and mean difference of premultiplied values (colour times alpha),
// which ignores the colour of pixels nobody can see.
struct Diff {
  float max = 0;
  float mean = 0;
};
// Colour channels are multiplied by alpha before subtracting. So two fully transparent pixels
// count as equal whatever their colours, while alpha is compared as is. The mean divides by every
// channel value, which for 48 by 48 pixels is 9216.
Diff compare(const ops::RgbaFloatImage& a, const ops::RgbaFloatImage& b) {
  Diff out;
  double sum = 0;
  for (size_t i = 0; i < a.data.size(); i += 4) {
    for (int ch = 0; ch < 4; ++ch) {
      const float pa = ch == 3 ? a.data[i + 3] : a.data[i + ch] * a.data[i + 3];
      const float pb = ch == 3 ? b.data[i + 3] : b.data[i + ch] * b.data[i + 3];
      const float e = std::fabs(pa - pb);
      out.max = std::max(out.max, e);
      sum += e;
    }
  }
  out.mean = float(sum / double(a.data.size()));
  return out;
}

// Each process gets its own temporary directory, named after its pid, and it is removed after
// every test. Runs in separate processes don't overwrite each other's files.
class RsvgCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quiba-canvas-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The SVG document rendered by rsvg-convert.
  ops::RgbaFloatImage render(const std::string& name, const std::string& body) {
    const fs::path svg = dir_ / (name + ".svg");
    const fs::path png = dir_ / (name + ".png");
    std::ofstream(svg) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kSide << "\" height=\"" << kSide
                       << "\">" << body << "</svg>";
    // Both paths are wrapped in single quotes for the shell. A nonzero exit status is recorded as
    // a failure.
    const std::string cmd = "rsvg-convert -o '" + png.string() + "' '" + svg.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "rsvg-convert (scripts/setup installs it): " << cmd;
    auto img = ops::io::read_image(png.string());
    EXPECT_TRUE(img.ok()) << img.error();
    // If reading the PNG fails, a kSide by kSide image takes the rendering's place, so the test
    // carries on to the size check and comparison after the failure is recorded.
    return img.ok() ? std::move(img).value() : ops::RgbaFloatImage(kSide, kSide);
  }

  fs::path dir_;
};

}  // namespace

TEST_F(RsvgCompare, CanvasSavedAsPngMatchesTheSvgRendering) {
  const Drawing drawings[] = {
      {"joins and caps",
       [](d::DrawCanvas& c) {
         c.set_pen({0, 0, 0, 1}, 4);
         stroke(c, "M6 40 L16 8 L26 40");
         // Float components map to SVG's 0 to 255 values: 0.8 × 255 = 204 and 0.1 × 255 = 25.5,
         // written as 26.
         c.set_pen({0.8f, 0.1f, 0.1f, 1}, 3);
         stroke(c, "M30 40 L36 6 L38 40");  // too sharp for the miter limit
       },
       "<path d=\"M6 40 L16 8 L26 40\" fill=\"none\" stroke=\"black\" stroke-width=\"4\"/>"
       "<path d=\"M30 40 L36 6 L38 40\" fill=\"none\" stroke=\"rgb(204,26,26)\" stroke-width=\"3\"/>",
       true},
      {"curves and arcs",
       [](d::DrawCanvas& c) {
         // 0.9 × 255 = 229.5, written as 230. The canvas alpha 0.7 becomes fill-opacity rather
         // than part of the colour.
         c.set_fill_color({0.2f, 0.4f, 0.9f, 0.7f});
         fill(c, "M4 24 C4 4 24 4 24 24 S44 44 44 24 Q34 44 24 44 T4 24 Z");
         c.set_pen({0, 0.5f, 0, 1}, 2);
         stroke(c, "M8 8 A12 8 30 1 1 30 12 a6 6 0 0 0 10 10");
       },
       "<path d=\"M4 24 C4 4 24 4 24 24 S44 44 44 24 Q34 44 24 44 T4 24 Z\" fill=\"rgb(51,102,230)\" "
       "fill-opacity=\"0.7\"/>"
       "<path d=\"M8 8 A12 8 30 1 1 30 12 a6 6 0 0 0 10 10\" fill=\"none\" stroke=\"rgb(0,128,0)\" "
       "stroke-width=\"2\"/>",
       true},
      {"linear gradient",
       [](d::DrawCanvas& c) {
         // Stop positions become offsets, and the middle stop's alpha becomes stop-opacity.
         // userSpaceOnUse makes x1 y1 x2 y2 path coordinates, like the canvas arguments.
         c.set_linear_gradient({{0, {1, 0, 0, 1}}, {0.5f, {1, 1, 0, 0.5f}}, {1, {0, 0, 1, 1}}}, 8, 4, 40, 44);
         fill(c, "M2 2 H46 V46 H2 Z");
       },
       "<defs><linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" x1=\"8\" y1=\"4\" x2=\"40\" y2=\"44\">"
       "<stop offset=\"0\" stop-color=\"rgb(255,0,0)\"/><stop offset=\"0.5\" stop-color=\"rgb(255,255,0)\" "
       "stop-opacity=\"0.5\"/><stop offset=\"1\" stop-color=\"rgb(0,0,255)\"/></linearGradient></defs>"
       "<path d=\"M2 2 H46 V46 H2 Z\" fill=\"url(#g)\"/>",
       true},
      {"radial gradient under a transform",
       [](d::DrawCanvas& c) {
         // Translate then scale matches SVG's left-to-right transform list. The radius of 12
         // stretches to 18 across and stays 12 down.
         c.translate(24, 24);
         c.scale(1.5f, 1);
         c.set_radial_gradient({{0, {1, 1, 1, 1}}, {1, {0, 0.3f, 0, 1}}}, 0, 0, 12);
         fill(c, "M-14 -20 H14 V20 H-14 Z");
       },
       "<defs><radialGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" cx=\"0\" cy=\"0\" r=\"12\">"
       "<stop offset=\"0\" stop-color=\"white\"/><stop offset=\"1\" stop-color=\"rgb(0,77,0)\"/>"
       "</radialGradient></defs>"
       "<path d=\"M-14 -20 H14 V20 H-14 Z\" fill=\"url(#g)\" transform=\"translate(24,24) scale(1.5,1)\"/>",
       true},
      {"rotated strokes",
       [](d::DrawCanvas& c) {
         c.translate(24, 24);
         c.rotate(30);
         c.set_pen({0, 0, 0, 1}, 3);
         stroke(c, "M-15 -10 H15 V10 H-15 Z");
       },
       "<path d=\"M-15 -10 H15 V10 H-15 Z\" fill=\"none\" stroke=\"black\" stroke-width=\"3\" "
       "transform=\"translate(24,24) rotate(30)\"/>",
       true},
      // Two contours of the same direction: the non-zero rule fills the inner
      // one too; the even-odd rule would leave a hole.
      {"non-zero fill", [](d::DrawCanvas& c) { fill(c, "M4 4 H44 V44 H4 Z M14 14 H34 V34 H14 Z"); },
       "<path d=\"M4 4 H44 V44 H4 Z M14 14 H34 V34 H14 Z\"/>", true},
      {"not even-odd", [](d::DrawCanvas& c) { fill(c, "M4 4 H44 V44 H4 Z M14 14 H34 V34 H14 Z"); },
       "<path d=\"M4 4 H44 V44 H4 Z M14 14 H34 V34 H14 Z\" fill-rule=\"evenodd\"/>", false},
  };
  for (const Drawing& dr : drawings) {
    auto canvas = d::DrawCanvas::create(kSide, kSide);
    ASSERT_TRUE(canvas);
    dr.draw(*canvas);
    auto image = canvas->to_image();
    ASSERT_TRUE(image.ok());
    // Our image goes through PNG encoding and decoding, as rsvg-convert's output does, so both
    // sides are compared after the same 8-bit storage.
    const auto png = ops::io::encode_image(*image, ops::io::OutFormat::Png, {}, nullptr);
    ASSERT_TRUE(png.ok()) << png.error;
    const auto ours = ops::io::read_image_from_bytes(png.bytes);
    ASSERT_TRUE(ours.ok()) << ours.error();

    std::string file = dr.name;
    // The name with hyphens for spaces becomes the SVG and PNG file names.
    std::replace(file.begin(), file.end(), ' ', '-');
    const ops::RgbaFloatImage theirs = render(file, dr.svg_body);
    ASSERT_EQ(theirs.width, uint32_t(kSide));
    const Diff diff = compare(*ours, theirs);
    // A max of 0.02 allows about 5 of 255 levels per value. For the even-odd case, the inner
    // square is opaque in one image and empty in the other, so alpha alone differs by nearly 1
    // there.
    if (dr.same) {
      EXPECT_LE(diff.max, 0.02f) << dr.name;
      EXPECT_LE(diff.mean, 0.002f) << dr.name;
    } else {
      EXPECT_GT(diff.max, 0.9f) << dr.name;
    }
  }
}
