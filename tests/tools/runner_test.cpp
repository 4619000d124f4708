/*
 * Tests the tool runner in two parts. The first part covers the pure helpers: expand_args fills
 * argument templates from the staged paths and the parameters, and format_extension maps a
 * declared format to a file suffix. The second part calls run_tool end to end against the fake
 * tool at QUIBA_FAKE_TOOL, whose first template argument picks its mode. run_tool stages the
 * inputs in a temporary folder, runs the program with the expanded arguments and reads the
 * declared outputs back. Failures come back as a ToolError, and the tests check both its kind and
 * its message. Each Runner test works in its own dir_ from ToolTest.
 */
#include "tools/runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

using quiba::tools::IOSlot;
using quiba::tools::ResolvedTool;
using quiba::tools::ToolError;
using quiba::tools::runner::expand_args;
using quiba::tools::runner::format_extension;
using quiba::tools::runner::run_tool;
using quiba::tools::runner::RunInputs;
using quiba_test::fake_manifest;
using quiba_test::png_row;

// Points at the fake program and has no working folder; every run_tool call below uses it.
const ResolvedTool kFake{QUIBA_FAKE_TOOL, std::nullopt};

TEST(ExpandArgs, PlaceholdersThatApplyAndThoseThatStay) {
  const std::map<std::string, std::string> params = {{"SIZE", "512"}, {"NAME", "a b"}};
  // The arguments to expand_args are, in order: templates, single inputs by key, folder inputs,
  // outputs, parameters. With one input and one output, {INPUT} and {OUTPUT} take those paths and
  // each repeated {OUT.OUT} expands. {MISSING} matches nothing and stays as written, and "a b"
  // stays one argument.
  const auto one = expand_args({"{INPUT}", "{OUTPUT}", "--size={SIZE}", "{OUT.OUT}{OUT.OUT}", "{MISSING}", "{NAME}"},
                               {{"IN", "/s/in_IN.png"}}, {}, {{"OUT", "/s/out_OUT.png"}}, params);
  EXPECT_EQ(one, (std::vector<std::string>{"/s/in_IN.png", "/s/out_OUT.png", "--size=512",
                                           "/s/out_OUT.png/s/out_OUT.png", "{MISSING}", "a b"}));
  // Two inputs: {INPUT} stays, the keyed forms expand; a folder input has no {INPUT} either.
  const auto two = expand_args({"{INPUT}", "{IN.A}", "{IN.B}", "{OUTPUT}"}, {{"A", "/s/a"}, {"B", "/s/b"}}, {},
                               {{"X", "/s/x"}, {"Y", "/s/y"}}, {});
  // With two outputs, X and Y, {OUTPUT} is ambiguous and stays unexpanded, just as {INPUT} does
  // with inputs A and B.
  EXPECT_EQ(two, (std::vector<std::string>{"{INPUT}", "/s/a", "/s/b", "{OUTPUT}"}));
  // A folder input F beside file input A also leaves {INPUT} unexpanded, while {INDIR.F} takes the
  // folder path.
  const auto dirs = expand_args({"{INPUT}", "{INDIR.F}"}, {{"A", "/s/a"}}, {{"F", "/s/in_F"}}, {}, {});
  EXPECT_EQ(dirs, (std::vector<std::string>{"{INPUT}", "/s/in_F"}));

  // An empty format defaults to png, and case is ignored, so "Gif" gives gif. "JPEG" and "jpg"
  // both map to jpg.
  for (const auto& [format, ext] : std::vector<std::pair<std::string, std::string>>{
           {"", "png"}, {"PNG", "png"}, {"JPEG", "jpg"}, {"jpg", "jpg"}, {"Gif", "gif"}, {"webp", "webp"},
           {"json", "json"}})
    EXPECT_EQ(format_extension(format), ext) << format;
}

class Runner : public quiba_test::ToolTest {};

TEST_F(Runner, InvertsThroughStagedFilesAndCleansUp) {
  RunInputs in;
  in.images["IN"].push_back(png_row(2, 10, 20, 30));
  const fs::path log = dir_ / "log";
  // In echo mode, the fake tool writes its arguments after the log path into the log, one per
  // line, so the log holds the staged input path.
  auto echo = run_tool(fake_manifest("t", {"echo", "{INPUT}", "{OUTPUT}", log.string(), "{INPUT}"}), kFake, in);
  ASSERT_TRUE(echo.ok()) << echo.error();
  // Drops the trailing newline that echo writes after the path.
  const fs::path staged = quiba_test::read_text(log).substr(0, quiba_test::read_text(log).size() - 1);
  EXPECT_EQ(staged.filename(), "in_IN.png");
  EXPECT_FALSE(fs::exists(staged.parent_path())) << "the staging folder outlived the call";

  // The staged bytes are the supplied ones, named by the declared format.
  RunInputs raw;
  // These three bytes are not a PNG, yet they are staged untouched; only the declared format "JPG"
  // picks the .jpg name.
  raw.images["IN"].push_back({1, 2, 3});
  auto jpg = run_tool(fake_manifest("t", {"echo", "{INPUT}", "{OUTPUT}", log.string(), "{INPUT}"}, {{"IN", "JPG", false}}),
                      kFake, raw);
  ASSERT_TRUE(jpg.ok()) << jpg.error();
  // The output equals the supplied bytes, so nothing was re-encoded on the way in or out.
  EXPECT_EQ(jpg->outputs[0].second, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_NE(quiba_test::read_text(log).find("/in_IN.jpg\n"), std::string::npos) << quiba_test::read_text(log);

  auto r = run_tool(fake_manifest("t", {"invert", "{INPUT}", "{OUTPUT}"}), kFake, in);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->outputs.size(), 1u);
  EXPECT_EQ(r->outputs[0].first, "OUT");
  // The input pixels are (10,20,30,255) and (11,20,30,255); subtracting each colour from 255 gives
  // 245,235,225 and 244,235,225, and alpha stays 255.
  EXPECT_EQ(quiba_test::rgba_of(r->outputs[0].second), (std::vector<uint8_t>{245, 235, 225, 255, 244, 235, 225, 255}));
}

TEST_F(Runner, ArgumentsReachTheToolWhole) {
  // No shell: spaces, quotes and ';' stay inside their one argument.
  const fs::path odd = dir_ / "it's a \"log\"; rm -rf x $(y) `z`.txt";
  RunInputs in;
  in.images["IN"].push_back(png_row(1, 0, 0, 0));
  in.parameters["NAME"] = "my file; echo 'hi' \"there\"";
  // Each template stays one argv entry: the empty string is logged as an empty line and the double
  // space in "a  b" survives.
  auto r = run_tool(fake_manifest("t", {"echo", "{INPUT}", "{OUTPUT}", odd.string(), "{NAME}", "--name={NAME}", "",
                                        "a  b"}),
                    kFake, in);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(quiba_test::read_text(odd),
            "my file; echo 'hi' \"there\"\n--name=my file; echo 'hi' \"there\"\n\na  b\n");
}

TEST_F(Runner, ListInputsAreStagedAsNumberedFrames) {
  RunInputs in;
  // Three 1x1 frames go into list slot F, with red values 10, 20 and 30.
  for (uint8_t r : {10, 20, 30}) in.images["F"].push_back(png_row(1, r, 0, 0));
  auto m = fake_manifest("t", {"frames", "{INDIR.F}", "{OUTPUT}"}, {{"F", "png", true}});
  auto r = run_tool(m, kFake, in);
  ASSERT_TRUE(r.ok()) << r.error();
  // The frames come back as one row in the order they were supplied, so the numbered staging keeps
  // the list order.
  EXPECT_EQ(quiba_test::rgba_of(r->outputs[0].second),
            (std::vector<uint8_t>{10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255}));
}

TEST_F(Runner, JsonOutputsComeBackAsText) {
  RunInputs in;
  in.images["IN"].push_back(png_row(1, 0, 0, 0));
  // FACES is declared JSON, so its file is returned as text in r->json and not as image bytes in
  // outputs.
  auto m = fake_manifest("t", {"json", "{OUT.FACES}", "{\"faces\":[]}"}, {{"IN", "", false}}, {{"FACES", "JSON", false}});
  auto r = run_tool(m, kFake, in);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->json.size(), 1u);
  EXPECT_EQ(r->json[0].second, "{\"faces\":[]}");
  EXPECT_TRUE(r->outputs.empty());

  // When the text written to the JSON output cannot be read back, the run fails with the Staging
  // kind.
  m.args = {"json", "{OUT.FACES}", "\xff"};
  auto bad = run_tool(m, kFake, in);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().kind, ToolError::Kind::Staging);
  EXPECT_NE(bad.error().find(": staging temp dir: read "), std::string::npos) << bad.error();
}

// Each message is matched only by its start, because the full text carries temporary paths or
// extra hints.
TEST_F(Runner, Failures) {
  RunInputs one, two, none;
  one.images["IN"].push_back(png_row(1, 0, 0, 0));
  two.images["IN"] = {png_row(1, 0, 0, 0), png_row(1, 0, 0, 0)};
  // An empty list under the key counts as not supplied.
  none.images["IN"] = {};
  struct Case {
    std::vector<std::string> args;
    const RunInputs* inputs;
    std::string message;  // the message begins with this
  };
  // In shout mode, the first number is how many x's go to stdout and the second is the exit code;
  // "0 0" exits cleanly but writes no output file.
  const std::vector<Case> cases = {
      {{"invert", "{INPUT}", "{OUTPUT}"}, &none, "tool \"t\": required input slot \"IN\" not supplied"},
      {{"invert", "{INPUT}", "{OUTPUT}"}, &two, "tool \"t\": input slot \"IN\" is single-valued but received 2 images"},
      {{"shout", "0", "0"}, &one, "tool \"t\": declared output slot \"OUT\" not produced (expected at /"},
      {{"shout", "0", "1"}, &one, "tool \"t\": exit 1: (no output)"},
      {{"shout", "3", "2"}, &one, "tool \"t\": exit 2: (stdout) xxx"},
      {{"crash"}, &one, "tool \"t\": killed by SIGSEGV (11): (no output)"},
      {{"raise", std::to_string(SIGBUS)}, &one, "tool \"t\": killed by SIGBUS (" + std::to_string(SIGBUS) + ")"},
      {{"raise", std::to_string(SIGUSR1)}, &one, "tool \"t\": killed by signal (" + std::to_string(SIGUSR1) + ")"},
      // Only a regular file is read back: a pipe would block the call and a
      // device would never end.
      {{"fifo", "{OUTPUT}"}, &one, "tool \"t\": staging temp dir: read /"},
      {{"link", "{OUTPUT}", "/dev/zero"}, &one, "tool \"t\": staging temp dir: read /"},
  };
  for (const Case& c : cases) {
    auto r = run_tool(fake_manifest("t", c.args), kFake, *c.inputs);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
    // For the pipe and the /dev/zero link, the reason is stated after the path.
    if (c.args[0] == "fifo" || c.args[0] == "link") {
      EXPECT_NE(r.error().find(": not a regular file"), std::string::npos) << r.error();
    }
  }
  // 200000 x's on stdout are cut to the last 1000, behind a leading ellipsis.
  auto loud = run_tool(fake_manifest("t", {"shout", "200000", "1"}), kFake, one);
  EXPECT_EQ(loud.error(), "tool \"t\": exit 1: (stdout) \u2026" + std::string(1000, 'x'));
}

}  // namespace
