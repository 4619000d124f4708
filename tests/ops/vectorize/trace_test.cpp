// Tracing images to SVG: documents rsvg-convert renders back close to the
// source, the path kinds of each simplification, speckles, layers, binary
// mode, decimals, and the empty and refused cases.
#include "ops/vectorize/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/parallel.h"
#include "ops/codecs/io.h"

namespace {

using ops::RgbaFloatImage;
using ops::vectorize::image_to_svg;
using ops::vectorize::VectorizeConfig;

struct Rgb {
  float r, g, b;
};

// A 64 × 48 scene of flat colours: a background, a rectangle, a disc, and a
// ring with a disc of another colour in its hole.
RgbaFloatImage scene() {
  RgbaFloatImage im(64, 48);
  for (uint32_t y = 0; y < im.height; ++y) {
    for (uint32_t x = 0; x < im.width; ++x) {
      Rgb c{0.95f, 0.9f, 0.8f};
      if (x >= 4 && x < 24 && y >= 6 && y < 20) c = {0.1f, 0.3f, 0.7f};
      const double d1 = std::hypot(x + 0.5 - 16, y + 0.5 - 34);
      if (d1 < 9) c = {0.8f, 0.1f, 0.1f};
      const double d2 = std::hypot(x + 0.5 - 46, y + 0.5 - 24);
      if (d2 < 14) c = {0.1f, 0.6f, 0.2f};
      if (d2 < 8) c = {0.95f, 0.8f, 0.1f};
      float* p = im.px(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 1;
    }
  }
  return im;
}

RgbaFloatImage flat(uint32_t w, uint32_t h, Rgb c, float a = 1) {
  RgbaFloatImage im(w, h);
  for (size_t i = 0; i < im.data.size(); i += 4) {
    im.data[i] = c.r, im.data[i + 1] = c.g, im.data[i + 2] = c.b, im.data[i + 3] = a;
  }
  return im;
}

void paint(RgbaFloatImage& im, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, Rgb c) {
  for (uint32_t y = y0; y < y0 + h; ++y) {
    for (uint32_t x = x0; x < x0 + w; ++x) {
      float* p = im.px(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 1;
    }
  }
}

std::string trace(const RgbaFloatImage& im, const VectorizeConfig& c = {}) {
  auto r = image_to_svg(im.data, im.width, im.height, c);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : std::string();
}

VectorizeConfig with(std::string simplify, std::string hierarchy = "stacked", std::string mode = "color") {
  VectorizeConfig c;
  c.path_simplify = std::move(simplify);
  c.hierarchical = std::move(hierarchy);
  c.color_mode = std::move(mode);
  return c;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The d attributes of the paths.
std::vector<std::string> path_data(const std::string& svg) {
  std::vector<std::string> out;
  static const std::regex d_attr("<path d=\"([^\"]*)\"");
  for (std::sregex_iterator it(svg.begin(), svg.end(), d_attr), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// The document rendered by rsvg-convert (from scripts/setup).
RgbaFloatImage render(const std::string& svg) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-trace-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "t.svg") << svg;
  const std::string cmd = "rsvg-convert -o '" + (dir / "t.png").string() + "' '" + (dir / "t.svg").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ops::io::DecodedImage decoded = ops::io::read_image((dir / "t.png").string());
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  return decoded.ok() ? std::move(*decoded) : RgbaFloatImage();
}

// PSNR (dB) of the rendering against an opaque source; uncovered parts of the
// rendering count as black.
double psnr(const RgbaFloatImage& source, const RgbaFloatImage& rendered) {
  EXPECT_EQ(source.width, rendered.width);
  EXPECT_EQ(source.height, rendered.height);
  if (source.data.size() != rendered.data.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < source.data.size(); i += 4) {
    for (int k = 0; k < 3; ++k) {
      const double d = double(source.data[i + k]) - double(rendered.data[i + k]) * rendered.data[i + 3];
      sum += d * d;
    }
  }
  const double mse = sum / double(source.pixel_count() * 3);
  return mse == 0 ? 99 : 10 * std::log10(1 / mse);
}

TEST(ImageToSvg, EveryModeRendersBackCloseToTheSource) {
  const RgbaFloatImage src = scene();
  struct Case {
    VectorizeConfig config;
    double min_db;
  };
  const Case cases[] = {
      {with("spline"), 27},           {with("polygon"), 25},           {with("none"), 50},
      {with("spline", "cutout"), 24}, {with("polygon", "cutout"), 25}, {with("none", "cutout"), 50},
  };
  for (const Case& c : cases) {
    const std::string svg = trace(src, c.config);
    EXPECT_EQ(count(svg, "<path"), 5u) << c.config.path_simplify << " " << c.config.hierarchical;
    EXPECT_GT(psnr(src, render(svg)), c.min_db) << c.config.path_simplify << " " << c.config.hierarchical << "\n"
                                               << svg;
  }
}

TEST(ImageToSvg, SimplificationDecidesThePathCommands) {
  const RgbaFloatImage src = scene();
  for (const std::string mode : {"none", "polygon", "spline"}) {
    const std::string svg = trace(src, with(mode));
    std::string commands;
    for (const std::string& d : path_data(svg))
      for (char ch : d)
        if (std::isalpha(static_cast<unsigned char>(ch)) && commands.find(ch) == std::string::npos) commands += ch;
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, mode == "spline" ? "CLMZ" : "LMZ") << mode;
    if (mode == "spline") continue;
    // Straight segments only; without simplification they run along the
    // pixel edges.
    for (const std::string& d : path_data(svg)) {
      EXPECT_EQ(d.find('C'), std::string::npos);
      if (mode == "none") {
        EXPECT_EQ(d.find('.'), std::string::npos) << d;
      }
    }
  }
}

TEST(ImageToSvg, CutoutLayersKeepTheirHolesStackedOnesDoNot) {
  const RgbaFloatImage src = scene();
  // Cut-out: the background with three holes, the ring with one. Stacked:
  // each region with its neighbours on top, so only the background's set
  // (background, rectangle, red disc and ring) has a hole, the yellow disc.
  for (const std::string hierarchy : {"stacked", "cutout"}) {
    const std::vector<std::string> paths = path_data(trace(src, with("polygon", hierarchy)));
    ASSERT_EQ(paths.size(), 5u);
    size_t subpaths = 0;
    for (const std::string& d : paths) subpaths += count(d, "M");
    EXPECT_EQ(subpaths, hierarchy == "cutout" ? 9u : 6u) << hierarchy;
  }
  // Stacked: the largest outline (the background) first, the disc in the
  // ring's hole after the ring.
  const std::string svg = trace(src);
  const size_t ring = svg.find("fill=\"#199933\""), disc = svg.find("fill=\"#f2cc19\"");
  ASSERT_NE(ring, std::string::npos);
  ASSERT_NE(disc, std::string::npos);
  EXPECT_LT(ring, disc);
  EXPECT_LT(svg.find("fill=\"#f2e5cc\""), ring);
}

TEST(ImageToSvg, BinaryModeTracesTheDarkPartsInBlack) {
  const RgbaFloatImage src = scene();
  const std::string svg = trace(src, with("spline", "stacked", "binary"));
  const std::vector<std::string> paths = path_data(svg);
  // Dark: the rectangle, the red disc and the green ring (whose hole is light).
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(count(svg, "fill=\"#000000\""), paths.size());
  RgbaFloatImage thresholded = src;
  for (size_t i = 0; i < thresholded.data.size(); i += 4) {
    float* p = &thresholded.data[i];
    const float v = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] < 0.5f ? 0.f : 1.f;
    p[0] = p[1] = p[2] = v;
  }
  // Black paths on nothing: compare coverage with the dark pixels.
  RgbaFloatImage rendered = render(svg);
  for (size_t i = 0; i < rendered.data.size(); i += 4) {
    const float cover = rendered.data[i + 3];
    rendered.data[i] = rendered.data[i + 1] = rendered.data[i + 2] = 1 - cover;
    rendered.data[i + 3] = 1;
  }
  EXPECT_GT(psnr(thresholded, rendered), 18);
}

// Thin black line art on white, thresholded: the bowl of a cubic curve
// closed by a long straight line under it, and a parabola crossing it,
// `width` pixels wide. Long straight stretches that meet curves are where a
// spline may swing out over white.
RgbaFloatImage line_art(uint32_t side, double width) {
  RgbaFloatImage im = flat(side, side, {1, 1, 1});
  const double s = side / 800.0;
  auto cubic = [](double a, double b, double c, double d, double t) {
    const double u = 1 - t;
    return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
  };
  std::vector<std::pair<double, double>> line;
  for (int i = 0; i <= 2000; ++i) {
    const double t = i / 2000.0;
    line.push_back({cubic(100, 100, 700, 700, t) * s, cubic(700, 100, 100, 700, t) * s});
    line.push_back({(100 + 600 * t) * s, 700 * s});
    const double u = 1 - t;  // quadratic through (50,50), (400,750), (750,50)
    line.push_back({(u * u * 50 + 2 * u * t * 400 + t * t * 750) * s, (u * u * 50 + 2 * u * t * 750 + t * t * 50) * s});
    line.push_back({(50 + 700 * t) * s, 50 * s});
  }
  const double r = width / 2;
  for (const auto& [cx, cy] : line) {
    for (int y = std::max(0, int(cy - r - 1)); y <= std::min(int(side) - 1, int(cy + r + 1)); ++y)
      for (int x = std::max(0, int(cx - r - 1)); x <= std::min(int(side) - 1, int(cx + r + 1)); ++x)
        if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) paint(im, uint32_t(x), uint32_t(y), 1, 1, {0, 0, 0});
  }
  return im;
}

TEST(ImageToSvg, BinarySplinesOfLineArtCoverOnlyTheLines) {
  struct Case {
    uint32_t side;
    double width;
  };
  const Case cases[] = {{400, 3}, {400, 2}, {800, 3}, {800, 6}};
  for (const Case& c : cases) {
    const RgbaFloatImage src = line_art(c.side, c.width);
    for (const std::string mode : {"spline", "polygon"}) {
      const RgbaFloatImage back = render(trace(src, with(mode, "stacked", "binary")));
      ASSERT_EQ(back.width, src.width);
      size_t wrong = 0;
      for (size_t i = 0; i < src.data.size(); i += 4) wrong += (back.data[i + 3] >= 0.5f) != (src.data[i] < 0.5f);
      EXPECT_LT(double(wrong), 0.01 * double(src.pixel_count()))
          << mode << " side " << c.side << " width " << c.width << ": " << wrong << " pixels wrong";
    }
  }
}

TEST(ImageToSvg, SpecklesBelowTheFilterSizeAreRemoved) {
  RgbaFloatImage im = flat(20, 20, {1, 1, 1});
  paint(im, 5, 5, 3, 3, {0, 0, 0});  // 9 pixels
  paint(im, 12, 12, 1, 1, {0, 0, 0});
  struct Case {
    uint64_t speckle;
    size_t colour_paths, binary_paths;
  };
  const Case cases[] = {{0, 3, 2}, {1, 3, 2}, {2, 2, 1}, {9, 2, 1}, {10, 1, 0}};
  for (const Case& c : cases) {
    VectorizeConfig config;
    config.filter_speckle = c.speckle;
    EXPECT_EQ(count(trace(im, config), "<path"), c.colour_paths) << c.speckle;
    config.color_mode = "binary";
    EXPECT_EQ(count(trace(im, config), "<path"), c.binary_paths) << c.speckle;
  }
}

TEST(ImageToSvg, LayerDifferenceAndPrecisionDecideWhatMerges) {
  // Two halves 10/255 apart in red: one layer at the default step of 16.
  RgbaFloatImage im = flat(16, 8, {100.5f / 255, 0, 0});
  paint(im, 8, 0, 8, 8, {110.5f / 255, 0, 0});
  struct Case {
    double step;
    int32_t precision;
    size_t paths;
  };
  // 100 and 110 agree in their top 4 bits, not in their top 6.
  const Case cases[] = {{16, 6, 1}, {8, 6, 2}, {0, 6, 2}, {0, 4, 1}, {11, 8, 1}, {10, 8, 2}};
  for (const Case& c : cases) {
    VectorizeConfig config;
    config.gradient_step = c.step;
    config.color_precision = c.precision;
    EXPECT_EQ(count(trace(im, config), "<path"), c.paths) << c.step << " " << c.precision;
  }
  // The merged layer takes the mean colour.
  EXPECT_NE(trace(im).find("fill=\"#690000\""), std::string::npos);
}

TEST(ImageToSvg, PathPrecisionSetsTheDecimals) {
  const RgbaFloatImage src = scene();
  for (uint32_t decimals : {0u, 2u, 5u, 8u}) {
    VectorizeConfig config;
    config.path_precision = decimals;
    size_t most = 0;
    for (const std::string& d : path_data(trace(src, config))) {
      static const std::regex number("-?[0-9]+(\\.([0-9]+))?");
      for (std::sregex_iterator it(d.begin(), d.end(), number), end; it != end; ++it)
        most = std::max(most, size_t((*it)[2].length()));
    }
    EXPECT_EQ(most, decimals);
  }
}

TEST(ImageToSvg, EmptyAndTransparentImagesGiveAnEmptyDocument) {
  struct Case {
    RgbaFloatImage image;
    std::string size;
  };
  const Case cases[] = {
      {RgbaFloatImage(0, 0), "width=\"0\" height=\"0\""},
      {RgbaFloatImage(0, 5), "width=\"0\" height=\"5\""},
      {flat(6, 4, {1, 0, 0}, 0), "width=\"6\" height=\"4\""},
      {flat(6, 4, {1, 0, 0}, 0.4f), "width=\"6\" height=\"4\""},
  };
  for (const Case& c : cases) {
    for (const std::string mode : {"color", "binary"}) {
      const std::string svg = trace(c.image, with("spline", "stacked", mode));
      EXPECT_NE(svg.find(c.size), std::string::npos) << svg;
      EXPECT_EQ(svg.find("<path"), std::string::npos) << svg;
      EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    }
  }
  // rsvg-convert reads it as a document with nothing drawn.
  const RgbaFloatImage rendered = render(trace(flat(6, 4, {1, 0, 0}, 0)));
  ASSERT_EQ(rendered.width, 6u);
  for (size_t i = 3; i < rendered.data.size(); i += 4) EXPECT_EQ(rendered.data[i], 0.f);
}

TEST(ImageToSvg, PartlyTransparentImagesLeaveTheTransparentPartUnpainted) {
  RgbaFloatImage im = flat(12, 12, {0, 0, 0}, 0);
  paint(im, 2, 2, 6, 6, {0.2f, 0.4f, 0.6f});
  const std::string svg = trace(im, with("none"));
  const std::vector<std::string> paths = path_data(svg);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], "M2 2L8 2L8 8L2 8Z");
  EXPECT_NE(svg.find("fill=\"#336699\""), std::string::npos);
}

TEST(ImageToSvg, RefusesValuesThatDoNotMatchTheSize) {
  const std::vector<float> values(3, 0.f);
  auto r = image_to_svg(values, 1, 1, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "tracer: image has 3 values, expected 1\u00d71\u00d74");
}

TEST(ImageToSvg, ResultDoesNotDependOnTheThreadCount) {
  const RgbaFloatImage src = scene();
  for (const std::string hierarchy : {"stacked", "cutout"}) {
    const std::string many = trace(src, with("spline", hierarchy));
    const std::string one = quiba::pool::with_threads(1, [&] { return trace(src, with("spline", hierarchy)); });
    EXPECT_EQ(one, many) << hierarchy;
  }
}

}  // namespace
