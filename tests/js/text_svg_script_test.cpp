// Text drawing, SVG, fonts, artifacts and environment values from scripts,
// run in a real engine: results are the value of the script's last
// expression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.h"
#include "js/buffers.h"
#include "js/io_gate.h"
#include "ops/image_fixtures.h"
#include "ops/text/text_fixtures.h"
#include "script_fixture.h"

namespace {

class TextScript : public quiba_test::ScriptTest {
 protected:
  void TearDown() override {
    js::buffers::clear_all();
    js::io_gate::set_policy(js::io_gate::IoPolicy{});
    ScriptTest::TearDown();
  }
  // The message of what the statement throws, or "no throw".
  static std::string thrown(const std::string& statement) {
    return run("try { " + statement + "; 'no throw' } catch (e) { e.message }");
  }
  // Records the lines drawText hands to _drawText instead of drawing them.
  static std::string drawn_lines(const std::string& args) {
    return run("const calls = []; Engine._drawText = (id, t, f, a, p) => { calls.push([t, f, a, p.join(',')].join('|')); "
               "return ''; }; Engine.createImage(4, 4).drawText(" + args + "); calls.join(' / ')");
  }
  // The lines drawText wraps a text (a script literal) into at size 10, where
  // the estimate gives a narrow character 5 pixels and a wide one 10.
  static std::string wrapped(const std::string& text, const std::string& max_width) {
    return run("const calls = []; Engine._drawText = (id, t) => { calls.push(t); return ''; };"
               "Engine.createImage(4, 4).drawText(" + text + ", 0, 0, { size: 10, maxWidth: " + max_width +
               " }); calls.join(' / ')");
  }
};

TEST_F(TextScript, DrawTextSplitsAlignsAndWraps) {
  struct Case {
    std::string args, lines;
  };
  const Case cases[] = {
      {"'a\\nb', 5, 20, { size: 10 }", "a|Inter|start|1,1,1,1,5,20,10 / b|Inter|start|1,1,1,1,5,32,10"},
      {"'t', 0, 0, { anchor: 'end' }", "t|Inter|end|1,1,1,1,0,0,16"},
      {"'t', 0, 0, { textAlign: 'center', anchor: 'end' }", "t|Inter|middle|1,1,1,1,0,0,16"},
      {"'t', 0, 0, { anchor: 'middle', font: 'JetBrains', color: [1, 0, 0] }", "t|JetBrains|middle|1,0,0,1,0,0,16"},
      {"'aaa bbb ccc', 0, 0, { size: 10, maxWidth: 35 }", "aaa bbb|Inter|start|1,1,1,1,0,0,10 / ccc|Inter|start|1,1,1,1,0,12,10"},
      {"'x\\n\\ny', 0, 0, { size: 10, maxWidth: 100, lineHeight: 2 }",
       "x|Inter|start|1,1,1,1,0,0,10 / |Inter|start|1,1,1,1,0,20,10 / y|Inter|start|1,1,1,1,0,40,10"},
      {"'averyveryverylongword b', 0, 0, { size: 10, maxWidth: 20 }",
       "averyveryverylongword|Inter|start|1,1,1,1,0,0,10 / b|Inter|start|1,1,1,1,0,12,10"},
      {"'  \\n', 0, 0, { size: 10, maxWidth: 20 }", "|Inter|start|1,1,1,1,0,0,10 / |Inter|start|1,1,1,1,0,12,10"},
      {"'r', 1, 2, Engine.useFont('JetBrains', 8, { textAlign: 'right', lineHeight: 1 })",
       "r|JetBrains|end|1,1,1,1,1,2,8"},
      {"'w w', 1, 2, new ZudFont('Inter', 10, { maxWidth: 10 }).with({ size: 4 })",
       "w w|Inter|start|1,1,1,1,1,2,4"},
  };
  for (const Case& c : cases) EXPECT_EQ(drawn_lines(c.args), c.lines) << c.args;
}

// Text without wide characters breaks only at white space, one space between
// the words of a line, each UTF-16 code unit counted as half the size (a
// combining mark and each half of a surrogate pair too).
TEST_F(TextScript, WrappingLatinTextBreaksOnlyAtSpaces) {
  struct Case {
    std::string text, max_width, lines;
  };
  const Case cases[] = {
      {"'aaa bbb ccc'", "35", "aaa bbb / ccc"},
      {"'aaa bbb ccc'", "34.9", "aaa / bbb / ccc"},
      {"'  a \\t b\\u00A0c  '", "100", "a b c"},
      {"'averyveryverylongword b c'", "20", "averyveryverylongword / b c"},
      {"'e\\u0301e\\u0301 x'", "30", "e\u0301e\u0301 x"},
      {"'e\\u0301e\\u0301 x'", "29", "e\u0301e\u0301 / x"},
      {"'\\u{1D400}\\u{1D401} c'", "29", "\U0001D400\U0001D401 / c"},
      {"'a\\u2014b\\u2026c\\u00B0d-e/f'", "10", "a\u2014b\u2026c\u00B0d-e/f"},
      {"'Stra\\u00DFe \\u00FCber \\u041C\\u0438\\u0440'", "50", "Stra\u00DFe / \u00FCber \u041C\u0438\u0440"},
      {"'one two\\nthree'", "1000", "one two / three"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.text, c.max_width), c.lines) << c.text << " at " << c.max_width;
}

// A line may also break between two characters when either is wide (CJK,
// kana, Hangul, fullwidth forms) or an emoji: no space is added there, a wide
// character counts as the whole size, and an emoji stays whole with its
// modifiers, joined emoji and selectors, a flag with both its letters.
TEST_F(TextScript, WrappingBreaksNextToWideCharactersAndEmoji) {
  struct Case {
    std::string text, max_width, lines;
  };
  const Case cases[] = {
      {"'我们今天去北京。'", "30", "我们今 / 天去北 / 京。"},
      {"'ひらがなカタカナ'", "40", "ひらがな / カタカナ"},
      {"'대한민국만세'", "30", "대한민 / 국만세"},
      {"'한국 사람'", "60", "한국 사람"},
      {"'\\u1100\\u1161\\u11A8\\u1100\\u1161'", "10", "\u1100\u1161\u11A8 / \u1100\u1161"},
      {"'ＡＢＣＤ'", "20", "ＡＢ / ＣＤ"},
      {"'𠀀𠀁𠀂'", "20", "𠀀𠀁 / 𠀂"},
      {"'😀😀😀'", "10", "😀 / 😀 / 😀"},
      {"'ok😀ok'", "10", "ok / 😀 / ok"},
      {"'👍\\u{1F3FD}👍\\u{1F3FD}'", "10", "👍\U0001F3FD / 👍\U0001F3FD"},
      {"'👨\\u200D👩\\u200D👧👨\\u200D👩\\u200D👧'", "10", "👨\u200D👩\u200D👧 / 👨\u200D👩\u200D👧"},
      {"'\\u2764\\uFE0F\\u2764\\uFE0F'", "10", "\u2764\uFE0F / \u2764\uFE0F"},
      {"'1\\uFE0F\\u20E32\\uFE0F\\u20E3'", "10", "1\uFE0F\u20E3 / 2\uFE0F\u20E3"},
      {"'🇯🇵🇩🇪🇫'", "10", "🇯🇵 / 🇩🇪 / 🇫"},
      {"'🏴\\u{E0067}\\u{E0062}\\u{E0065}\\u{E006E}\\u{E0067}\\u{E007F}🏴'", "10",
       "🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F / 🏴"},
      {"'Hello世界 foo bar'", "40", "Hello世 / 界 foo / bar"},
      {"'Tokyo東京Osaka 大阪'", "1000", "Tokyo東京Osaka 大阪"},
      {"'「東京」、大阪。'", "20", "「東 / 京」、 / 大 / 阪。"},
      {"'東京(とうきょう)!'", "30", "東京 / (とう / きょ / う)!"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.text, c.max_width), c.lines) << c.text << " at " << c.max_width;
}

// A Japanese sentence drawn with a wrapping width keeps its ink inside it, on
// several lines.
TEST_F(TextScript, WrappedJapaneseInksWithinTheWidth) {
  const double id = std::stod(
      run("const im = Engine.createImage(800, 300);"
          "im.drawText('吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
          "ニャーニャー泣いていた事だけは記憶している。', 20, 50, { size: 40, maxWidth: 700 }); im.id"));
  const js::JsImage& im = *js::handles::image_ptr(js::handles::id_from_number(id));
  // Ink per line band (baselines 48 pixels apart), and right of x + maxWidth.
  int bands[6] = {}, right = 0;
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x) {
      if (im.data[(size_t(y) * im.width + x) * 4 + 3] <= 0) continue;
      if (x >= 720) ++right;
      if (y >= 10) ++bands[std::min<uint32_t>((y - 10) / 48, 5)];
    }
  EXPECT_EQ(right, 0);
  for (int line = 0; line < 5; ++line) EXPECT_GT(bands[line], 0) << "line " << line;
  EXPECT_EQ(bands[5], 0);
}

// A paragraph of 40,000 wide characters wraps into lines that each stay below
// the length one text may have, without a space added. The first line is
// drawn for real (drawing them all would take seconds).
TEST_F(TextScript, LongCjkParagraphWrapsIntoDrawableLines) {
  EXPECT_EQ(run("const para = '漢字かなカナ한글'.repeat(5000), lines = [], real = Engine._drawText;"
                "Engine._drawText = (id, t, ...rest) => (lines.push(t) === 1 ? real(id, t, ...rest) : '');"
                "const im = Engine.createImage(64, 8); let drawn = 'drawn';"
                "try { im.drawText(para, 0, 6, { size: 1, maxWidth: 1000 }) } catch (e) { drawn = e.message }"
                "let ink = 0; for (let y = 0; y < 8; y++) for (let x = 0; x < 64; x++) ink += im.getPixel(px(x, y)).a;"
                "[lines.length, Math.max(...lines.map((l) => Array.from(l).length)), lines.join('') === para, drawn,"
                " ink > 0].join()"),
            "40,1000,true,drawn,true");
}

TEST_F(TextScript, ZudFontAndNativeRefusals) {
  EXPECT_EQ(thrown("new ZudFont('', 12)"), "ZudFont: family must be a non-empty string");
  EXPECT_EQ(thrown("Engine.useFont(7, 12)"), "ZudFont: family must be a non-empty string");
  for (const char* size : {"0", "-1", "NaN", "Infinity", "'12'"})
    EXPECT_EQ(thrown(std::string("new ZudFont('Inter', ") + size + ")"), "ZudFont: size must be a positive number");
  EXPECT_EQ(run("const f = new ZudFont('Inter', 12); [f.color, f.textAlign, f.lineHeight, f.maxWidth].join(',')"),
            "#ffffff,left,1.2,");
  EXPECT_EQ(run("Engine._drawText(7e9, 'x', 'Inter', 'start', [1, 1, 1, 1, 0, 0])"),
            "_drawText: packed must be [r,g,b,a,x,y,size], got len 6");
  EXPECT_EQ(run("Engine._drawText(7e9, 'x', 'Inter', 'start', [1, 1, 1, 1, 0, 0, 9])"),
            "invalid image handle 7000000000");
  // The first failing line stops drawText; earlier lines stay drawn.
  EXPECT_EQ(run("let n = 0; Engine._drawText = () => (++n === 2 ? 'boom' : '');"
                "let m; try { Engine.createImage(2, 2).drawText('a\\nb\\nc', 0, 0) } catch (e) { m = e.message } m + n"),
            "boom2");
}

TEST_F(TextScript, DrawTextDrawsTheLiteralTextWithTheNamedFamilies) {
  const std::string draw =
      "const ink = (font) => { const im = Engine.createImage(120, 50);"
      " im.drawText('Hi <&>', 10, 40, { size: 32, font });"
      " const a = []; for (let y = 0; y < 50; y += 2) for (let x = 0; x < 120; x += 2) a.push(im.getPixel(px(x, y)).a);"
      " return a.join(','); };";
  EXPECT_EQ(run(draw + "const i = ink('Inter'); [i === ink('JetBrains'), i === ink('Unknown Family'), "
                       "/0\\.[0-9]/.test(i), i.includes('1')].join()"),
            "false,true,true,true");
}

// Any script text can be drawn, file names included: characters that no
// document can hold (control characters, U+FFFE, lone surrogates) draw as the
// replacement character, on an image, in a family name and on an SVG canvas
// whose text is rendered afterwards.
TEST_F(TextScript, TextsWithCharactersNoDocumentCanHoldAreDrawn) {
  const std::string sig =
      "const sig = (t, font = 'Inter') => { const im = Engine.createImage(120, 40); im.drawText(t, 4, 30, { size: 24, font });"
      " let s = ''; for (let y = 0; y < 40; y += 2) for (let x = 0; x < 120; x += 2) s += im.getPixel(px(x, y)).a.toFixed(2);"
      " im.free(); return s; }; const blank = sig('');";
  const char* texts[] = {"'a\\u0001b'", "'a\\u0000b'", "'a\\uFFFEb'", "'a\\uD800b'", "'a\\uDC00b'",
                         "'a\\u001Fb'"};
  for (const char* t : texts) {
    EXPECT_EQ(run(sig + "const s = sig(" + t + "); [s === sig('a\\uFFFDb'), s !== blank].join()"), "true,true") << t;
  }
  EXPECT_EQ(run(sig + "sig('Hamburg', 'In\\u0002ter') === sig('Hamburg', 'In\\uFFFDter')"), "true");
  EXPECT_EQ(run("const c = Engine.createSVGCanvas(60, 20); c.drawText('a\\u0001b\\uD800\\u{1F600}', 2, 15, { size: 12 });"
                "const svg = c.toString(); const h = Engine.loadSVG(svg);"
                "[svg.includes('a\\uFFFDb\\uFFFD\\u{1F600}'), h.width].join()"),
            "true,60");
}

TEST_F(TextScript, LoadedFontsRenderByTheirFamily) {
  const auto file = std::filesystem::temp_directory_path() / ("quiba-font-" + std::to_string(::getpid()) + ".ttf");
  {
    const auto bytes = quiba_test::renamed_mono_font();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::string hash =
      "const sig = (font) => { const im = Engine.createImage(200, 40); im.drawText('Hamburg', 4, 30, { size: 24, font });"
      " let s = ''; for (let x = 0; x < 200; x += 1) s += im.getPixel(px(x, 22)).a.toFixed(2); return s; };";
  EXPECT_EQ(run(hash + "sig('QuibaTest Mono') === sig('Inter')"), "true");
  EXPECT_NE(thrown("Engine.loadFont('" + file.string() + ".missing')"), "no throw");
  // Loaded in one evaluation, found in the next.
  EXPECT_EQ(run("Engine.loadFont('" + file.string() + "'); 'ok'"), "ok");
  EXPECT_EQ(run(hash + "[sig('QuibaTest Mono') === sig('JetBrains'), sig('QuibaTest Mono') === sig('Inter')].join()"),
            "true,false");
  js::io_gate::IoPolicy sandbox;
  sandbox.sandboxed = true;
  js::io_gate::set_policy(sandbox);
  EXPECT_NE(thrown("Engine.loadFont('" + file.string() + "')"), "no throw");
  std::filesystem::remove(file);
}

TEST_F(TextScript, LoadSvgSizesScalesAndErrors) {
  const std::string svg100x50 = "'<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\"/>'";
  struct Case {
    std::string call, result;
  };
  const Case cases[] = {
      {"const h = Engine.loadSVG(" + svg100x50 + ", 2); [h.width, h.height].join('x')", "200x100"},
      {"const h = Engine.loadSVG(" + svg100x50 + "); [h.width, h.height].join('x')", "100x50"},
      // Scales that are not above 0 render at scale 1.
      {"[0, -2, NaN].map((s) => Engine.loadSVG(" + svg100x50 + ", s).width).join()", "100,100,100"},
      {"Engine._getMetaJSON(Engine.loadSVG(" + svg100x50 + ").id)", "{}"},
      {"try { Engine.loadSVG('<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10000\" height=\"10000\"/>') } "
       "catch (e) { e.message }",
       "SVG renders to 10000×10000 px at scale 1 — above the limit of 50 megapixels; use a smaller scale"},
      {"JSON.parse(Engine._loadSVG('<svg', 1)).error.startsWith('librsvg parse: ')", "true"},
      {"JSON.parse(Engine._loadSVG('/no/such/dir/x.svg', 1)).error.length > 0", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.call), c.result) << c.call;
}

TEST_F(TextScript, LoadSvgSourcesAndReferences) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-svg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A red 1 × 1 PNG beside a document that refers to it by path.
  const std::string png = dir / "red.png";
  ASSERT_EQ(run("const r = Engine.createImage(1, 1, [1, 0, 0, 1]); r.save('" + png + "'); 'ok'"), "ok");
  const std::string ref_doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                              "<image width=\"4\" height=\"4\" href=\"" + png + "\"/></svg>";
  const std::string file = dir / "doc.svg";
  std::ofstream(file) << "\xEF\xBB\xBF" << ref_doc;
  js::buffers::register_text_input("DOC", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"7\" height=\"3\"/>");
  EXPECT_EQ(run("const h = Engine.loadSVG('DOC'); [h.width, h.height].join('x')"), "7x3");
  const std::string red_at_center = "const p = Engine.loadSVG('" + file + "').getPixel(px(2, 2)); [p.r, p.g, p.a].join()";
  EXPECT_EQ(run(red_at_center), "1,0,1");
  // Sandboxed: the document itself is refused, and a reference inside a
  // document given as text renders as nothing, without an error.
  js::io_gate::IoPolicy sandbox;
  sandbox.sandboxed = true;
  js::io_gate::set_policy(sandbox);
  EXPECT_NE(thrown("Engine.loadSVG('" + file + "')"), "no throw");
  EXPECT_EQ(run("const s = " + quiba::json_quote(ref_doc) + "; Engine.loadSVG(s).getPixel(px(2, 2)).a"), "0");
  std::filesystem::remove_all(dir);
}

// Each image file of a document counts once however often it is named: a
// 4 MB file drawn twice is read once and drawn at both places. Files hold at
// most 256 MB together; one beyond what is left is refused by its size,
// before anything of it is read, with a warning, and the rest renders.
TEST_F(TextScript, LoadSvgImageFilesCountOnceAndShareALimit) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-svg-share-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A PNG of random pixels, about 4 MB, and a file of 300 MB that takes no
  // room on the disk.
  uint32_t seed = 7;
  fixtures::Bytes rows(size_t(1155) * 1155 * 3);
  for (uint8_t& b : rows) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  fixtures::write_all((dir / "a.png").string(), fixtures::make_png(1155, 1155, 8, 2, rows));
  std::ofstream(dir / "big.png").close();
  std::filesystem::resize_file(dir / "big.png", uint64_t(300) << 20);
  const std::string a = (dir / "a.png").string(), big = (dir / "big.png").string();
  const std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"4\">"
                          "<image width=\"4\" height=\"4\" href=\"" + a + "\"/>"
                          "<image x=\"4\" width=\"4\" height=\"4\" href=\"" + a + "\"/>"
                          "<image width=\"8\" height=\"4\" preserveAspectRatio=\"none\" href=\"" + big + "\"/></svg>";
  EXPECT_EQ(run("const im = Engine.loadSVG(" + quiba::json_quote(doc) +
                "); [im.getPixel(px(1, 2)).a, im.getPixel(px(6, 2)).a].join()"),
            "1,1");
  EXPECT_EQ(quiba::js::logs::err_buf().text(),
            "loadSVG: image \"" + big + "\" left out: its 314572800 bytes are more than the " +
                std::to_string((uint64_t(256) << 20) - std::filesystem::file_size(dir / "a.png")) +
                " left of the 268435456 bytes that the image files of one document may hold together\n");
  std::filesystem::remove_all(dir);
}

// A document read from a file has its relative references taken in its own
// folder, and so has an SVG document it names; the access policy still
// decides what is read: sandboxed, nothing local is.
TEST_F(TextScript, LoadSvgResolvesReferencesInTheDocumentsFolder) {
  const std::string fixture = std::string(QUIBA_SOURCE_DIR) + "/tests/ops/vectorize/data/refs/doc/rel.svg";
  std::ifstream in(fixture, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  js::buffers::register_input_with_bytes(
      "REL", {}, 0, 0, std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()), fixture);
  const std::string colours = "[5, 15, 25].map((x) => { const p = im.getPixel(px(x, 5)); return [p.r, p.g, p.b, p.a].join(' '); }).join()";
  const std::string expected = "0 1 0 1,0 0 1 1,0 1 0 1";  // green beside it, blue above it, green beside the inner one
  EXPECT_EQ(run("const im = Engine.loadSVG('" + fixture + "'); " + colours), expected);
  EXPECT_EQ(run("const im = Engine.loadSVG('REL'); " + colours), expected);
  EXPECT_EQ(quiba::js::logs::err_buf().text(), "");
  js::io_gate::IoPolicy sandbox;
  sandbox.sandboxed = true;
  js::io_gate::set_policy(sandbox);
  EXPECT_EQ(run("const im = Engine.loadSVG('REL'); " + colours), "0 0 0 0,0 0 0 0,0 0 0 0");
  const std::string folder = fixture.substr(0, fixture.rfind('/'));
  EXPECT_EQ(quiba::js::logs::err_buf().text(),
            "loadSVG: image \"green.png\" left out: file access is disabled on this server: \"" + folder +
                "/green.png\" is neither a declared input/output nor an artifact (zudartifact://<id>)\n"
                "loadSVG: image \"../blue.png\" left out: file access is disabled on this server: \"" + folder +
                "/../blue.png\" is neither a declared input/output nor an artifact (zudartifact://<id>)\n"
                "loadSVG: image \"sub/inner.svg\" left out: file access is disabled on this server: \"" + folder +
                "/sub/inner.svg\" is neither a declared input/output nor an artifact (zudartifact://<id>)\n");
}

// An image reference is a URL: "%20" in it is a space of the file's name,
// in a relative reference and in a file: URL alike; a name that only holds
// "%20" is not found.
TEST_F(TextScript, LoadSvgReadsReferencesAsUrls) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-pct-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "a b");
  const std::string green = std::string(QUIBA_SOURCE_DIR) + "/tests/ops/vectorize/data/refs/doc/green.png";
  std::filesystem::copy_file(green, dir / "a b" / "my pic.png");
  std::filesystem::copy_file(green, dir / "a b" / "lit%20eral.png");
  const std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"4\">"
                          "<image width=\"4\" height=\"4\" href=\"my%20pic.png\"/>"
                          "<image x=\"4\" width=\"4\" height=\"4\" href=\"file://" + (dir / "a%20b").string() +
                          "/my%20pic.png\"/>"
                          "<image x=\"8\" width=\"4\" height=\"4\" href=\"lit%20eral.png\"/></svg>";
  std::ofstream(dir / "a b" / "doc.svg") << doc;
  EXPECT_EQ(run("const im = Engine.loadSVG('" + (dir / "a b" / "doc.svg").string() +
                "'); [1, 5, 9].map((x) => im.getPixel(px(x, 1)).a).join()"),
            "1,1,0");
  EXPECT_NE(quiba::js::logs::err_buf().text().find("image \"lit%20eral.png\" left out"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// Files a script names are read only when they are regular files: a device
// would be read without end and a pipe without a writer would wait for
// ever. Each refusal comes at once, with the reason.
TEST_F(TextScript, ScriptNamedFilesMustBeRegularFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-named-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    const std::string reason = "read " + path + ": not a regular file";
    for (const std::string call : {"Engine.readText", "Engine.parseJSON", "Engine.parseCSV", "Engine.loadFont",
                                    "Engine.loadSVG"})
      EXPECT_EQ(thrown(call + "('" + path + "')"), reason) << call << " " << path;
  }
  EXPECT_NE(thrown("Engine.loadImage('" + fifo + "')").find("not a regular file"), std::string::npos);
  // An image reference to one renders as nothing.
  const std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                          "<image width=\"4\" height=\"4\" href=\"" + fifo + "\"/>"
                          "<image width=\"4\" height=\"4\" href=\"/dev/zero\"/></svg>";
  EXPECT_EQ(run("Engine.loadSVG(" + quiba::json_quote(doc) + ").getPixel(px(2, 2)).a"), "0");
  std::filesystem::remove_all(dir);
}

// A document's external entities load nothing: one naming a file or a pipe
// would be read behind the access rules (its length showing in the text
// limit's message) or wait for a writer. Whatever the entity names, it
// stays undefined.
TEST_F(TextScript, ExternalEntitiesAreNeverRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("quiba-entity-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string big = dir / "big.txt", fifo = dir / "pipe.txt";
  std::ofstream(big) << std::string(20000, 'a');
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {big, "file://" + big, fifo, std::string("/dev/zero"), std::string("missing.txt")}) {
    const std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"" + target +
                            "\">]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                            "<text y=\"6\">&x;</text></svg>";
    const std::string message = thrown("Engine.loadSVG(" + quiba::json_quote(doc) + ")");
    EXPECT_NE(message.find("Entity 'x' not defined"), std::string::npos) << target << ": " << message;
    EXPECT_EQ(message.find("characters"), std::string::npos) << target << ": " << message;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(TextScript, WriteSvgToOutputsAndFiles) {
  js::buffers::register_output_slot("VEC");
  EXPECT_EQ(run("Engine.writeSVG('VEC', '<svg/>'); 'ok'"), "ok");
  EXPECT_EQ(js::buffers::get_svg_output("VEC").value_or(""), "<svg/>");
  const auto file = std::filesystem::temp_directory_path() / ("quiba-w-" + std::to_string(::getpid())) / "a.svg";
  EXPECT_EQ(run("Engine.writeSVG('" + file.string() + "', '<svg>\"x\"</svg>'); 'ok'"), "ok");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<svg>\"x\"</svg>");
  std::filesystem::remove_all(file.parent_path());
}

TEST_F(TextScript, WriteArtifactChecksItsOptionsAndData) {
  const std::string img = "const im = Engine.createImage(2, 2);";
  struct Case {
    std::string statement, message;
  };
  const Case cases[] = {
      {"Engine.writeArtifact('a.txt', 5)", "Engine.writeArtifact: data must be an image or a string"},
      {img + "Engine.writeArtifact('a.png', im, { bitDepth: 12 })", "save: bitDepth must be 8 or 16, got 12"},
      // Text data ignores the image options: it goes on to the artifact client.
      {"Engine.writeArtifact('a.txt', 'hi', { bitDepth: 12 })",
       std::string("artifact a.txt: ") + js::io_gate::kNoArtifactServer},
      {img + "Engine.writeArtifact('a.png', im, { quality: 250 })",
       std::string("artifact a.png: ") + js::io_gate::kNoArtifactServer},
      {img + "Engine.writeArtifact('a.png', im, { quality: '9' })",
       "writeArtifact: invalid options: invalid type: string \"9\", expected i32 at line 1 column 14"},
      {"Engine.writeArtifact('a.txt', 'x', [1])",
       "writeArtifact: invalid options: invalid type: sequence, expected struct WriteArtifactOpts at line 1 column 3"},
      {"JSON.parse(Engine._writeArtifact(1, '', 'a.txt', '{\"mime\":\"a\",\"mime\":\"b\"}')).error",
       "writeArtifact: invalid options: duplicate field `mime` at line 1 column 18"},
      {"JSON.parse(Engine._writeArtifact(7e9, '', 'a.png', '')).error", "no image handle 7000000000"},
  };
  for (const Case& c : cases) {
    const bool plain = c.statement.rfind("JSON.parse", 0) == 0;
    EXPECT_EQ(plain ? run(c.statement) : thrown(c.statement), c.message) << c.statement;
  }
}

TEST_F(TextScript, EnvReadsOnlyQuibaVariables) {
  ::setenv("QUIBA_TEXT_TEST", "wert ä", 1);
  ::unsetenv("QUIBA_TEXT_UNSET");
  ::setenv("QUIBA_", "bare", 1);
  EXPECT_EQ(thrown("Engine.env('HOME')"),
            "Engine.env: only QUIBA_-prefixed variables are readable for safety (got 'HOME')");
  EXPECT_EQ(thrown("Engine.env(undefined)"),
            "Engine.env: only QUIBA_-prefixed variables are readable for safety (got 'undefined')");
  EXPECT_EQ(run("[Engine.env('QUIBA_TEXT_TEST'), Engine.env('QUIBA_TEXT_UNSET'), Engine.env('QUIBA_'),"
                " Engine._env('HOME'), Engine._env('quiba_TEXT_TEST')].join('|')"),
            "wert ä||bare||");
  js::io_gate::IoPolicy sandbox;
  sandbox.sandboxed = true;
  js::io_gate::set_policy(sandbox);
  EXPECT_EQ(run("Engine.env('QUIBA_TEXT_TEST')"), "");
  ::unsetenv("QUIBA_TEXT_TEST");
  ::unsetenv("QUIBA_");
}

}  // namespace
