// Tools from scripts: Engine.tool, applyJSON, applyMany, Engine.detectFaces
// and the natives below them, run against the stand-in tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "js/handles.h"
#include "js/script_fixture.h"
#include "js/tool_natives.h"
#include "tool_fixture.h"
#include "tools/tool_registry.h"

namespace fs = std::filesystem;

namespace {

// Installs a manifest of the stand-in tool; args as JSON array text.
void install(const std::string& name, const std::string& args, const std::string& inputs = R"([{"key":"IN"}])",
             const std::string& outputs = R"([{"key":"OUT"}])") {
  // Args, inputs and outputs are spliced in as raw JSON text, so each must already be valid JSON.
  // The command is the QUIBA_FAKE_TOOL program, and each test's args begin with a mode word such
  // as invert, frames, crash, json or echo.
  const std::string text = R"({"name":")" + name + R"(","version":"1","command":")" + std::string(QUIBA_FAKE_TOOL) +
                           R"(","args":)" + args + R"(,"inputs":)" + inputs + R"(,"outputs":)" + outputs + "}";
  auto r = quiba::tools::install_from_json({text});
  ASSERT_TRUE(r.ok()) << r.error();
}

class ToolScript : public quiba_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    dir_ = fs::temp_directory_path() / ("quiba_toolscript_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ScriptTest::TearDown();
  }
  // The RGBA values of an image handle, as bytes.
  static std::vector<uint8_t> pixels(const std::string& id) {
    // The id text a script returns is parsed back into the numeric handle.
    const js::JsImage* img = js::handles::image_ptr(std::stoull(id));
    EXPECT_NE(img, nullptr) << id;
    std::vector<uint8_t> out;
    if (!img) return out;
    // Scales each float channel to 0..255 and adds 0.5 before truncation, which rounds to nearest:
    // 0.8 gives 204.5, stored as 204.
    for (float v : img->data) out.push_back(uint8_t(v * 255.0f + 0.5f));
    return out;
  }
  fs::path dir_;
};

TEST_F(ToolScript, ApplyInvertsThroughTheTool) {
  install("invert", R"(["invert","{INPUT}","{OUTPUT}"])");
  const std::string id = run(
      "const img = Engine.createImage(2, 1, [0.2, 0.4, 0.6, 1]);\n"
      "const out = Engine.tool('invert').apply(img);\n"
      "if (!(out instanceof ImageHandle) || out.width !== 2 || out.height !== 1) throw new Error('shape');\n"
      "out.id");
  // The four given values fill every pixel. Inverting 0.2, 0.4 and 0.6 gives 0.8, 0.6 and 0.4,
  // that is 204, 153 and 102, while alpha 1 stays 255.
  EXPECT_EQ(pixels(id), (std::vector<uint8_t>{204, 153, 102, 255, 204, 153, 102, 255}));
}

TEST_F(ToolScript, ApplyManyStagesAFrameFolder) {
  // A multiple slot is staged as a folder passed through {INDIR.F}. The frames mode lays the three
  // 1x1 frames side by side in list order (red, green, blue), hence width 3.
  install("stack", R"(["frames","{INDIR.F}","{OUTPUT}"])", R"([{"key":"F","multiple":true}])");
  const std::string id = run(
      "const a = Engine.createImage(1, 1, [1, 0, 0, 1]);\n"
      "const b = Engine.createImage(1, 1, [0, 1, 0, 1]);\n"
      "const c = Engine.createImage(1, 1, [0, 0, 1, 1]);\n"
      "const r = Engine.tool('stack').applyMany({F: [a, b, c]});\n"
      "if (r.OUTPUT.width !== 3) throw new Error('width ' + r.OUTPUT.width);\n"
      "r.OUTPUT.id");
  EXPECT_EQ(pixels(id), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}));
  // A single-valued slot given two images, and an unknown slot key.
  install("single", R"(["invert","{INPUT}","{OUTPUT}"])");
  EXPECT_EQ(run("const a = Engine.createImage(1, 1);\n"
                "try { Engine.tool('single').applyMany({IN: [a, a]}); 'no error' } catch (e) { e.message }"),
            "tool 'single': tool \"single\": input slot \"IN\" is single-valued but received 2 images \u2014 declare "
            "`\"multiple\": true` in the manifest to accept a list");
  // The unknown key X is not itself reported; the error is that the required IN slot was never
  // supplied.
  EXPECT_EQ(run("const a = Engine.createImage(1, 1);\n"
                "try { Engine.tool('single').applyMany({X: a}); 'no error' } catch (e) { e.message }"),
            "tool 'single': tool \"single\": required input slot \"IN\" not supplied");
}

TEST_F(ToolScript, FailuresNameTheTool) {
  install("crash", R"(["crash"])");
  // The script layer adds the "tool 'crash': " prefix in front of the runner's own message, which
  // names the signal and its number, then gives the tool's output, here none.
  EXPECT_EQ(run("try { Engine.tool('crash').apply(Engine.createImage(1, 1)); 'no error' } catch (e) { e.message }"),
            "tool 'crash': tool \"crash\": killed by SIGSEGV (11): (no output)");
  const std::string missing =
      run("try { Engine.tool('nope').apply(Engine.createImage(1, 1)); 'no error' } catch (e) { e.message }");
  EXPECT_EQ(missing, "tool 'nope': " + quiba::tools::not_installed_message("nope"));
  EXPECT_EQ(missing.rfind("tool 'nope': not installed", 0), 0u) << missing;
  // JSON-only tools give no image; apply on an image-only tool gives no JSON.
  install("jsononly", R"(["json","{OUTPUT}","{\"a\":[1,2]}"])", R"([{"key":"IN"}])", R"([{"key":"J","format":"json"}])");
  // apply needs an image output, so a manifest whose only output has json format makes it throw.
  EXPECT_EQ(run("try { Engine.tool('jsononly').apply(Engine.createImage(1, 1)); 'x' } catch (e) { e.message }"),
            "tool 'jsononly': tool 'jsononly' produced no image output (manifest declares no image outputs?)");
  // applyJSON returns the JSON the tool wrote to {OUTPUT}, already parsed.
  EXPECT_EQ(run("JSON.stringify(Engine.tool('jsononly').applyJSON(Engine.createImage(1, 1)))"), "{\"a\":[1,2]}");
  // A params object in place of an image still reaches the tool, so the crash is reported the same
  // way.
  EXPECT_EQ(run("try { Engine.tool('crash').applyJSON({}); 'x' } catch (e) { e.message }"),
            "tool 'crash': tool \"crash\": killed by SIGSEGV (11): (no output)");
  install("imageonly", R"(["invert","{INPUT}","{OUTPUT}"])");
  EXPECT_EQ(run("try { Engine.tool('imageonly').applyJSON(Engine.createImage(1, 1)); 'x' } catch (e) { e.message }"),
            "tool 'imageonly': tool 'imageonly' did not produce a JSON output (check manifest outputs[].format)");
}

TEST_F(ToolScript, ParametersBecomeTexts) {
  // The space in the log path checks that a substituted argument stays a single argument.
  const fs::path log = dir_ / "params log";
  install("echo", R"(["echo","{INPUT}","{OUTPUT}",")" + log.string() + R"(","{A}","{B}","{C}","{D}","{E}","{F}","{G}"])");
  // Without an image: a 1x1 blank input, freed afterwards.
  EXPECT_EQ(run("const before = Engine._registrySize();\n"
                "const out = Engine.tool('echo').apply({A: null, B: true, C: [1, 2], D: 'x y', E: 512, F: 0.5});\n"
                "`${out.width}x${out.height} ${Engine._registrySize() - before}`"),
            "1x1 1");
  // One line per placeholder: null gives empty text, arrays become compact JSON, strings are
  // unquoted, and numbers print as 512 and 0.5. {G}, which has no parameter, is left as written.
  EXPECT_EQ(quiba_test::read_text(log), "\ntrue\n[1,2]\nx y\n512\n0.5\n{G}\n");

  const auto params = js::natives::parse_tool_params(R"({"o":{"b":1,"a":[true,null]}})");
  ASSERT_TRUE(params.ok());
  // Nested values come back as JSON text with sorted keys, so "b","a" becomes "a","b".
  EXPECT_EQ(params->at("o"), R"({"a":[true,null],"b":1})");
  // Empty text and JSON null both mean no parameters.
  EXPECT_TRUE(js::natives::parse_tool_params("").value().empty());
  EXPECT_TRUE(js::natives::parse_tool_params("null").value().empty());
  EXPECT_EQ(js::natives::parse_tool_params("[1]").error(), "params must be a JSON object");
  EXPECT_EQ(js::natives::parse_tool_params("{").error().rfind("invalid params JSON: ", 0), 0u);
  // Deep nesting is refused before anything is built.
  const std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(js::natives::parse_tool_params(deep).error().rfind("invalid params JSON: ", 0), 0u);
  // The underscore natives report failure as a JSON object with an error member instead of
  // throwing.
  EXPECT_EQ(run("const img = Engine.createImage(1, 1); Engine._toolApply('echo', img.id, '[1]')"),
            R"({"error":"params must be a JSON object"})");
  EXPECT_EQ(run("Engine._toolApply('echo', 99999, '{}')"), R"({"error":"invalid image handle 99999"})");
}

TEST_F(ToolScript, DetectFacesPassesOnlyTheGivenOptions) {
  install("facedetect-detect",
          R"(["json","{OUTPUT}","{\"faces\":[{\"min\":\"{minSize}\",\"score\":\"{scoreThreshold}\"}]}"])",
          R"([{"key":"IN"}])", R"([{"key":"FACES","format":"json"}])");
  EXPECT_EQ(run("JSON.stringify(Engine.detectFaces(Engine.createImage(1, 1)))"),
            R"([{"min":"{minSize}","score":"{scoreThreshold}"}])");
  EXPECT_EQ(run("JSON.stringify(Engine.detectFaces(Engine.createImage(1, 1), {minSize: 40}))"),
            R"([{"min":"40","score":"{scoreThreshold}"}])");
  // Installing the same name again replaces the manifest. Output with no faces member makes
  // detectFaces return an empty array.
  install("facedetect-detect", R"(["json","{OUTPUT}","{\"other\":1}"])", R"([{"key":"IN"}])",
          R"([{"key":"FACES","format":"json"}])");
  EXPECT_EQ(run("JSON.stringify(Engine.detectFaces(Engine.createImage(1, 1)))"), "[]");
}

TEST_F(ToolScript, BatchIds) {
  install("stack", R"(["frames","{INDIR.F}","{OUTPUT}"])", R"([{"key":"F","multiple":true}])");
  // begin gives a positive id, and a successful push returns empty text, hence the double space in
  // the joined result. apply consumes the batch, so a later push reports the id as unknown before
  // the final abort.
  EXPECT_EQ(run("const img = Engine.createImage(1, 1);\n"
                "const b = Engine._toolBatchBegin();\n"
                "const first = Engine._toolBatchPush(b, 'F', img.id);\n"
                "const applied = JSON.parse(Engine._toolBatchApply(b, 'stack', ''));\n"
                "const again = Engine._toolBatchPush(b, 'F', img.id);\n"
                "Engine._toolBatchAbort(b);\n"
                "[b > 0, first, applied.width, again === `{\"error\":\"unknown batch id ${b}\"}`].join(' ')"),
            "true  1 true");
  // A fractional batch id is not rounded; it is reported as unknown, echoed as given.
  EXPECT_EQ(run("Engine._toolBatchApply(7.9, 'stack', '')"), R"({"error":"unknown batch id 7.9"})");
  // A negative image handle is rejected even for a freshly begun batch.
  EXPECT_EQ(run("Engine._toolBatchPush(Engine._toolBatchBegin(), 'F', -1)"), R"({"error":"invalid image handle -1"})");
}

}  // namespace
