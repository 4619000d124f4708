// End-to-end: text drawn by quiba-run gives the same pixels whatever fonts and
// font configuration the machine has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/run_exe.h"
#include "ops/text/text_fixtures.h"

extern char** environ;

namespace {

class TextE2E : public quiba_test::QuibaRunTest {
 protected:
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(TextE2E, SystemFontsAndTheirConfigurationDoNotChangeThePixels) {
  write("script.js",
        "//!OUTPUT: OUT\n"
        "const im = Engine.createImage(300, 120);\n"
        "im.drawText('Hi <&> Inter', 4, 30, { size: 24 });\n"
        "im.drawText('JetBrains 0O', 4, 60, { size: 20, font: 'JetBrains' });\n"
        "im.drawText('sans-serif, fallback', 4, 90, { size: 18, font: 'No Such Family' });\n"
        "im.drawText('serif', 4, 115, { size: 18, font: 'serif' });\n"
        "im.save(OUT);\n");
  const auto plain = run({"script.js", "--OUT=plain.png"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;

  // A machine whose font configuration offers another font under every name
  // the script uses, in the user's own font folder and in its own config.
  const auto font = quiba_test::renamed_mono_font();
  write("fonts/other.ttf", std::string(font.begin(), font.end()));
  write("fonts.conf",
        "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir_ / "fonts").string() +
            "</dir>"
            "<match target=\"pattern\"><edit name=\"family\" mode=\"prepend_first\"><string>QuibaTest Mono</string>"
            "</edit></match></fontconfig>\n");
  const std::vector<std::string> changed = {"FONTCONFIG_FILE=" + (dir_ / "fonts.conf").string(),
                                            "HOME=" + dir_.string(), "XDG_DATA_HOME=" + dir_.string(),
                                            "XDG_CONFIG_HOME=" + dir_.string()};
  std::vector<std::string> env = changed;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& c : changed) replaced |= entry.compare(0, c.find('=') + 1, c, 0, c.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  const auto other = quiba_test::run_program(QUIBA_RUN_EXE, {"script.js", "--OUT=other.png"}, dir_, env);
  ASSERT_EQ(other.exit_code, 0) << other.err;
  const std::string a = read("plain.png"), b = read("other.png");
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
}

TEST_F(TextE2E, OddTextsStayTheirOwnCallsAndRendererWarningsAreLogLines) {
  // A batch over SVG files: the first asks for a font size the font engine
  // cannot set up, the later ones are clean. Each renders; the renderer's
  // complaints are warning lines of the log, which --silent keeps quiet.
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"40\">";
  write("in/a.svg", head + "<text x=\"2\" y=\"30\" font-size=\"1000000\">odd</text></svg>");
  write("in/b.svg", head + "<text x=\"2\" y=\"30\" font-size=\"20\">clean</text></svg>");
  write("in/c.svg", head + "<text x=\"2\" y=\"30\" font-size=\"20\">clean too</text></svg>");
  write("script.js",
        "//!INPUT: SVG:svg\n"
        "const im = Engine.loadSVG(SVG);\n"
        "im.drawText('and text', 2, 38, { size: 10 });\n"
        "console.log('rendered', im.width);\n"
        "im.free();\n");
  auto r = run({"script.js", "--SVG=in/*.svg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t rendered = 0;
  for (size_t at = r.err.find("rendered 120"); at != std::string::npos; at = r.err.find("rendered 120", at + 1))
    ++rendered;
  EXPECT_EQ(rendered, 3u) << r.err;
  EXPECT_NE(r.err.find("[WARN]  Pango: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Pango-WARNING"), std::string::npos) << r.err;
  r = run({"--silent", "script.js", "--SVG=in/*.svg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
