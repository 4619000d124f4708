// The natives that write image samples and take numbers, called from a script
// with numbers at and beyond the ends of the float range, huge integers, -0,
// NaN and the infinities in every numeric place, one place at a time: a
// native may refuse, but no call writes a sample that is not finite or leaves
// an image larger than an image may be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "js/handles.h"
#include "script_fixture.h"

namespace extreme_numbers {
namespace {

namespace h = js::handles;

// As a script writes them.
const std::vector<std::string>& extremes() {
  static const std::vector<std::string> all{
      "1e38",  "-1e38",  "3e38",  "-3e38",  "3.4028235e38", "-3.4028235e38", "3.5e38",
      "-3.5e38", "1e308", "-1e308", "-0",    "2147483648",   "-2147483649",   "4294967296",
      "9007199254740993", "18446744073709551615", "NaN", "Infinity", "-Infinity"};
  return all;
}

// One call each: `@` is the image the call changes (`@@` a larger one, with
// room for a watermark), `OTHER` a second image, `NEW` marks a call that
// makes an image. Every number is swept in turn but those written #n (modes
// and kinds, which choose a code path).
const std::vector<std::string>& calls() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> c{
        "_gaussianBlur(@, 1.5)", "_anisotropicBlur(@, 1, 2)", "_motionBlur(@, 30, 3)", "_kuwahara(@, 2)",
        "_anisotropicKuwahara(@, 2)", "_pencilSketch(@, 1.5)", "_medianBlur(@, 1)", "_nonLocalMeans(@, 2, 1, 0.1)",
        "_boxBlur(@, 3)", "_pixelate(@, 2)", "_sharpen(@, 1)", "_dilate(@, 3)", "_erode(@, 3)",
        "_filmGrain(@, 0.1)", "_addNoise(@, #0, 0.05, #0, 7)", "_addNoise(@, #1, 0.05, #1, 7)",
        "_addNoise(@, #2, 0.05, #0, 7)", "_addNoise(@, #2, 0.05, #1, #-1)", "_canny(@, 0.1, 0.2)",
        "_bilateralBlur(@, 5, 0.1, 2)", "_oilPaint(@, 2, 8)", "_orientationField(@, 2)",
        "_convolve(@, [0, -1, 0, -1, 5, -1, 0, -1, 0], 3, 3)",
        "_fillRectangle(@, 1, 1, 2, 2, [0.2, 0.3, 0.4, 1])", "_setPixel(@, 1, 1, 0.2, 0.3, 0.4, 1)",
        "_applyColorTransfer(@, [0.5, -0.5, -1, 0.3, 0.2, 0.1])", "_watermark(@@, 'hi', 0.5)",
        "_drawText(@, 'Hg', 'Inter', 'start', [1, 0, 0, 1, 2, 7, 6])", "_rotate(@, 30)",
        "_fisheye(@, 4, 3, 3, 0.5)", "_swirl(@, 4, 3, 3, 90)", "_wave(@, 2, 1, 1, 2)",
        "_kaleidoscope(@, 4, 3, 6, 15)", "_rotateExpand(@, 30)", "_crop(@, 1, 1, 3, 3)",
        "_autocrop(@, #1, [0, 0, 0], 0.1, 1)", "_resize(@, 8, 7, #0)", "_resize(@, 0, 7, #0)",
        "_resize(@, 8, 7, #1)", "_pad(@, 1, 1, 1, 1, #0, [0.2, 0.3, 0.4, 1])", "_warpPolar(@, 0.2, 8)",
        "_warpPerspective(@, 9, 8, [1, 0.1, 0.5, 0.05, 1, 0.2, 0.001, 0.002, 1], #1, #1)",
        "_warpPerspective(@, 9, 8, [1, 0.1, 0.5, 0.05, 1, 0.2, 0.001, 0.002, 1], #0, #0)",
        "_warpGrid(@, #2, #3, [0, 0, 0.5, 0.1, 1, 0, 0, 1, 0.5, 0.9, 1, 1], #1, #1)",
        "_warpGrid(@, #2, #3, [0, 0, 0.5, 0.1, 1, 0, 0, 1, 0.5, 0.9, 1, 1], #0, #0)",
        "_stampGrid(@, OTHER, #2, #2, [0.1, 0, 0.9, 0.2, 0, 1, 1, 0.8], #1, 0.5)",
        "_stampGrid(@, OTHER, #2, #2, [0.1, 0, 0.9, 0.2, 0, 1, 1, 0.8], #0, 0.5)",
        "NEW _createNoise(9, 8, 4, 3, 5)", "NEW _createImageColored(9, 8, [0.2, 0.3, 0.4, 1])"};
    for (int mode = 0; mode <= 10; ++mode) {
      c.push_back("_blend(@, OTHER, 0.5, #" + std::to_string(mode) + ")");
      c.push_back("_blendAt(@, OTHER, 2, 1, 0.5, #" + std::to_string(mode) + ")");
    }
    return c;
  }();
  return all;
}

// Every call with one swept number replaced by each extreme, the fixed
// numbers unmarked.
std::vector<std::string> swept_calls() {
  static const std::regex number(R"((^|[\s,(\[])(#?)(-?\d+(?:\.\d+)?))");
  std::vector<std::string> out;
  for (const std::string& call : calls()) {
    std::vector<std::pair<size_t, size_t>> places;  // of the swept numbers
    for (auto m = std::sregex_iterator(call.begin(), call.end(), number); m != std::sregex_iterator(); ++m)
      if ((*m)[2].length() == 0)
        places.emplace_back(size_t((*m)[3].first - call.begin()), size_t((*m)[3].length()));
    auto unmarked = [](std::string s) { return std::regex_replace(s, std::regex("#"), ""); };
    out.push_back(unmarked(call));
    for (const auto& [at, len] : places)
      for (const std::string& v : extremes()) out.push_back(unmarked(call.substr(0, at) + v + call.substr(at + len)));
  }
  return out;
}

// The script: each call on a fresh copy of the base image (or the image it
// makes), answering [[id, answer], ...].
std::string sweep_script(double base, double big, double other, const std::vector<std::string>& swept) {
  auto text = [](double id) { return std::to_string(int64_t(id)); };
  std::string s = "const BASE = " + text(base) + ", BIG = " + text(big) + ", OTHER = " + text(other) +
                  ";\nconst out = [];\n"
                  "const on = (from, f) => { const id = Engine._cloneImage(from); out.push([id, String(f(id))]); };\n"
                  "const made = (id) => out.push([id, String(id)]);\n";
  for (const std::string& call : swept) {
    if (call.rfind("NEW ", 0) == 0) {
      s += "made(Engine." + call.substr(4) + ");\n";
    } else {
      const bool on_big = call.find("@@") != std::string::npos;
      const std::string c = std::regex_replace(call, std::regex("@@?"), "id");
      s += std::string("on(") + (on_big ? "BIG" : "BASE") + ", (id) => Engine." + c + ");\n";
    }
  }
  return s + "JSON.stringify(out)";
}

class ExtremeNumbers : public quiba_test::ScriptTest {
 protected:
  static double image(uint32_t w, uint32_t hgt, float lo, float hi) {
    std::vector<float> data;
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const float t = float((x * 7 + y * 3) % 11) / 10.0f;
        data.insert(data.end(), {lo + (hi - lo) * t, lo + (hi - lo) * (1 - t), lo + (hi - lo) * t * t,
                                 x == 2 ? 0.5f : (x == 5 && y == 4 ? 0.0f : 1.0f)});
      }
    return double(h::insert(h::image_entry(js::JsImage(std::move(data), w, hgt))));
  }
};

}  // namespace

TEST_F(ExtremeNumbers, NoNativeWritesASampleThatIsNotFinite) {
  // Ordinary values with translucent and transparent pixels; the second
  // image also below 0 and above 1, as values may be.
  const double base = image(9, 8, 0, 1);
  const double big = image(64, 64, 0, 1);
  const double other = image(9, 8, -0.5, 1.5);
  const std::vector<std::string> swept = swept_calls();
  const auto answers = nlohmann::json::parse(run(sweep_script(base, big, other, swept)));
  ASSERT_EQ(answers.size(), swept.size());
  for (size_t i = 0; i < swept.size(); ++i) {
    const double id = answers[i][0].get<double>();
    const js::JsImage* img = h::image_ptr(h::id_from_number(id));
    if (!img) {
      EXPECT_EQ(id, -1) << swept[i] << " made no image and answered " << answers[i][1];
      continue;
    }
    EXPECT_LE(img->width, 1u << 20) << swept[i];
    EXPECT_LE(img->height, 1u << 20) << swept[i];
    EXPECT_LE(uint64_t(img->width) * img->height, uint64_t(1) << 28) << swept[i];
    size_t bad = 0;
    for (float v : img->data) bad += !std::isfinite(v);
    EXPECT_EQ(bad, 0u) << swept[i] << " wrote " << bad << " samples that are not finite (answer "
                       << answers[i][1] << ")";
  }
}

// A number that is not finite is refused naming the operation and the number
// as a script writes it, or, by the natives that tell scripts nothing, left
// without effect; a finite number beyond what the operation takes is named as
// given. The image keeps its values.
TEST_F(ExtremeNumbers, RefusalsNameTheOperationAndTheNumberAsGiven) {
  const double base = image(9, 8, 0, 1);
  const double other = image(9, 8, -0.5, 1.5);
  const std::string svg = "'<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\"/>'";
  const std::string text_size = "text: font size must be from 0 to 65535 pixels, got ";
  const std::pair<std::string, std::string> cases[] = {
      {"_blend(@, OTHER, NaN, 0)", "blend: factor must be a finite number, got NaN"},
      {"_blend(@, OTHER, Infinity, 2)", "blend: factor must be a finite number, got Infinity"},
      {"_blendAt(@, OTHER, 1, 1, -Infinity, 10)", "blendAt: factor must be a finite number, got -Infinity"},
      {"_warpGrid(@, 2, 2, [0, 0, 1, NaN, 0, 1, 1, 1], 1, 0)",
       "{\"error\":\"warp_grid: nodes[3] must be a finite number, got NaN\"}"},
      {"_warpGrid(@, 2, 2, [0, 0, 1, 0, -Infinity, 1, 1, 1], 1, 1)",
       "{\"error\":\"warp_grid: nodes[4] must be a finite number, got -Infinity\"}"},
      {"_drawText(@, 'Hg', 'Inter', 'start', [1, 0, 0, 1, 2, 7, 3.5e38])", text_size + "3.5e+38"},
      {"_drawText(@, 'Hg', 'Inter', 'start', [1, 0, 0, 1, 2, 7, -1e308])", text_size + "-1e+308"},
      {"_drawText(@, 'Hg', 'Inter', 'start', [1, 0, 0, 1, 2, 7, 1e38])", text_size + "1e+38"},
      {"_drawText(@, 'Hg', 'Inter', 'start', [1, 0, 0, 1, 2, 7, 2147483647])", text_size + "2147483647"},
      {"_drawText(@, 'Hg', 'Inter', 'start', [1, 0, 0, 1, 2, 7, Infinity])", text_size + "Infinity"},
      {"_loadSVG(" + svg + ", Infinity)", "{\"error\":\"loadSVG: scale must be a positive number, got Infinity\"}"},
      {"_loadSVG(" + svg + ", 3.5e38)", "at scale 3.5e+38 \u2014"},
      {"_loadSVG(" + svg + ", 2147483647)", "at scale 2147483647 \u2014"},
      // The neighbourhood filters answer nothing; the image stays as it is.
      {"_sharpen(@, NaN)", ""},
      {"_sharpen(@, -Infinity)", ""},
      {"_convolve(@, [1, NaN, 0, 0], 2, 2)", ""},
      {"_convolve(@, [1, 0, Infinity, 0], 2, 2)", ""},
      {"_filmGrain(@, Infinity)", ""},
      {"_addNoise(@, 2, NaN, 0, 7)", ""},
  };
  std::vector<std::string> swept;
  for (const auto& c : cases) swept.push_back(c.first);
  const auto answers = nlohmann::json::parse(run(sweep_script(base, base, other, swept)));
  ASSERT_EQ(answers.size(), swept.size());
  const std::vector<float> before = h::image_ptr(h::id_from_number(base))->data;
  for (size_t i = 0; i < swept.size(); ++i) {
    const std::string answer = answers[i][1].get<std::string>();
    const std::string& want = cases[i].second;
    if (want.rfind("at scale", 0) == 0) {
      EXPECT_NE(answer.find(want), std::string::npos) << swept[i] << ": " << answer;
      continue;
    }
    EXPECT_EQ(answer, want) << swept[i];
    if (swept[i].find("@") != std::string::npos) {
      EXPECT_EQ(h::image_ptr(h::id_from_number(answers[i][0].get<double>()))->data, before) << swept[i];
    }
  }
}

}  // namespace extreme_numbers
