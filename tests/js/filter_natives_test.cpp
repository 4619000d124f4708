// The catalogue filter natives called from scripts in the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/handles.h"
#include "js/runtime.h"
#include "ornifex/zud-adapter/lib.h"

namespace h = js::handles;
namespace runtime = quiba::js::runtime;

namespace {

// Each test puts ramp images straight into the handle registry, drives the natives through script
// text and compares the result with the library run directly on the same pixels.
class FilterNatives : public ::testing::Test {
 protected:
  // The registry is cleared before and after each test, so no ids or images carry over from one
  // test to the next.
  void SetUp() override { h::clear_all(); }
  void TearDown() override { h::clear_all(); }

  // Builds row-major RGBA floats: R repeats x % 7 in sixths (x = 9 gives 2/6), G is y / hgt, B is
  // 0.5 and A is 1. The same arguments always give the same vector, so it serves both as input and
  // as reference.
  static std::vector<float> ramp(uint32_t w, uint32_t hgt) {
    std::vector<float> v;
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x) v.insert(v.end(), {float(x % 7) / 6.0f, float(y) / hgt, 0.5f, 1.0f});
    return v;
  }
  // Registers a fresh ramp image and returns its handle id, which the scripts then pass as a
  // number.
  static uint64_t add(uint32_t w, uint32_t hgt) { return h::insert(h::image_entry(js::JsImage(ramp(w, hgt), w, hgt))); }
  // A failed script is recorded as a failure, but its text is still returned so the caller's
  // comparison shows what came back.
  static std::string eval(const std::string& script) {
    auto r = runtime::eval_script(script);
    EXPECT_TRUE(r.ok) << r.text;
    return r.text;
  }
};

TEST_F(FilterNatives, CatalogueListsEveryEntry) {
  // The catalogue comes back as a JSON string. The script answers with its length and its first
  // entry, whose params text packs range and default into one string.
  EXPECT_EQ(eval("const c = JSON.parse(Engine._oxFilters()); c.length + ' ' + JSON.stringify(c[0])"),
            "113 {\"category\":\"Blur\",\"id\":\"filter.blur.gaussianBlur\",\"kind\":\"filter\",\"label\":"
            "\"Gaussian Blur\",\"name\":\"gaussianBlur\",\"params\":\"{\\\"radius\\\":0.1..1000=1}\"}");
  // Extra arguments are ignored, so the call gives the same text as without them.
  EXPECT_EQ(eval("Engine._oxFilters(1, 2) === Engine._oxFilters()"), "true");
}

TEST_F(FilterNatives, BlursTheImageInPlace) {
  const uint64_t id = add(30, 20);
  std::vector<float> want = ramp(30, 20);
  // The reference is the library applied to an identical ramp; nullopt means the library reported
  // no error.
  ASSERT_EQ(ornifex_zud::apply_rgba(want, 30, 20, "gaussianBlur", R"({"radius":2})", nullptr), std::nullopt);
  // An empty answer means success, and -1 as the last argument means no auxiliary image.
  EXPECT_EQ(eval("Engine._oxFilter(" + std::to_string(id) + ", 'gaussianBlur', '{\"radius\":2}', -1)"), "");
  const js::JsImage* img = h::image_ptr(id);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 30u);
  EXPECT_EQ(img->height, 20u);
  EXPECT_EQ(img->data, want);
  // Guards against a filter that did nothing, since the equality above would then hold trivially.
  EXPECT_NE(img->data, ramp(30, 20));
}

TEST_F(FilterNatives, NoiseAndPixelateFiltersRunInPlace) {
  struct Case {
    const char* name;
    const char* options;
  };
  for (const Case& c : {Case{"addNoise", R"({"seed":7})"}, Case{"median", R"({"radius":3})"},
                        Case{"mezzotint", R"({"type":"longLines"})"}, Case{"crystallize", "{}"}}) {
    const uint64_t id = add(30, 20);
    std::vector<float> want = ramp(30, 20);
    ASSERT_EQ(ornifex_zud::apply_rgba(want, 30, 20, c.name, c.options, nullptr), std::nullopt) << c.name;
    // The options go inside single quotes, so they may hold double quotes but no single quote.
    EXPECT_EQ(eval("Engine._oxFilter(" + std::to_string(id) + ", '" + c.name + "', '" + c.options + "', -1)"), "");
    const js::JsImage* img = h::image_ptr(id);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->data, want) << c.name;
    EXPECT_NE(img->data, ramp(30, 20)) << c.name;
  }
}

TEST_F(FilterNatives, RefusalsAndHandleIds) {
  // Two images, so that b can serve as an auxiliary handle for a.
  const uint64_t a = add(4, 3), b = add(4, 3);
  const std::string ia = std::to_string(a), ib = std::to_string(b);
  struct Case {
    std::string call;
    std::string result;
  };
  // Refusals come back as the script's result text, not as thrown errors; only the empty string
  // means success.
  const std::vector<Case> cases = {
      {"Engine._oxFilter(999999, 'gaussianBlur', '', -1)", "invalid image handle 999999"},
      {"Engine._oxFilter(999999.5, 'gaussianBlur', '', -1)", "invalid image handle 999999.5"},
      {"Engine._oxFilter(" + ia + ", 'gaussianBlur', '', 999998)", "invalid image handle 999998"},
      // b + 0.9 looks up handle b; an auxiliary image on a Gaussian Blur is refused.
      {"Engine._oxFilter(" + ia + ", 'gaussianBlur', '', " + ib + ".9)",
       "Gaussian Blur does not take an auxiliary image (map/depth)"},
      {"Engine._oxFilter(" + ia + ", 'gaussianBlur', '', -0.5)", ""},
      {"Engine._oxFilter(" + ia + ", 'gaussianBlur', '[]', -1)", "gaussianBlur: options must be an object"},
      {"Engine._oxFilter(" + ia + ", 'nope', '', -1)", "unknown filter `nope` (Engine.filters() lists them)"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.call), c.result) << c.call;
  // A wrong argument type raises the engine's TypeError before any work.
  auto r = runtime::eval_script("Engine._oxFilter('" + ia + "', 'gaussianBlur', '', -1)");
  EXPECT_FALSE(r.ok);
  // rfind with position 0 checks that the message starts with this text.
  EXPECT_EQ(r.text.rfind("_oxFilter: argument 1 must be a number, got string", 0), 0u) << r.text;
}

}  // namespace
