// Tracing from scripts: the option text of _imageToSVG, its JSON answers, and
// ImageHandle.toSVG with options or an output key.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json.h"
#include "js/buffers.h"
#include "js/trace_options.h"
#include "script_fixture.h"

namespace {

using ops::vectorize::VectorizeConfig;

// Each case reads one options text and checks a single field, so a case shows both the parsed key
// and that nothing else is needed to reach it.
TEST(TraceOptions, ReadsEachKeyOrKeepsItsDefault) {
  struct Case {
    std::string options;
    std::string field;
    std::string want;
  };
  // Turns the named field into text so every case compares strings. Unsigned and int fields go
  // through std::to_string, double fields through quiba::json_num (the cases expect "2.5" and
  // "16"), and any unlisted name falls through to color_mode.
  auto field = [](const VectorizeConfig& c, const std::string& name) -> std::string {
    if (name == "colorPrecision") return std::to_string(c.color_precision);
    if (name == "filterSpeckle") return std::to_string(c.filter_speckle);
    if (name == "gradientStep") return quiba::json_num(c.gradient_step);
    if (name == "cornerThreshold") return std::to_string(c.corner_threshold);
    if (name == "lengthThreshold") return quiba::json_num(c.length_threshold);
    if (name == "maxIterations") return std::to_string(c.max_iterations);
    if (name == "spliceThreshold") return std::to_string(c.splice_threshold);
    if (name == "pathPrecision") return std::to_string(c.path_precision);
    if (name == "colorCount") return std::to_string(c.color_count);
    if (name == "pathSimplify") return c.path_simplify;
    if (name == "hierarchical") return c.hierarchical;
    return c.color_mode;
  };
  // Numbers truncate toward zero (8.9 gives 8, -2.7 gives -2) and clamp to their field's range:
  // -1e20 gives INT_MIN, and -3 gives 0 in an unsigned field. A key must be followed directly by
  // its colon, and a string value ends at the next double quote with no escapes, so "a\"b" reads
  // as a backslash after a.
  const Case cases[] = {
      {R"({"colorPrecision":8.9})", "colorPrecision", "8"},
      {R"({"colorPrecision":-2.7})", "colorPrecision", "-2"},
      {R"({"cornerThreshold":-1e20})", "cornerThreshold", "-2147483648"},
      {R"({"filterSpeckle":-3})", "filterSpeckle", "0"},
      {R"({"filterSpeckle":7.99})", "filterSpeckle", "7"},
      {R"({"gradientStep":2.5})", "gradientStep", "2.5"},
      {R"({"lengthThreshold":0.25,"maxIterations":1e2})", "lengthThreshold", "0.25"},
      {R"({"lengthThreshold":0.25,"maxIterations":1e2})", "maxIterations", "100"},
      {R"({ "spliceThreshold":  30 , "x": 1 })", "spliceThreshold", "30"},
      {R"({"pathPrecision":3})", "pathPrecision", "3"},
      {R"({"pathPrecision":-1})", "pathPrecision", "0"},
      {R"({"colorCount":4})", "colorCount", "4"},
      // Values that do not read keep the default.
      {R"({"gradientStep":"8"})", "gradientStep", "16"},
      {R"({"pathPrecision":3x})", "pathPrecision", "8"},
      {R"({"pathPrecision":})", "pathPrecision", "8"},
      {R"({"pathPrecision" :3})", "pathPrecision", "8"},
      {R"({"pathSimplify":"polygon"})", "pathSimplify", "polygon"},
      {R"({"pathSimplify": "none"})", "pathSimplify", "none"},
      {R"({"pathSimplify":5})", "pathSimplify", "spline"},
      {R"({"hierarchical":"cutout"})", "hierarchical", "cutout"},
      {R"({"hierarchical":"cutout)", "hierarchical", "stacked"},
      {R"({"colorMode":"binary"})", "colorMode", "binary"},
      {R"({"colorMode":"a\"b"})", "colorMode", "a\\"},
      // The first occurrence of a key counts.
      {R"({"colorPrecision":3,"colorPrecision":5})", "colorPrecision", "3"},
  };
  // The options text is streamed on failure so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(field(js::natives::trace_options(c.options), c.field), c.want) << c.options;

  // Empty, {} and unrelated options are the defaults.
  for (const std::string options : {"", "{}", R"({"other":1})"}) {
    const VectorizeConfig c = js::natives::trace_options(options);
    // A default-constructed config, so the defaults of trace_options can be checked against the
    // struct's own.
    const VectorizeConfig d;
    EXPECT_EQ(c.path_simplify, "spline");
    EXPECT_EQ(c.hierarchical, "stacked");
    EXPECT_EQ(c.color_mode, "color");
    EXPECT_EQ(c.filter_speckle, 4u);
    EXPECT_EQ(c.color_count, 16u);
    EXPECT_EQ(c.gradient_step, 16.0);
    EXPECT_EQ(c.length_threshold, 4.0);
    EXPECT_EQ(c.max_iterations, 10u);
    EXPECT_EQ(c.color_precision, 6);
    EXPECT_EQ(c.corner_threshold, 60);
    EXPECT_EQ(c.splice_threshold, 45);
    EXPECT_EQ(c.path_precision, 8u);
    EXPECT_EQ(d.path_precision, c.path_precision);
  }
}

class TraceScript : public quiba_test::ScriptTest {
 protected:
  // Clears the stored buffers before the base teardown, so an output slot registered or filled in
  // one test is not seen by the next.
  void TearDown() override {
    js::buffers::clear_all();
    ScriptTest::TearDown();
  }
  // A 16 × 16 light image with a dark 8 × 8 square.
  static std::string image() {
    // Two colours only, so a colour trace gives two paths: the background and the square.
    return "const img = Engine.createImage(16, 16, [0.9, 0.9, 0.8, 1]); "
           "img.fillRectangle(4, 4, 8, 8, [0.1, 0.2, 0.3, 1]); ";
  }
};

// The raw answer holds no line feed even though the SVG inside does, so the native escapes the
// document into a single JSON line.
TEST_F(TraceScript, NativeAnswersJsonThatAlwaysParses) {
  // The SVG has line feeds and double quotes; the answer is one line of JSON
  // that gives them back.
  EXPECT_EQ(run(image() + "const raw = Engine._imageToSVG(img.id, ''); "
                          "const svg = JSON.parse(raw).svg; "
                          "[raw.includes('\\n'), svg.includes('\\n'), svg.includes('\"'), "
                          " svg.startsWith('<?xml'), svg.split('<path').length - 1].join()"),
            "false,true,true,true,2");
  // An unknown handle answers an error object rather than throwing. The handle is echoed as given,
  // so -1.5 is not rounded.
  EXPECT_EQ(run("Engine._imageToSVG(99, '{}')"), "{\"error\":\"invalid image handle 99\"}");
  EXPECT_EQ(run("Engine._imageToSVG(-1.5, '{}')"), "{\"error\":\"invalid image handle -1.5\"}");
}

TEST_F(TraceScript, ToSvgPassesItsOptions) {
  struct Case {
    std::string options;
    std::string check;
    std::string want;
  };
  // Option words are case-sensitive, so 'BINARY' falls back to colour mode. With pathSimplify
  // 'none' the square keeps its exact corners 4 and 12. After non-path tags are stripped,
  // 'polygon' leaves no C or Q curve commands. A speckle limit of 65, above the square's 64
  // pixels, leaves one path.
  const Case cases[] = {
      // Binary: only the dark square, in black.
      {"{ colorMode: 'binary' }", "[svg.split('<path').length - 1, svg.includes('#000000')].join()", "1,true"},
      // The same word in capitals traces in colour.
      {"{ colorMode: 'BINARY' }", "[svg.split('<path').length - 1, svg.includes('#000000')].join()", "2,false"},
      {"{ pathSimplify: 'none' }", "/M4 4L12 4L12 12L4 12Z/.test(svg)", "true"},
      {"{ pathSimplify: 'polygon', hierarchical: 'cutout' }", "/[CQ]/.test(svg.replace(/<[^p][^>]*>/g, ''))",
       "false"},
      {"{ filterSpeckle: 65 }", "svg.split('<path').length - 1", "1"},
      {"{}", "svg.split('<path').length - 1", "2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(image() + "const svg = img.toSVG(" + c.options + "); " + c.check), c.want) << c.options;
}

TEST_F(TraceScript, ToSvgWithAKeyStoresTheDocument) {
  // The key must be registered before toSVG can store under it.
  js::buffers::register_output_slot("VEC");
  // A string argument names an output slot instead of options, and the returned document matches a
  // plain toSVG of the same image.
  EXPECT_EQ(run(image() + "const svg = img.toSVG('VEC'); svg === img.toSVG() && svg.includes('<path')"), "true");
  const std::string stored = js::buffers::get_svg_output("VEC").value_or("");
  // The stored document equals one traced in a fresh run, so tracing is repeatable across runs.
  EXPECT_EQ(run(image() + "img.toSVG()"), stored);
  // A failing trace throws its error and stores nothing.
  EXPECT_EQ(run("const i = Engine.createImage(2, 2); Engine.freeHandle(i.id); "
                "try { i.toSVG('VEC'); 'no throw' } catch (e) { e.message === 'invalid image handle ' + i.id }"),
            "true");
  // The failed trace left the earlier document in the slot untouched.
  EXPECT_EQ(js::buffers::get_svg_output("VEC").value_or(""), stored);
}

}  // namespace
