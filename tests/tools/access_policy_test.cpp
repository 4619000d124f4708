// The access policy of a process that serves other users: local files
// refused, tools only when enabled, artifacts still through their client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/handles.h"
#include "js/io_gate.h"
#include "js/tool_natives.h"
#include "tools/tool_registry.h"

namespace {

namespace gate = js::io_gate;

class Sandboxed : public ::testing::Test {
 protected:
  void TearDown() override {
    gate::set_policy(gate::IoPolicy{});
    js::handles::clear_all();
  }
  static void sandbox(bool tools_enabled) {
    gate::IoPolicy p;
    p.sandboxed = true;
    p.tools_enabled = tools_enabled;
    gate::set_policy(p);
  }
};

TEST_F(Sandboxed, LocalPathsAreRefusedQuoted) {
  sandbox(false);
  EXPECT_TRUE(gate::sandboxed());
  const std::string refusal =
      "file access is disabled on this server: \"a\\\"b\\n.png\" is neither a declared input/output nor an artifact "
      "(zudartifact://<id>)";
  EXPECT_EQ(gate::check_fs("a\"b\n.png"), refusal);
  EXPECT_EQ(gate::read_bytes("a\"b\n.png").error, refusal);
  EXPECT_EQ(gate::write_bytes("a\"b\n.png", std::vector<uint8_t>{1}, "image/png").error, refusal);
  // An artifact reference still goes to the artifact client, though check_fs refuses it.
  EXPECT_EQ(gate::read_bytes("zudartifact://abc").error,
            "artifact abc: no artifact server configured \u2014 zudartifact://\u2026 is not available here");
  EXPECT_NE(gate::check_fs("zudartifact://abc"), "");
}

TEST_F(Sandboxed, ToolsRunOnlyWhenEnabled) {
  ASSERT_TRUE(quiba::tools::install_from_json(
                  {R"({"name":"policy-tool","version":"1","command":"/nonexistent/policy-tool","args":[],)"
                   R"("inputs":[{"key":"IN"}],"outputs":[{"key":"OUT"}]})"})
                  .ok());
  const double img = double(js::handles::insert(js::handles::image_entry(js::JsImage({0, 0, 0, 1}, 1, 1))));
  sandbox(false);
  EXPECT_FALSE(gate::tools_allowed());
  EXPECT_EQ(js::natives::tool_apply("policy-tool", img, ""), R"({"error":"tool plugins are disabled on this server"})");
  // A tool that is not installed is reported as such first.
  EXPECT_EQ(js::natives::tool_apply("absent-tool", img, "").rfind(R"({"error":"not installed)", 0), 0u);
  sandbox(true);
  EXPECT_TRUE(gate::tools_allowed());
  EXPECT_EQ(js::natives::tool_apply("policy-tool", img, ""),
            "{\"error\":\"the registered program /nonexistent/policy-tool no longer exists \u2014 moved or deleted "
            "after registration\"}");
}

}  // namespace
