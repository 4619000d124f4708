// Drawing text with the font database: the document that is rendered, the
// families and their fallbacks, anchors, compositing and fonts loaded later.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "base/shortage.h"
#include "common/in_child.h"
#include "ops/text/embedded_fonts.h"
#include "ops/text/fonts.h"
#include "ops/text/svg_doc.h"
#include "ops/text/text.h"
#include "ops/vectorize/svg_render.h"
#include "text_fixtures.h"

namespace {

using ops::RgbaFloatImage;
using ops::text::TextRequest;

RgbaFloatImage drawn(std::string_view text, std::string_view family, float size = 32, std::string_view anchor = "start",
                     float x = 10, uint32_t w = 160, uint32_t h = 60) {
  RgbaFloatImage im(w, h);
  TextRequest req;
  req.text = text;
  req.family = family;
  req.anchor = anchor;
  req.x = x;
  req.y = 40;
  req.size = size;
  auto st = ops::text::draw_text(im, req);
  EXPECT_TRUE(st.ok()) << st.error();
  return im;
}

TEST(TextDocument, IsTheFiveLineDocumentWithEveryValueEscaped) {
  TextRequest req;
  req.text = "Hi <&> \"q\"";
  req.family = "Inter";
  req.anchor = "center";
  req.x = 10.5f;
  req.y = 40;
  req.size = 32;
  req.r = 1;
  req.g = 0.5f;
  req.b = 0;
  req.a = 2;
  EXPECT_EQ(ops::text::text_document(req, 200, 100),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\" viewBox=\"0 0 200 100\">\n"
            "  <text x=\"10.5\" y=\"40\" font-family=\"Inter Variable\" font-size=\"32\"\n"
            "        text-anchor=\"middle\" fill=\"#ff8000\"\n"
            "        fill-opacity=\"1\" xml:space=\"preserve\">Hi &lt;&amp;&gt; &quot;q&quot;</text>\n"
            "</svg>");
  // A family cannot close its attribute and add an element.
  req.family = "x\"/><image href=\"file:///etc/passwd\"/><text x=\"";
  const std::string doc = ops::text::text_document(req, 200, 100);
  EXPECT_EQ(doc.find("<image"), std::string::npos);
  EXPECT_NE(doc.find("font-family=\"x&quot;/&gt;&lt;image href=&quot;file:///etc/passwd&quot;/&gt;"),
            std::string::npos);
}

TEST(TextDocument, FamilyAliasesAndAnchors) {
  const std::pair<std::string_view, std::string_view> families[] = {
      {"Inter", "Inter Variable"},         {"inter", "Inter Variable"},      {"JetBrains", "JetBrains Mono"},
      {"JetBrainsMono", "JetBrains Mono"}, {"INTER", "INTER"},               {"sans-serif", "sans-serif"},
      {"Inter Variable", "Inter Variable"}};
  for (const auto& [given, used] : families) EXPECT_EQ(ops::text::resolve_family(given), used) << given;
  const std::pair<std::string_view, std::string_view> anchors[] = {
      {"end", "end"},   {"right", "end"},  {"middle", "middle"}, {"center", "middle"},
      {"left", "start"}, {"start", "start"}, {"", "start"},        {"END", "start"}};
  for (const auto& [given, used] : anchors) EXPECT_EQ(ops::text::resolve_anchor(given), used) << given;
}

TEST(DrawText, WhiteTextOnTransparentHasSoftWhiteEdges) {
  const RgbaFloatImage im = drawn("Hi <&>", "Inter");
  int opaque = 0, partial = 0;
  for (size_t i = 0; i < im.data.size(); i += 4) {
    const float a = im.data[i + 3];
    if (a == 0) {
      EXPECT_EQ(im.data[i], 0.0f);
      continue;
    }
    (a == 1.0f ? opaque : partial)++;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(im.data[i + k], 1.0f, 0.02f);
  }
  EXPECT_GT(opaque, 50);
  EXPECT_GT(partial, 50);
}

TEST(DrawText, CompositesOverTheImage) {
  RgbaFloatImage im(120, 60);
  for (size_t i = 0; i < im.data.size(); i += 4) im.data[i + 2] = im.data[i + 3] = 1;  // opaque blue
  TextRequest req;
  req.text = "HH";
  req.family = "Inter";
  req.x = 10;
  req.y = 45;
  req.size = 40;
  req.r = 1;
  req.g = 0;
  req.b = 0;
  req.a = 0.5f;
  ASSERT_TRUE(ops::text::draw_text(im, req).ok());
  float max_red = 0;
  for (size_t i = 0; i < im.data.size(); i += 4) {
    EXPECT_EQ(im.data[i + 3], 1.0f);
    EXPECT_NEAR(im.data[i] + im.data[i + 2], 1.0f, 0.01f);
    max_red = std::max(max_red, im.data[i]);
  }
  EXPECT_NEAR(max_red, 0.5f, 0.01f);  // half-opaque red over blue
}

TEST(DrawText, FamiliesDifferAndUnknownOnesFallBackToSansSerif) {
  const RgbaFloatImage inter = drawn("Hamburgefonts", "Inter", 20);
  const RgbaFloatImage mono = drawn("Hamburgefonts", "JetBrains", 20);
  EXPECT_NE(inter.data, mono.data);
  struct Case {
    std::string_view family;
    const RgbaFloatImage* same_as;
  };
  // A family installed on many machines renders as the fallback too: the
  // machine's own fonts are never used.
  const Case cases[] = {{"Inter Variable", &inter}, {"sans-serif", &inter}, {"serif", &inter},
                        {"No Such Family", &inter}, {"DejaVu Sans", &inter}, {"cursive", &inter},
                        {"monospace", &mono},      {"JetBrains Mono", &mono}};
  for (const Case& c : cases) EXPECT_EQ(drawn("Hamburgefonts", c.family, 20).data, c.same_as->data) << c.family;
}

// The leftmost and rightmost column with ink.
std::pair<int, int> ink_columns(const RgbaFloatImage& im) {
  int lo = int(im.width), hi = -1;
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x)
      if (im.px(x, y)[3] > 0.5f) {
        lo = std::min(lo, int(x));
        hi = std::max(hi, int(x));
      }
  return {lo, hi};
}

TEST(DrawText, AnchorsPlaceTheTextAtX) {
  const auto [s_lo, s_hi] = ink_columns(drawn("HHHH", "Inter", 24, "left", 100, 200));
  EXPECT_NEAR(s_lo, 100, 4);
  EXPECT_EQ(ink_columns(drawn("HHHH", "Inter", 24, "sideways", 100, 200)), std::make_pair(s_lo, s_hi));
  const auto [e_lo, e_hi] = ink_columns(drawn("HHHH", "Inter", 24, "right", 100, 200));
  EXPECT_NEAR(e_hi, 100, 4);
  const auto [m_lo, m_hi] = ink_columns(drawn("HHHH", "Inter", 24, "center", 100, 200));
  EXPECT_NEAR((m_lo + m_hi) / 2.0, 100, 3);
  EXPECT_EQ(s_hi - s_lo, e_hi - e_lo);
}

TEST(DrawText, ZeroSizedImageAndEmptyTextChangeNothing) {
  RgbaFloatImage empty(0, 5);
  TextRequest req;
  req.text = "x";
  req.family = "Inter";
  EXPECT_TRUE(ops::text::draw_text(empty, req).ok());
  const RgbaFloatImage blank = drawn("", "Inter");
  EXPECT_TRUE(std::all_of(blank.data.begin(), blank.data.end(), [](float v) { return v == 0; }));
}

float ink(const RgbaFloatImage& im) {
  float sum = 0;
  for (size_t i = 3; i < im.data.size(); i += 4) sum += im.data[i];
  return sum;
}

// What no XML document can hold becomes U+FFFD, one for each character, and
// is then drawn as the renderer draws that character: texts with control
// characters, U+FFFE, lone surrogates (as the engine hands them over) or
// bytes that are no UTF-8 draw exactly like the same texts with U+FFFD.
TEST(TextDocument, CharactersNoDocumentCanHoldDrawAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\x01" "b"), "a" + fffd + "b"},
      {std::string("a\0b", 3), "a" + fffd + "b"},
      {"a\x1F\x7F" "b", "a" + fffd + "\x7F" "b"},
      {"\xEF\xBF\xBE", fffd},            // U+FFFE
      {"x\xEF\xBF\xBFy", "x" + fffd + "y"},  // U+FFFF
      {"x\xED\xA0\x80y", "x" + fffd + "y"},  // a lone high surrogate
      {"\xED\xB0\x80", fffd},            // a lone low surrogate
      {"a\xFF\xC3(b", "a" + fffd + fffd + "(b"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"\xF0\x9F\x98\x80 \xC3\xA9 " + fffd, "\xF0\x9F\x98\x80 \xC3\xA9 " + fffd},
  };
  for (const auto& [given, kept] : cases) {
    std::string escaped;
    ops::text::append_xml_escaped(escaped, given);
    EXPECT_EQ(escaped, kept) << given;
    if (given.find_first_of("\t\n\r") != std::string::npos) continue;
    const RgbaFloatImage image = drawn(given, "Inter");
    EXPECT_EQ(image.data, drawn(kept, "Inter").data) << given;
    EXPECT_GT(ink(image), 0) << given;
  }
  // A family is escaped the same way.
  EXPECT_EQ(drawn("Hamburg", "In\x02ter").data, drawn("Hamburg", "In" + fffd + "ter").data);
}

std::string text_svg(std::string_view size) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"50\"><text x=\"5\" y=\"35\" "
         "font-size=\"" + std::string(size) + "\">Hi there</text></svg>";
}

TEST(DrawText, OneOddTextDoesNotBreakTheLaterOnes) {
  // An unknown family, then a size the font engine cannot set up: both stay
  // their own call's business, and the next text and the next document with
  // text draw as usual.
  RgbaFloatImage im(160, 60);
  TextRequest req;
  req.text = "Hamburgefonts";
  req.family = "No Such Family";
  req.y = 40;
  req.size = 20;
  EXPECT_TRUE(ops::text::draw_text(im, req).ok());
  req.family = "Inter";
  req.size = 1e6f;
  const quiba::Status huge = ops::text::draw_text(im, req);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "text: font size must be from 0 to 65535 pixels, got 1000000");
  // A document may still ask for such a size; it renders, and leaves the
  // font state as usable as before.
  auto odd = ops::vectorize::svg_to_image(text_svg("1000000"), 1);
  ASSERT_TRUE(std::holds_alternative<RgbaFloatImage>(odd)) << std::get<std::string>(odd);
  EXPECT_GT(ink(drawn("Hamburgefonts", "Inter", 20)), 50);
  auto after = ops::vectorize::svg_to_image(text_svg("20"), 1);
  ASSERT_TRUE(std::holds_alternative<RgbaFloatImage>(after)) << std::get<std::string>(after);
  EXPECT_GT(ink(std::get<RgbaFloatImage>(after)), 50);
}

TEST(DrawText, RefusesSizesAndLengthsItCannotDraw) {
  struct Case {
    float size;
    size_t chars;
    std::string error;
  };
  const Case cases[] = {
      {-20, 4, "text: font size must be from 0 to 65535 pixels, got -20"},
      {std::nanf(""), 4, "text: font size must be from 0 to 65535 pixels, got NaN"},
      {65536, 4, "text: font size must be from 0 to 65535 pixels, got 65536"},
      {20, 10001, "text: 10001 characters are above the limit of 10000 for one text; split it into lines"},
      {65535, 4, ""},
      {0, 4, ""},
  };
  for (const Case& c : cases) {
    RgbaFloatImage im(40, 20);
    const RgbaFloatImage before = im;
    std::string text;
    for (size_t i = 0; i < c.chars; ++i) text += i % 2 ? "\u00e9" : "a";  // characters, not bytes, count
    TextRequest req;
    req.text = text;
    req.family = "Inter";
    req.size = c.size;
    const quiba::Status st = ops::text::draw_text(im, req);
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.error) << c.size << " " << c.chars;
    if (!c.error.empty()) {
      EXPECT_EQ(im.data, before.data);
    }
  }
}

// A line on an image with a side longer than any whole raster draws what
// the same line draws on small images, pixel for pixel, placed at the same
// offset from its origin, and nothing elsewhere: short lines and long ones
// (drawn along the line), near either end of tall and wide images, and lines
// whose own box is wider than any whole raster.
TEST(DrawText, ImagesWithSidesBeyondAWholeRasterTakeTextWithTheSamePixels) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Window {
    uint32_t x0, y0, w, h;  // a part of the image, drawn on its own as a small image
  };
  struct Line {
    std::string text;
    float size, x, y;
    std::vector<Window> windows;  // together they hold all of the line's ink
    uint32_t min_ink_columns = 0;
  };
  struct Case {
    uint32_t w, h;
    std::vector<Line> lines;
  };
  const std::string long_line = repeat("Long text ", 30);  // drawn along the line
  const Case cases[] = {
      {1080, 40000,
       {{"Hello", 16, 20, 100, {{0, 0, 1080, 200}}},
        {long_line, 5, 10, 20000, {{0, 19900, 1080, 200}}},
        {long_line, 5, 10, 39800, {{0, 39750, 1080, 100}}},
        {"Hello", 16, 20, 39950, {{0, 39900, 1080, 100}}}}},
      // Lines over more columns than a whole raster has, along the line and
      // upright, against the line drawn on two images of half the width.
      // Their letters do not touch: where letters overlap, the renderer's
      // pixels there depend on whether the line runs past the surface, as
      // they do on any image.
      {40000, 240,
       {{"Hello", 16, 39900, 40, {{39800, 0, 200, 60}}},
        {repeat("Long text ", 80), 90, 100, 170, {{0, 60, 20000, 180}, {20000, 60, 20000, 180}}, 32768}}},
      {40000, 200, {{repeat("HM", 125), 170, 50, 170, {{0, 0, 20000, 200}, {20000, 0, 20000, 200}}, 32768}}},
  };
  for (const Case& c : cases) {
    RgbaFloatImage im(c.w, c.h);
    for (const Line& l : c.lines) {
      TextRequest req;
      req.text = l.text;
      req.family = "Inter";
      req.size = l.size;
      req.x = l.x;
      req.y = l.y;
      req.r = 1;
      req.g = 0.5f;
      req.b = 0.25f;
      req.a = 0.75f;
      const quiba::Status st = ops::text::draw_text(im, req);
      ASSERT_TRUE(st.ok()) << c.w << "x" << c.h << " " << l.y << ": " << st.error();
    }
    for (const Line& l : c.lines) {
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " " + l.text.substr(0, 12);
      uint32_t lo = UINT32_MAX, hi = 0;
      for (const Window& win : l.windows) {
        RgbaFloatImage small(win.w, win.h);
        TextRequest req;
        req.text = l.text;
        req.family = "Inter";
        req.size = l.size;
        req.x = l.x - float(win.x0);
        req.y = l.y - float(win.y0);
        req.r = 1;
        req.g = 0.5f;
        req.b = 0.25f;
        req.a = 0.75f;
        ASSERT_TRUE(ops::text::draw_text(small, req).ok()) << what;
        size_t differing = 0;
        for (uint32_t y = 0; y < win.h; ++y)
          for (uint32_t x = 0; x < win.w; ++x) {
            float* p = im.px(win.x0 + x, win.y0 + y);
            const float* q = small.px(x, y);
            differing += !std::equal(p, p + 4, q);
            if (p[3] != 0) lo = std::min(lo, win.x0 + x), hi = std::max(hi, win.x0 + x);
            std::fill(p, p + 4, 0.0f);  // checked: what is left must be untouched
          }
        EXPECT_EQ(differing, 0u) << what << " at " << win.x0 << "," << win.y0;
      }
      ASSERT_LE(lo, hi) << what << ": no ink";
      EXPECT_GE(hi - lo + 1, l.min_ink_columns) << what;
    }
    EXPECT_TRUE(std::all_of(im.data.begin(), im.data.end(), [](float v) { return v == 0; }))
        << c.w << "x" << c.h << ": ink outside the lines' windows";
  }
}

TEST(RenderSession, LibraryWarningsGoToTheSinkNotToStandardError) {
  static std::vector<std::string> seen;
  seen.clear();
  ops::text::set_warning_sink([](std::string_view m) { seen.emplace_back(m); });
  testing::internal::CaptureStderr();
  auto odd = ops::vectorize::svg_to_image(text_svg("1000000"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ops::text::set_warning_sink(nullptr);
  EXPECT_EQ(err, "");
  ASSERT_FALSE(seen.empty());
  for (const std::string& m : seen) {
    EXPECT_EQ(m.substr(0, 7), "Pango: ") << m;
    EXPECT_NE(m.back(), '\n');
  }
}

TEST(FontDatabase, LoadedFontIsFoundByItsFamilyAndJunkAddsNothing) {
  const RgbaFloatImage before = drawn("Hamburgefonts", "QuibaTest Mono", 20);
  EXPECT_EQ(before.data, drawn("Hamburgefonts", "Inter", 20).data);  // not loaded yet: the fallback
  const size_t files = ops::text::font_file_count();
  const std::vector<uint8_t> junk(1000, 0x5a);
  ops::text::add_font_data(junk);
  ops::text::add_font_data({});
  EXPECT_EQ(ops::text::font_file_count(), files);
  ops::text::add_font_data(quiba_test::renamed_mono_font());
  EXPECT_EQ(ops::text::font_file_count(), files + 1);
  const RgbaFloatImage after = drawn("Hamburgefonts", "QuibaTest Mono", 20);
  EXPECT_EQ(after.data, drawn("Hamburgefonts", "JetBrains", 20).data);
}

// GLib ends the process after an error it logs (a thread of the text layout
// that could not be started, memory it could not get); the process ends
// with that message and the operation that led to it instead, exit status 1.
TEST(FontDatabase, AnErrorTheLibrariesEndTheProcessAfterIsAMessage) {
  const quiba_test::ChildEnd end = quiba_test::in_child([] {
    static constexpr std::string_view kOperation = "_drawText";
    const quiba::shortage::Doing doing(kOperation);
    const ops::text::RenderSession session;
    g_log("GLib", G_LOG_LEVEL_ERROR, "creating thread '%s': %s", "[pango] FcFontSetSort",
          "Error creating thread: Resource temporarily unavailable");
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(end.err,
            "error: drawText: GLib: creating thread '[pango] FcFontSetSort': Error creating thread: Resource "
            "temporarily unavailable\n");
}

}  // namespace
