// The images an SVG document names, made ready for the renderer: what they
// decode to is counted once per image against the document's limits, data:
// URLs included; files are copied once, however often they are named, into a
// folder of the rendering's own; SVG documents among them are sized, measured
// and made ready with their own images; everything left out is told by name.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "base/shortage.h"
#include "common/in_child.h"
#include "common/run_exe.h"
#include "ops/image_fixtures.h"
#include "ops/vectorize/svg_budget.h"
#include "ops/vectorize/svg_images.h"
#include "ops/vectorize/svg_render.h"

namespace svg_images_test {

namespace v = ops::vectorize;

// A PNG that declares w × h pixels in its header and holds one row of data:
// what an image decodes to is known before anything of it is decoded.
std::string declared_png(uint32_t w, uint32_t h, uint8_t shade = 0) {
  fixtures::Bytes out = fixtures::png_signature();
  fixtures::png_chunk(out, "IHDR", fixtures::ihdr(w, h, 8, 2));
  fixtures::png_chunk(out, "tEXt", {'s', 0, shade});
  fixtures::png_chunk(out, "IDAT", fixtures::zlib_compress(fixtures::Bytes(3 * size_t(w) + 1, 0)));
  fixtures::png_chunk(out, "IEND", {});
  return std::string(out.begin(), out.end());
}

// A w × h PNG of one colour, whole.
std::string solid_png(uint32_t w, uint32_t h, std::array<uint8_t, 3> rgb) {
  fixtures::Bytes rows;
  for (size_t i = 0; i < size_t(w) * h; ++i) rows.insert(rows.end(), rgb.begin(), rgb.end());
  const fixtures::Bytes png = fixtures::make_png(w, h, 8, 2, rows);
  return std::string(png.begin(), png.end());
}

std::string svg_doc(const std::string& body, const std::string& size = "width=\"64\" height=\"64\"") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + size + ">" +
         body + "</svg>";
}

std::string image_of(const std::string& href, const std::string& where = "width=\"8\" height=\"8\"") {
  return "<image " + where + " href=\"" + href + "\"/>";
}

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Files in memory, by path; a relative name is taken in the folder it is
// named from. Records what it was asked.
struct Files {
  std::map<std::string, std::string> bytes;
  std::vector<std::string> asked;  // "folder|href"
  std::vector<std::string> told;   // "image: why"

  v::ImageRefs refs(const std::string& folder = "") {
    v::ImageRefs r;
    r.folder = folder;
    r.read = [this](std::string_view href, std::string_view dir, uint64_t limit) -> quiba::Result<v::ImageFile> {
      asked.push_back(std::string(dir) + "|" + std::string(href));
      const std::filesystem::path path = (std::filesystem::path(dir) / href).lexically_normal();
      const auto it = bytes.find(path.string());
      if (it == bytes.end()) return quiba::fail("read " + path.string() + ": No such file or directory");
      if (it->second.size() > limit) return quiba::fail("too large");
      return v::ImageFile{it->second, path.string(), path.parent_path().string()};
    };
    r.left_out = [this](std::string_view image, std::string_view why) {
      told.push_back(std::string(image) + ": " + std::string(why));
    };
    return r;
  }
};

std::string pixels_left_out(uint32_t w, uint32_t h, uint64_t left) {
  return "it decodes to " + std::to_string(w) + "\u00d7" + std::to_string(h) + " pixels, more than the " +
         std::to_string(left) + " left of the 100000000 pixels that the images of one document may decode to together";
}

// The report's cases: four different 8000 × 8000 PNGs take 256 megapixels;
// the first fits, each of the others is left out and told by name once,
// however often it is named, and the first, named three times (twice as
// itself), is copied once.
TEST(SvgImages, WhatFilesDecodeToIsCountedOncePerFile) {
  Files files;
  std::string body;
  for (int i = 0; i < 4; ++i) {
    files.bytes["big" + std::to_string(i) + ".png"] = declared_png(8000, 8000, uint8_t(i));
    body += image_of("big" + std::to_string(i) + ".png");
  }
  body += image_of("big0.png") + image_of("./big0.png") + image_of("big1.png");
  v::PreparedSvg p = v::prepare_images(svg_doc(body), files.refs());
  EXPECT_EQ(files.told, (std::vector<std::string>{"\"big1.png\": " + pixels_left_out(8000, 8000, 36000000),
                                                  "\"big2.png\": " + pixels_left_out(8000, 8000, 36000000),
                                                  "\"big3.png\": " + pixels_left_out(8000, 8000, 36000000)}));
  // Each name is read once; what is left out is emptied, what stays names
  // its one copy in the rendering's folder, which goes with the last copy
  // of what was made ready.
  EXPECT_EQ(files.asked.size(), 5u);
  EXPECT_EQ(count(p.text, "href=\"1.png\""), 3u);
  EXPECT_EQ(count(p.text, "href=\"\""), 4u);
  const std::string folder = p.location();
  ASSERT_FALSE(folder.empty());
  std::vector<std::string> copied;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) copied.push_back(entry.path().filename());
  EXPECT_EQ(copied, std::vector<std::string>{"1.png"});
  EXPECT_EQ(fixtures::read_all(folder + "/1.png"), fixtures::Bytes(files.bytes["big0.png"].begin(), files.bytes["big0.png"].end()));
  { const v::PreparedSvg gone = std::move(p); }
  EXPECT_FALSE(std::filesystem::exists(folder));
  // A document that names a 30,000 × 30,000 PNG: told, not decoded.
  Files huge;
  huge.bytes["huge.png"] = declared_png(30000, 30000);
  const v::PreparedSvg h = v::prepare_images(svg_doc(image_of("huge.png")), huge.refs());
  EXPECT_EQ(huge.told, (std::vector<std::string>{"\"huge.png\": " + pixels_left_out(30000, 30000, 100000000)}));
  EXPECT_EQ(h.location(), "");
}

// A renderer that ends the process (a shortage in one of its libraries)
// takes the rendering's folder with it.
TEST(SvgImages, TheFolderGoesWithAProcessThatEnds) {
  const std::filesystem::path tmp = quiba_test::fresh_test_dir("quiba_svg_images");
  const quiba_test::ChildEnd end = quiba_test::in_child([&] {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    Files files;
    files.bytes["a.png"] = solid_png(2, 2, {255, 0, 0});
    const v::PreparedSvg p = v::prepare_images(svg_doc(image_of("a.png")), files.refs());
    if (p.location().empty() || !std::filesystem::exists(p.location() + "/1.png")) ::_exit(2);
    quiba::shortage::end_process("GLib: out of memory");
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 1) << end.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  std::filesystem::remove_all(tmp);
}

// data: URLs count as well, each distinct one once; one that no longer fits
// is emptied (the renderer would decode it where it stands) and told with
// the number of its image element.
TEST(SvgImages, DataUrlsAreCountedAndEmptiedBeyondTheLimit) {
  std::vector<std::string> urls;
  std::string body;
  for (int i = 0; i < 27; ++i) {
    urls.push_back("data:image/png;base64," + quiba::base64::encode(declared_png(2000, 2000, uint8_t(i))));
    body += image_of(urls.back());
  }
  body += image_of(urls[0]) + image_of(urls[26]);
  Files none;
  const v::PreparedSvg p = v::prepare_images(svg_doc(body), none.refs());
  const std::string head = "\"" + urls[25].substr(0, 40) + "\u2026\"";
  ASSERT_EQ(none.told.size(), 3u);
  EXPECT_EQ(none.told[0], head + " (image element 26): " + pixels_left_out(2000, 2000, 0));
  EXPECT_TRUE(none.told[2].starts_with(head + " (image element 29): ")) << none.told[2];
  EXPECT_EQ(count(p.text, "href=\"\""), 3u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(count(p.text, urls[size_t(i)]), i == 0 ? 2u : 1u) << i;
  EXPECT_TRUE(none.asked.empty());
  // What is no image the renderer's loaders take, or does not read, is left
  // out too: its size cannot be known before it is decoded.
  Files odd;
  v::prepare_images(svg_doc(image_of("data:image/x-xpixmap;base64,LyogWFBNICovCg==") +
                            image_of("data:image/png;base64,*notbase64*")),
                    odd.refs());
  EXPECT_EQ(odd.told, (std::vector<std::string>{
                          "\"data:image/x-xpixmap;base64,LyogWFBNICov\u2026\" (image element 1): " +
                              std::string(v::kImageUnsized),
                          "\"data:image/png;base64,*notbase64*\" (image element 2): " + std::string(v::kImageUnsized)}));
}

// An SVG document among the images is drawn without a location, so the
// files it names are written into it as data: URLs, for each use: what one
// document can take in that way is bounded by what the XML parser takes.
TEST(SvgImages, FilesInsideAnSvgDocumentAreWrittenIn) {
  Files files;
  files.bytes["a.png"] = declared_png(10, 10, 1) + std::string(4'000'000, 'x');  // the header is all that is read
  files.bytes["inner.svg"] = svg_doc(image_of("a.png") + image_of("a.png"), "width=\"10\" height=\"10\"");
  const v::PreparedSvg p = v::prepare_images(svg_doc(image_of("a.png") + image_of("inner.svg")), files.refs());
  EXPECT_EQ(files.told,
            (std::vector<std::string>{"\"a.png\" in \"inner.svg\": its " + std::to_string(files.bytes["a.png"].size()) +
                                      " bytes are more than the " +
                                      std::to_string(v::kMaxInlineImageBytes - files.bytes["a.png"].size()) +
                                      " left of the 7499250 bytes that one document can take in written as data: URLs"}));
  EXPECT_EQ(count(p.text, "href=\"1.png\""), 1u);
  EXPECT_EQ(count(p.text, "href=\"data:image/svg+xml;base64,"), 1u);
}

// An SVG document among the images counts at its own size, has its own
// images made ready with references taken in its own folder, and stays
// within the limits of any document; one without a size of its own, one that
// contains itself and one beyond a limit are left out by name.
TEST(SvgImages, SvgDocumentsAmongTheImages) {
  Files files;
  files.bytes["doc/sub/inner.svg"] = svg_doc(image_of("../green.png"), "width=\"9000\" height=\"9000\"");
  files.bytes["doc/green.png"] = solid_png(2, 2, {0, 255, 0});
  files.bytes["doc/big.png"] = declared_png(8000, 8000);
  files.bytes["doc/unsized.svg"] = svg_doc("<rect width=\"20000\" height=\"20000\"/>", "");
  files.bytes["doc/self.svg"] = svg_doc(image_of("self.svg"), "viewBox=\"0 0 10 10\"");
  files.bytes["doc/bomb.svg"] = svg_doc(
      "<filter id=\"f\"><feTurbulence numOctaves=\"1000000\"/></filter><rect width=\"9\" height=\"9\" filter=\"url(#f)\"/>",
      "width=\"100\" height=\"100\"");
  const std::string body = image_of("sub/inner.svg") + image_of("big.png") + image_of("unsized.svg") +
                           image_of("self.svg") + image_of("bomb.svg");
  const v::PreparedSvg p = v::prepare_images(svg_doc(body), files.refs("doc"));
  EXPECT_EQ(files.asked, (std::vector<std::string>{"doc|sub/inner.svg", "doc/sub|../green.png", "doc|big.png",
                                                   "doc|unsized.svg", "doc|self.svg", "doc|bomb.svg"}));
  EXPECT_EQ(files.told,
            (std::vector<std::string>{
                "\"big.png\": " + pixels_left_out(8000, 8000, 100000000 - 81000000 - 4),
                "\"unsized.svg\": " + std::string(v::kImageUnsizedSvg),
                "\"self.svg\" in \"self.svg\": " + std::string(v::kImageContainsItself),
                "\"bomb.svg\": SVG filters need about 1000000 million pixel steps at 100×100 px — above the limit of "
                "5000 million; use a smaller scale"}));
  // The inner document goes in with its image written in.
  ASSERT_EQ(count(p.text, "href=\"data:image/svg+xml;base64,"), 2u);  // inner.svg and self.svg
  const size_t at = p.text.find("base64,") + 7;
  const auto decoded = quiba::base64::decode(p.text.substr(at, p.text.find('"', at) - at));
  ASSERT_TRUE(decoded.ok());
  const std::string inner_ready(decoded->begin(), decoded->end());
  EXPECT_NE(inner_ready.find("href=\"data:image/png;base64," + quiba::base64::encode(files.bytes["doc/green.png"]) +
                             "\""),
            std::string::npos);
  EXPECT_EQ(p.image_depths.size(), 2u);  // inner.svg and self.svg
}

// The renderer draws an SVG document an image element names inside that
// element: its levels add to the document's.
TEST(SvgImages, AnSvgDocumentsLevelsAddToTheImageElements) {
  auto use_chain = [](int n, const std::string& size) {
    std::string defs = "<rect id=\"u0\" width=\"5\" height=\"5\" fill=\"lime\"/>";
    for (int i = 1; i < n; ++i)
      defs += "<use id=\"u" + std::to_string(i) + "\" href=\"#u" + std::to_string(i - 1) + "\"/>";
    return svg_doc("<defs>" + defs + "</defs><use href=\"#u" + std::to_string(n - 1) + "\"/>", size);
  };
  Files files;
  files.bytes["deep.svg"] = use_chain(497, "width=\"10\" height=\"10\"");  // 499 levels
  EXPECT_EQ(v::svg_to_image(files.bytes["deep.svg"], 1).index(), 0u);
  auto refs = files.refs();
  auto r = v::svg_to_image(svg_doc(image_of("deep.svg")), 1, &refs);
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<std::string>(r), "SVG elements and their references nest 501 levels deep — the limit is 500");
  // The same document as a data: URL.
  const std::string url = "data:image/svg+xml;base64," + quiba::base64::encode(files.bytes["deep.svg"]);
  r = v::svg_to_image(svg_doc(image_of(url)), 1, &refs);
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<std::string>(r), "SVG elements and their references nest 501 levels deep — the limit is 500");
  EXPECT_TRUE(files.told.empty());
}

// Copied files render wherever the document names them, once or twice, and
// the rendering's folder is gone once it is done. XInclude elements include
// nothing: what they name would be drawn unmeasured, and text with a NUL
// character in it ends the renderer.
TEST(SvgImages, CopiedFilesRenderAndIncludesIncludeNothing) {
  Files files;
  files.bytes["g.png"] = solid_png(2, 2, {0, 255, 0});
  const std::string svg = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"8\" height=\"4\">" +
                          image_of("g.png", "width=\"4\" height=\"4\"") +
                          "<image x=\"4\" width=\"4\" height=\"4\" xlink:href=\"g.png\"/></svg>";
  auto refs = files.refs();
  auto r = v::svg_to_image(svg, 1, &refs);
  ASSERT_EQ(r.index(), 0u) << std::get<std::string>(r);
  const auto& im = std::get<ops::RgbaFloatImage>(r);
  EXPECT_EQ(im.px(1, 2)[1], 1.0f);
  EXPECT_EQ(im.px(6, 2)[1], 1.0f);
  EXPECT_TRUE(files.told.empty());
  const std::string include =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"8\" height=\"8\">"
      "<text y=\"6\"><xi:include href=\"data:text/plain;base64,YQBi\" parse=\"text\"/></text>"
      "<xi:include href=\"data:image/svg+xml;base64," +
      quiba::base64::encode(svg_doc("<rect width=\"8\" height=\"8\"/>", "")) + "\"/></svg>";
  auto i = v::svg_to_image(include, 1, &refs);
  ASSERT_EQ(i.index(), 0u) << std::get<std::string>(i);
  EXPECT_EQ(std::get<ops::RgbaFloatImage>(i).px(1, 1)[3], 0.0f);
  EXPECT_EQ(count(v::prepare_images(include, refs).text, "href=\"\""), 2u);
}

}  // namespace svg_images_test
