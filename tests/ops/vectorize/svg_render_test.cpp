// Rendering SVG documents: sizes and limits, the conversion to straight
// alpha, image references, and agreement with rsvg-convert.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/base64.h"
#include "ops/codecs/io.h"
#include "ops/codecs/png_write.h"
#include "ops/vectorize/svg_budget.h"
#include "ops/vectorize/svg_render.h"

namespace {

using ops::RgbaFloatImage;
using ops::vectorize::svg_to_image;

std::string doc(std::string_view w, std::string_view h, std::string_view body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
         std::string(w) + "\" height=\"" + std::string(h) + "\">" + std::string(body) + "</svg>";
}

std::string error_of(const std::variant<RgbaFloatImage, std::string>& r) {
  return r.index() == 1 ? std::get<1>(r) : std::string();
}

TEST(SvgToImage, SizeFollowsTheDocumentAndTheScale) {
  struct Case {
    std::string w, h;
    float scale;
    uint32_t out_w, out_h;
  };
  // Sides are rounded up, as rsvg-convert does; a scale's 32-bit rounding
  // (0.1f is a little above 0.1, 0.7f a little below 0.7) does not count.
  const Case cases[] = {{"100", "50", 2, 200, 100},   {"100", "50", 1, 100, 50},   {"0.4", "0.4", 1, 1, 1},
                        {"10", "10", 0.25f, 3, 3},     {"1in", "0.5in", 1, 96, 48}, {"3", "7.9", 1, 3, 8},
                        {"100", "10", 0.1f, 10, 1},    {"100", "100", 0.7f, 70, 70}, {"100", "30", 1.1f, 110, 33},
                        {"199.7", "100.2", 1, 200, 101}};
  for (const Case& c : cases) {
    auto r = svg_to_image(doc(c.w, c.h), c.scale);
    ASSERT_EQ(r.index(), 0u) << c.w << " " << error_of(r);
    EXPECT_EQ(std::get<0>(r).width, c.out_w) << c.w;
    EXPECT_EQ(std::get<0>(r).height, c.out_h) << c.h;
  }
  // Without width and height: the viewBox; without either: 100 × 100.
  auto vb = svg_to_image("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"/>", 1);
  ASSERT_EQ(vb.index(), 0u);
  EXPECT_EQ(std::get<0>(vb).width, 30u);
  EXPECT_EQ(std::get<0>(vb).height, 20u);
  auto none = svg_to_image("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 1);
  ASSERT_EQ(none.index(), 0u);
  EXPECT_EQ(std::get<0>(none).width, 100u);
}

TEST(SvgToImage, RefusalsComeInTheirOrder) {
  const std::pair<float, std::string> bad_scales[] = {
      {0.0f, "0"}, {-1.0f, "-1"}, {NAN, "NaN"}, {INFINITY, "Infinity"}};
  for (const auto& [scale, shown] : bad_scales)
    EXPECT_EQ(error_of(svg_to_image(doc("10", "10"), scale)),
              "loadSVG: scale must be a positive number, got " + shown);
  EXPECT_EQ(error_of(svg_to_image(doc("10000", "10000"), 1)),
            "SVG renders to 10000×10000 px at scale 1 — above the limit of 50 megapixels; use a smaller scale");
  // The limit holds for the raster actually made: a side below one pixel
  // still becomes one pixel, so 0.5 × 100,000,000 is a 100-megapixel raster.
  EXPECT_EQ(error_of(svg_to_image(doc("0.5", "100000000"), 1)),
            "SVG renders to 1×100000000 px at scale 1 — above the limit of 50 megapixels; use a smaller scale");
  EXPECT_EQ(error_of(svg_to_image(doc("1e300", "1e300"), 1e30f)).substr(0, 15), "SVG renders to ");
  // The renderer draws into one image surface, which goes no further than
  // 32,767 pixels a side: a longer side is refused before anything is drawn,
  // within the megapixels too.
  struct Side {
    std::string w, h;
    float scale;
    std::string size;  // as refused; empty for one that renders
  };
  const Side sides[] = {
      {"1080", "40000", 1, "1080×40000 px at scale 1"}, {"40000", "200", 1, "40000×200 px at scale 1"},
      {"20000", "100", 2, "40000×200 px at scale 2"},   {"32767.5", "10", 1, "32768×10 px at scale 1"},
      {"10", "32767", 1, ""},
  };
  for (const Side& c : sides)
    EXPECT_EQ(error_of(svg_to_image(doc(c.w, c.h), c.scale)),
              c.size.empty() ? ""
                             : "SVG renders to " + c.size +
                                   " — above the limit of 32767 pixels per side; use a smaller scale")
        << c.w << "x" << c.h;
  // The parser's own description ends in a line feed; ours does not.
  const std::string parse = error_of(svg_to_image("<svg", 1));
  EXPECT_EQ(parse.substr(0, 15), "librsvg parse: ");
  EXPECT_NE(parse.back(), '\n');
  // The size test comes before the scale test.
  // Padding in chunks of white space between elements (the XML parser
  // limits a single text node, not the document).
  std::string pad;
  const size_t limit = size_t(32) * 1048576 + 1, frame = doc("10", "10").size();
  while (pad.size() + frame + 1048576 < limit) pad += std::string(1048572, ' ') + "<g/>";
  std::string big = doc("10", "10", pad);
  big.insert(big.size() - 6, limit - big.size(), ' ');
  ASSERT_EQ(big.size(), size_t(32) * 1048576 + 1);
  EXPECT_EQ(error_of(svg_to_image(big, 0)), "SVG is 32 MB — the limit is 32 MB");
  big.erase(big.size() - 7, 1);
  EXPECT_EQ(error_of(svg_to_image(big, 1)), "");
}

TEST(SvgToImage, ValuesAreStraightAlpha) {
  auto r = svg_to_image(doc("4", "4", "<rect width=\"2\" height=\"4\" fill=\"red\" fill-opacity=\"0.5\"/>"), 1);
  ASSERT_EQ(r.index(), 0u);
  const RgbaFloatImage& im = std::get<0>(r);
  const float* half = im.px(0, 0);
  EXPECT_FLOAT_EQ(half[0], 1.0f);
  EXPECT_EQ(half[1], 0.0f);
  EXPECT_NEAR(half[3], 0.5f, 0.003f);
  const float* clear = im.px(3, 3);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(clear[k], 0.0f);
}

std::string png_data_url() {
  const uint8_t px[] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  const auto png = ops::codec::png_write::encode(px, 2, 2, 4, 8);
  return "data:image/png;base64," + quiba::base64::encode(png);
}

TEST(SvgToImage, DataUrlImagesRenderAndFileReferencesAreNotFollowed) {
  const std::string data = png_data_url();
  auto r = svg_to_image(doc("8", "8", "<image width=\"8\" height=\"8\" href=\"" + data + "\"/>"), 1);
  ASSERT_EQ(r.index(), 0u) << error_of(r);
  const float* c = std::get<0>(r).px(4, 4);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 1.0f);
  EXPECT_EQ(c[3], 1.0f);

  // A file the renderer could read if it resolved references itself.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "quiba-svg-ref-test.png";
  {
    const uint8_t px[] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const auto png = ops::codec::png_write::encode(px, 2, 2, 4, 8);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  for (const std::string& href : {"file://" + file.string(), file.string()}) {
    auto f = svg_to_image(doc("8", "8", "<image width=\"8\" height=\"8\" href=\"" + href + "\"/>"), 1);
    ASSERT_EQ(f.index(), 0u) << error_of(f);
    EXPECT_EQ(std::get<0>(f).px(4, 4)[3], 0.0f) << href;
  }
  std::filesystem::remove(file);
}

TEST(RewriteImageRefs, ReplacesTheReferencesOfImageElementsOnly) {
  const std::map<std::string, std::string> urls = {{"a.png", "data:image/png;base64,QUI="},
                                                   {"x&y.png", "data:image/png;base64,Qw=="}};
  const auto replace = [&](std::string_view href, size_t) -> std::optional<std::string> {
    auto it = urls.find(std::string(href));
    if (it == urls.end()) return std::nullopt;
    return it->second;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"<image href=\"a.png\"/>", "<image href=\"data:image/png;base64,QUI=\"/>"},
      {"<image  xlink:href = 'a.png' width='1'>", "<image  xlink:href = 'data:image/png;base64,QUI=' width='1'>"},
      {"<svg:image href=\"x&amp;y.png\"/>", "<svg:image href=\"data:image/png;base64,Qw==\"/>"},
      {"<image href=\"missing.png\"/>", "<image href=\"missing.png\"/>"},
      {"<image href=\"data:image/png;base64,AAAA\"/>", "<image href=\"data:image/png;base64,AAAA\"/>"},
      {"<a href=\"a.png\"><imagex href=\"a.png\"/></a>", "<a href=\"a.png\"><imagex href=\"a.png\"/></a>"},
      {"<image class=\"a.png\" href=\"a.png\"/><image href=\"a.png\"", 
       "<image class=\"a.png\" href=\"data:image/png;base64,QUI=\"/><image href=\"data:image/png;base64,QUI=\""},
      {"<image href=\"a.png", "<image href=\"a.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ops::vectorize::rewrite_refs(in, "image", replace), out) << in;
  // Each image element is numbered once, from 1, whichever of its
  // attributes name it.
  std::vector<std::pair<std::string, size_t>> asked;
  ops::vectorize::rewrite_refs("<image href='p'/><g href='q'/><image xlink:href='r' href='s'/>", "image",
                                     [&](std::string_view href, size_t element) {
                                       asked.emplace_back(href, element);
                                       return std::nullopt;
                                     });
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, size_t>>{{"p", 1}, {"r", 2}, {"s", 2}}));
}

// What rsvg-convert (from scripts/setup) makes of an SVG file: the PNG it
// writes, read back; nothing when it refuses the document.
std::optional<RgbaFloatImage> rsvg_convert(const std::filesystem::path& svg) {
  const std::filesystem::path png = svg.string() + ".rsvg.png";
  const std::string cmd = "rsvg-convert -o '" + png.string() + "' '" + svg.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  ops::io::DecodedImage decoded = ops::io::read_image(png.string());
  std::filesystem::remove(png);
  if (!decoded.ok()) return std::nullopt;
  return std::move(*decoded);
}

// The largest difference of two renderings of one size, in alpha and in
// premultiplied colour (so that colour under no coverage does not count).
double worst_difference(const RgbaFloatImage& a, const RgbaFloatImage& b) {
  double worst = 0;
  for (size_t i = 0; i < a.data.size(); i += 4) {
    const float aa = a.data[i + 3], ba = b.data[i + 3];
    worst = std::max(worst, double(std::fabs(aa - ba)));
    for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::fabs(a.data[i + k] * aa - b.data[i + k] * ba)));
  }
  return worst;
}

std::filesystem::path scratch_dir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// rsvg-convert renders the same documents; results agree within
// anti-aliasing tolerance.
TEST(SvgToImage, AgreesWithRsvgConvert) {
  const std::string docs[] = {
      doc("64", "48",
          "<rect x=\"4.5\" y=\"3\" width=\"30\" height=\"20\" rx=\"5\" fill=\"#3a7\" stroke=\"navy\" "
          "stroke-width=\"2.5\"/><circle cx=\"44\" cy=\"30\" r=\"14\" fill=\"orange\" fill-opacity=\"0.6\"/>"),
      doc("50", "50",
          "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" "
          "stop-color=\"blue\" stop-opacity=\"0.3\"/></linearGradient></defs>"
          "<path d=\"M5 45 L25 5 L45 45 Z\" fill=\"url(#g)\"/>"),
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\" viewBox=\"0 0 20 15\">"
      "<g transform=\"rotate(20 10 7)\"><rect x=\"3\" y=\"3\" width=\"12\" height=\"6\" fill=\"purple\"/></g></svg>",
  };
  const auto dir = scratch_dir("rsvg");
  int n = 0;
  for (const std::string& d : docs) {
    const auto svg = dir / ("d" + std::to_string(n++) + ".svg");
    std::ofstream(svg) << d;
    const std::optional<RgbaFloatImage> ref = rsvg_convert(svg);
    ASSERT_TRUE(ref) << d;
    auto ours = svg_to_image(d, 1);
    ASSERT_EQ(ours.index(), 0u) << error_of(ours);
    const RgbaFloatImage& im = std::get<0>(ours);
    ASSERT_EQ(ref->width, im.width);
    ASSERT_EQ(ref->height, im.height);
    EXPECT_LT(worst_difference(im, *ref), 2.5 / 255) << d;
  }
  std::filesystem::remove_all(dir);
}

std::string read_file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document's size where width or height is missing, a percentage or given
// in any unit is the size rsvg-convert gives it: the missing side follows
// from the viewBox's proportions, and sides are rounded up. The fixtures draw
// a blue square over the left half of a 400 × 200 view box; the pixels agree
// with rsvg-convert's too. Without a viewBox rsvg-convert takes the extent of
// what the document draws; here a missing side is 100 as it always was.
TEST(SvgToImage, SizesAreThoseOfRsvgConvert) {
  const std::filesystem::path sizes = std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/ops/vectorize/data/sizes";
  struct Fixture {
    const char* file;
    uint32_t w, h;
    bool as_rsvg_convert;
  };
  const Fixture fixtures[] = {
      {"lone-height.svg", 200, 100, true},       {"lone-width.svg", 100, 50, true},
      {"lone-width-pt.svg", 100, 50, true},      {"lone-width-em.svg", 40, 20, true},
      {"fractional.svg", 200, 101, true},        {"percent-and-length.svg", 20, 10, true},
      {"percentages.svg", 400, 200, true},       {"slice.svg", 56, 28, true},
      {"view-box-only.svg", 400, 200, true},     {"lone-width-no-view-box.svg", 300, 100, false},
      {"neither.svg", 100, 100, false},          {"negative-width.svg", 100, 50, false},
      {"zero-width.svg", 1, 1, false},  // rsvg-convert: "has no dimensions"
  };
  for (const Fixture& f : fixtures) {
    auto ours = svg_to_image(read_file_text(sizes / f.file), 1);
    ASSERT_EQ(ours.index(), 0u) << f.file << ": " << error_of(ours);
    const RgbaFloatImage& im = std::get<0>(ours);
    EXPECT_EQ(im.width, f.w) << f.file;
    EXPECT_EQ(im.height, f.h) << f.file;
    if (!f.as_rsvg_convert) continue;
    const std::optional<RgbaFloatImage> ref = rsvg_convert(sizes / f.file);
    ASSERT_TRUE(ref) << f.file;
    ASSERT_EQ(ref->width, im.width) << f.file;
    ASSERT_EQ(ref->height, im.height) << f.file;
    EXPECT_LT(worst_difference(im, *ref), 2.5 / 255) << f.file;
  }
  // Where the blue half ends: the view box fits the raster's height.
  auto lone_height = std::get<0>(svg_to_image(read_file_text(sizes / "lone-height.svg"), 1));
  EXPECT_EQ(lone_height.px(99, 50)[3], 1.0f);
  EXPECT_EQ(lone_height.px(100, 50)[3], 0.0f);

  // Every unit, alone and in pairs, with fractions, percentages, font sizes
  // and the ways a view box is fitted: the sizes rsvg-convert gives.
  const std::string units[] = {"", "px", "pt", "pc", "mm", "cm", "in", "em", "ex"};
  std::vector<std::string> attrs;
  for (const std::string& u : units) {
    attrs.push_back("width=\"7.3" + u + "\" viewBox=\"0 0 33 17\"");
    attrs.push_back("height=\"7.3" + u + "\" viewBox=\"0 0 33 17\"");
    attrs.push_back("width=\"2.6" + u + "\" height=\"1.1" + u + "\"");
    attrs.push_back("width=\"61%\" height=\"4.9" + u + "\" viewBox=\"0 0 3 7\"");
    attrs.push_back("font-size=\"13.5\" width=\"3.3" + u + "\" viewBox=\"0 0 30 20\"");
  }
  for (const char* more :
       {"style=\"font-size:20pt\" height=\"3ex\" viewBox=\"0 0 400 200\"",
        "font-size=\"large\" width=\"2em\" viewBox=\"0 0 400 200\"",
        "width=\"100\" viewBox=\"0 0 400 200\" preserveAspectRatio=\"none\"",
        "height=\"33.3\" viewBox=\"0.5 0.5 7 3\" preserveAspectRatio=\"xMaxYMax meet\"",
        "width=\" 100 \" viewBox=\"0,0,400,200\"", "width=\"0.001\" viewBox=\"0 0 400 200\"",
        "width=\"100\" height=\"abc\" viewBox=\"0 0 400 200\"", "width=\"100%\" height=\"100%\" viewBox=\"0 0 40 20\"",
        "width=\"1e3\" height=\"2E1\""})
    attrs.emplace_back(more);
  const auto dir = scratch_dir("rsvg-sizes");
  for (const std::string& a : attrs) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" " + a + "><rect width=\"9\" height=\"9\"/></svg>";
    std::ofstream(dir / "s.svg") << svg;
    const std::optional<RgbaFloatImage> ref = rsvg_convert(dir / "s.svg");
    ASSERT_TRUE(ref) << a;
    auto ours = svg_to_image(svg, 1);
    ASSERT_EQ(ours.index(), 0u) << a << ": " << error_of(ours);
    EXPECT_EQ(std::get<0>(ours).width, ref->width) << a;
    EXPECT_EQ(std::get<0>(ours).height, ref->height) << a;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SvgToImage, RefusesDocumentsThatWouldTakeTooLong) {
  struct Case {
    const char* what;
    std::string svg;
    std::string error;
  };
  const std::string text10k = repeated("abcd ", 2000);
  const Case cases[] = {
      {"a million turbulence octaves",
       doc("100", "100",
           "<filter id=\"f\"><feTurbulence baseFrequency=\"0.05\" numOctaves=\"1000000\"/></filter>"
           "<rect width=\"100\" height=\"100\" filter=\"url(#f)\"/>"),
       "SVG filters need about 1000000 million pixel steps at 100×100 px — above the limit of 5000 million; use a "
       "smaller scale"},
      {"one text element of 10,001 characters", doc("200", "40", "<text y=\"20\">" + text10k + "x</text>"),
       "SVG text element of 10001 characters is above the limit of 10000 for one text"},
      {"eleven texts of 10,000 characters", doc("200", "40", repeated("<text y=\"20\">" + text10k + "</text>", 11)),
       "SVG holds 110000 characters of text — the limit is 100000"},
      {"two fans of lines that all cross",
       doc("100", "100",
           "<path d=\"M0 0 " + repeated("m-2000 -1999 l2000 2000 ", 2048) + "M0 -2048 " +
               repeated("m-2000 2001 l2000 -2000 ", 2048) + "\" stroke=\"black\"/>"),
       "SVG paths cross themselves too often: more than 3 million crossings of their segments"},
      {"a thousand rectangles over the whole picture",
       doc("2000", "2000", repeated("<rect width=\"100%\" height=\"100%\"/>", 1001)),
       "SVG shapes paint about 4004 megapixels — above the limit of 4000 megapixels; use a smaller scale"},
      {"a convolution kernel the renderer cannot build",
       doc("30", "30",
           "<filter id=\"f\"><feConvolveMatrix order=\"21\" kernelMatrix=\"" + repeated("1 ", 441) +
               "\"/></filter><rect width=\"30\" height=\"30\" filter=\"url(#f)\"/>"),
       "SVG feConvolveMatrix of 441 values is above the limit of 400"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(svg_to_image(c.svg, 1)), c.error) << c.what;
}

// A chain of `n` elements of one kind, each drawing the one before it inside
// its own content, drawn once from the document (whose svg element and the
// drawing element add two levels).
std::string chain(std::string_view kind, size_t n) {
  std::string defs, body;
  auto id = [](size_t i) { return "c" + std::to_string(i); };
  for (size_t i = 0; i < n; ++i) {
    const std::string prev = i == 0 ? std::string() : id(i - 1);
    if (kind == "use") {
      defs += i == 0 ? "<rect id=\"c0\" width=\"5\" height=\"5\"/>" : "<use id=\"" + id(i) + "\" href=\"#" + prev + "\"/>";
    } else if (kind == "pattern") {
      defs += "<pattern id=\"" + id(i) + "\" width=\"1\" height=\"1\"><rect width=\"1\" height=\"1\" fill=\"" +
              (i == 0 ? std::string("red") : "url(#" + prev + ")") + "\"/></pattern>";
    } else if (kind == "mask") {
      defs += "<mask id=\"" + id(i) + "\"><rect width=\"10\" height=\"10\" fill=\"white\"" +
              (i == 0 ? std::string() : " mask=\"url(#" + prev + ")\"") + "/></mask>";
    } else if (kind == "marker") {
      defs += "<marker id=\"" + id(i) + "\"><path d=\"M0 0L1 1\"" +
              (i == 0 ? std::string() : " marker-start=\"url(#" + prev + ")\"") + "/></marker>";
    } else if (kind == "image filter") {  // a filter whose feImage draws the previous element
      defs += i == 0 ? "<rect id=\"c0\" width=\"5\" height=\"5\"/>"
                     : "<filter id=\"f" + id(i) + "\"><feImage xlink:href=\"#" + prev + "\"/></filter><rect id=\"" +
                           id(i) + "\" width=\"5\" height=\"5\" filter=\"url(#f" + id(i) + ")\"/>";
    } else if (kind == "style sheet") {  // patterns whose shapes a style sheet paints with the previous one
      defs += "<pattern id=\"" + id(i) + "\" width=\"1\" height=\"1\"><rect class=\"k" + id(i) +
              "\" width=\"1\" height=\"1\"/></pattern>";
      if (i > 0) body += ".k" + id(i) + " { fill: url(#" + prev + ") }";
    } else if (kind == "linear gradient" || kind == "radial gradient" || kind == "pattern href" ||
               kind == "filter href") {  // each taking its attributes (and the first one's content) from the one before
      const std::string el = kind == "linear gradient" ? "linearGradient"
                             : kind == "radial gradient" ? "radialGradient"
                             : kind == "pattern href" ? "pattern" : "filter";
      const std::string content = kind == "pattern href" ? "<rect width=\"1\" height=\"1\"/>"
                                  : kind == "filter href" ? "<feFlood flood-color=\"red\"/>"
                                                          : "<stop offset=\"0\" stop-color=\"red\"/>";
      defs += "<" + el + " id=\"" + id(i) + "\" width=\"1\" height=\"1\"" +
              (i == 0 ? ">" + content + "</" + el + ">" : " href=\"#" + prev + "\"/>");
    } else if (kind == "gradient and pattern") {  // gradients inheriting, then a pattern painted with them, in turn
      if (i % 2 == 0)
        defs += "<pattern id=\"" + id(i) + "\" width=\"1\" height=\"1\"><rect width=\"1\" height=\"1\"" +
                (i == 0 ? std::string() : " fill=\"url(#" + prev + ")\"") + "/></pattern>";
      else
        defs += "<linearGradient id=\"" + id(i) + "\" xlink:href=\"#" + prev + "\"/>";
    } else if (kind == "clip path") {
      defs += "<clipPath id=\"" + id(i) + "\"" + (i == 0 ? std::string() : " clip-path=\"url(#" + prev + ")\"") +
              "><rect width=\"5\" height=\"5\"/></clipPath>";
    } else if (kind == "tref") {  // texts whose characters come from the text before
      defs += i == 0 ? "<text id=\"c0\">t</text>"
                     : "<text id=\"" + id(i) + "\"><tref xlink:href=\"#" + prev + "\"/></text>";
    }
  }
  const std::string last = id(n - 1);
  const std::string top = kind == "use" || kind == "image filter" || kind == "tref"
                              ? "<use href=\"#" + last + "\"/>"
                          : kind == "mask" ? "<rect width=\"10\" height=\"10\" mask=\"url(#" + last + ")\"/>"
                          : kind == "marker" ? "<path d=\"M0 0L1 1\" marker-start=\"url(#" + last + ")\"/>"
                          : kind == "clip path" ? "<rect width=\"10\" height=\"10\" clip-path=\"url(#" + last + ")\"/>"
                          : kind == "filter href" ? "<rect width=\"10\" height=\"10\" filter=\"url(#" + last + ")\"/>"
                                                  : "<rect width=\"10\" height=\"10\" fill=\"url(#" + last + ")\"/>";
  const std::string sheet = body.empty() ? std::string() : "<style>" + body + "</style>";
  return doc("10", "10", sheet + "<defs>" + defs + "</defs>" + top);
}

// Documents whose elements the renderer would have to draw one inside another
// deeper than the limit are refused before rendering, with an error the
// script can catch, whatever kind of reference makes the chain: the renderer
// would otherwise run out of stack and end the process. Chains within the
// limit render.
TEST(SvgBudget, ReferencesNestedTooDeepAreRefused) {
  struct Case {
    const char* kind;
    size_t within, beyond;  // chain lengths on either side of the limit
    uint64_t levels;        // of the longer one
  } cases[] = {
      {"use", 498, 499, 501},          {"pattern", 249, 250, 502},      {"mask", 249, 250, 502},
      {"marker", 249, 250, 502},       {"image filter", 166, 167, 501}, {"style sheet", 249, 250, 502},
      // What a gradient, pattern or filter takes its attributes from, and
      // the texts of text references, are walked as deep as the rest.
      {"linear gradient", 497, 498, 501}, {"radial gradient", 497, 498, 501}, {"pattern href", 497, 498, 501},
      {"filter href", 497, 498, 501},     {"gradient and pattern", 332, 333, 502}, {"clip path", 497, 498, 501},
      {"tref", 249, 250, 501},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(svg_to_image(chain(c.kind, c.within), 1)), "") << c.kind;
    EXPECT_EQ(error_of(svg_to_image(chain(c.kind, c.beyond), 1)),
              "SVG elements and their references nest " + std::to_string(c.levels) + " levels deep — the limit is 500")
        << c.kind;
  }
  // The chain of the report: 20,000 use elements.
  EXPECT_EQ(error_of(svg_to_image(chain("use", 20000), 1)),
            "SVG elements and their references nest 20002 levels deep — the limit is 500");
  // Groups inside each link count with the link.
  std::string defs = "<rect id=\"g0\" width=\"5\" height=\"5\"/>";
  for (int i = 1; i <= 3; ++i)
    defs += "<g id=\"g" + std::to_string(i) + "\">" + repeated("<g>", 200) + "<use href=\"#g" + std::to_string(i - 1) +
            "\"/>" + repeated("</g>", 200) + "</g>";
  EXPECT_EQ(error_of(svg_to_image(doc("10", "10", "<defs>" + defs + "</defs><use href=\"#g3\"/>"), 1)),
            "SVG elements and their references nest 609 levels deep — the limit is 500");
  // Cycles, which the renderer refuses to follow, count once, with all
  // their elements; so do cycles of gradients.
  EXPECT_EQ(error_of(svg_to_image(doc("10", "10", "<g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/></g>"), 1)),
            "");
  auto gradient_ring = [](int n) {
    std::string ring;
    for (int i = 0; i < n; ++i)
      ring += "<linearGradient id=\"r" + std::to_string(i) + "\" href=\"#r" + std::to_string((i + 1) % n) + "\"/>";
    return doc("10", "10", "<defs>" + ring + "</defs><rect width=\"10\" height=\"10\" fill=\"url(#r0)\"/>");
  };
  EXPECT_EQ(error_of(svg_to_image(gradient_ring(2), 1)), "");
  EXPECT_EQ(error_of(svg_to_image(gradient_ring(600), 1)),
            "SVG elements and their references nest 602 levels deep — the limit is 500");
  // The chain of the report: 100,000 gradients, each taking its stops from
  // the one before.
  EXPECT_EQ(error_of(svg_to_image(chain("linear gradient", 100000), 1)),
            "SVG elements and their references nest 100003 levels deep — the limit is 500");
}

// An element of another document, a data: URL's, is drawn inside the
// element that refers to it ("data:…#id" in an href or url()), and its own
// references are looked up in the referring document: its levels count with
// the chain that draws it. The report's crash: 30 chains of 480 elements,
// each drawing, through such a document 250 groups deep, the next chain.
TEST(SvgBudget, ReferencesIntoDataUrlDocumentsCountTheirLevels) {
  auto groups = [](int n, const std::string& inside) {
    return "data:image/svg+xml;base64," +
           quiba::base64::encode(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"g\">") +
                                 repeated("<g>", size_t(n)) + inside + repeated("</g>", size_t(n)) + "</g></svg>");
  };
  auto uses = [](const std::string& prefix, int n, const std::string& first) {
    std::string out = "<use id=\"" + prefix + "0\" href=\"" + first + "\"/>";
    for (int i = 1; i < n; ++i)
      out += "<use id=\"" + prefix + std::to_string(i) + "\" href=\"#" + prefix + std::to_string(i - 1) + "\"/>";
    return out;
  };
  // One reference into a small document renders.
  const std::string one = groups(3, "<rect width=\"5\" height=\"5\" fill=\"lime\"/>");
  auto r = svg_to_image(doc("10", "10", "<use href=\"" + one + "#g\"/>"), 1);
  ASSERT_EQ(r.index(), 0u) << error_of(r);
  EXPECT_EQ(std::get<0>(r).px(2, 2)[3], 1.0f);
  // A chain of 300 that ends in a document 252 levels deep (its svg element
  // and 251 groups), in an href or in url().
  EXPECT_EQ(error_of(svg_to_image(doc("10", "10", uses("a", 300, groups(250, "") + "#g")), 1)),
            "SVG elements and their references nest 553 levels deep — the limit is 500");
  EXPECT_EQ(error_of(svg_to_image(doc("10", "10", uses("a", 300, "#r") + "<rect id=\"r\" width=\"9\" height=\"9\" fill=\"url('" +
                                                     groups(250, "") + "#g')\"/>"), 1)),
            "SVG elements and their references nest 554 levels deep — the limit is 500");
  std::string chains;
  for (int h = 0; h < 30; ++h)
    chains += uses("c" + std::to_string(h) + "_", 480,
                   groups(250, h + 1 < 30 ? "<use href=\"#c" + std::to_string(h + 1) + "_479\"/>" : "") + "#g");
  EXPECT_EQ(error_of(svg_to_image(doc("10", "10", "<defs>" + chains + "</defs><use href=\"#c0_479\"/>"), 1)).substr(0, 39),
            "SVG elements and their references nest ");
}

// Elements inside one another: as many as the XML parser takes render (the
// outermost and 256 inside it); one more is refused in this system's words,
// not the parser's, which name an option no script can set.
TEST(SvgBudget, PlainNestingBeyondTheParsersLimitIsRefusedInOurWords) {
  auto nested = [](size_t levels) {  // the svg element and levels - 1 groups inside it
    return doc("10", "10", repeated("<g>", levels - 2) + "<rect width=\"5\" height=\"5\"/>" + repeated("</g>", levels - 2));
  };
  EXPECT_EQ(error_of(svg_to_image(nested(257), 1)), "");
  for (size_t levels : {258, 300, 5000})
    EXPECT_EQ(error_of(svg_to_image(nested(levels), 1)),
              "SVG elements nest more than 257 levels deep inside one another — the limit is 257")
        << levels;
}

TEST(SvgBudget, FilterAndPaintLimitsFollowTheRaster) {
  // Half the size, a quarter of the work.
  const std::string octaves = doc("100", "100",
                                  "<filter id=\"f\"><feTurbulence numOctaves=\"8000\"/></filter>"
                                  "<rect width=\"100\" height=\"100\" filter=\"url(#f)\"/>");
  auto budget = ops::vectorize::SvgBudget::measure(octaves, 1);
  ASSERT_TRUE(budget.ok()) << budget.error();
  EXPECT_FALSE(budget->check({100, 100, 1}).ok());
  EXPECT_TRUE(budget->check({50, 50, 0.5}).ok());
  // Shapes count with their boxes, scaled by the view box.
  const std::string rects =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">" +
      repeated("<rect width=\"10\" height=\"10\"/>", 100) + "</svg>";
  auto shapes = ops::vectorize::SvgBudget::measure(rects, 1);
  ASSERT_TRUE(shapes.ok());
  EXPECT_TRUE(shapes->check({6000, 6000, 1}).ok());    // 3,600 megapixels
  EXPECT_FALSE(shapes->check({7000, 7000, 1}).ok());   // 4,900 megapixels
}

TEST(SvgToImage, OrdinaryDocumentsStayWithinTheLimits) {
  // A drop shadow, a text, a long path that never crosses itself and a few
  // hundred shapes render.
  std::string shapes;
  for (int i = 0; i < 300; ++i) shapes += "<circle cx=\"" + std::to_string(i % 600) + "\" cy=\"200\" r=\"40\"/>";
  std::string spiral = "M300 200";
  for (int i = 1; i < 20000; ++i) {
    const double a = i * 0.01, r = 2 + i * 0.009;
    spiral += " L" + std::to_string(300 + r * std::cos(a)) + " " + std::to_string(200 + r * std::sin(a));
  }
  const std::string svg =
      doc("600", "400",
          "<filter id=\"s\"><feGaussianBlur stdDeviation=\"4\"/><feOffset dx=\"3\" dy=\"3\"/>"
          "<feMerge><feMergeNode/><feMergeNode in=\"SourceGraphic\"/></feMerge></filter>"
          "<g filter=\"url(#s)\">" +
              shapes + "</g><path d=\"" + spiral +
              "\" fill=\"none\" stroke=\"red\" stroke-width=\"3\"/><text x=\"10\" y=\"380\">Hello</text>");
  EXPECT_EQ(error_of(svg_to_image(svg, 2)), "");
}

}  // namespace
