/*
 * Checks the text each ToolError factory builds; every message starts with tool "<name>": and
 * escapes quotes in the name. failed picks an exit-code or signal form and prefers stderr,
 * trimmed. If stderr is blank it falls back to stdout, labelled "(stdout)", and if both are blank
 * it writes "(no output)". tail_chars keeps the last 1000 characters and prefixes an ellipsis when
 * it cuts.
 */
#include "tools/tool_error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using quiba::tools::tail_chars;
using quiba::tools::ToolError;

TEST(ToolError, TextForms) {
  // In the failed cases, the whitespace-only stderr " \n\t" falls back to stdout "done". A
  // non-empty stderr wins and its stdout "ignored" is dropped. A null code and a null signal give
  // plain "killed".
  const std::vector<std::pair<ToolError, std::string>> cases = {
      {ToolError::missing_input("x", "MASK"), "tool \"x\": required input slot \"MASK\" not supplied"},
      {ToolError::too_many_images("x", "B", 2),
       "tool \"x\": input slot \"B\" is single-valued but received 2 images \u2014 declare `\"multiple\": true` in "
       "the manifest to accept a list"},
      {ToolError::staging("x", "tempdir: boom"), "tool \"x\": staging temp dir: tempdir: boom"},
      {ToolError::spawn("x", "/bin/nope", "No such file or directory"),
       "tool \"x\": spawn /bin/nope: No such file or directory"},
      {ToolError::timeout("x", 1),
       "tool \"x\": exceeded 1 s timeout \u2014 increase via the `timeoutSec` manifest field"},
      {ToolError::missing_output("x", "OUT", "/tmp/s/out_OUT.png"),
       "tool \"x\": declared output slot \"OUT\" not produced (expected at /tmp/s/out_OUT.png)"},
      {ToolError::failed("x", "", "", std::nullopt, 11), "tool \"x\": killed by SIGSEGV (11): (no output)"},
      {ToolError::failed("x", "", "", std::nullopt, 2), "tool \"x\": killed by signal (2): (no output)"},
      {ToolError::failed("x", "", "", std::nullopt, std::nullopt), "tool \"x\": killed: (no output)"},
      {ToolError::failed("x", " \n\t", "  done  \n", 2, std::nullopt), "tool \"x\": exit 2: (stdout) done"},
      {ToolError::failed("x", " bad input\n", "ignored", 1, std::nullopt), "tool \"x\": exit 1: bad input"},
      {ToolError::missing_input("a\"b", "K"), "tool \"a\\\"b\": required input slot \"K\" not supplied"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message, text);
}

// Signals are named by this platform's numbers: a number that another
// platform gives to a named signal is no reason to name it here.
TEST(ToolError, SignalNamesFollowThisPlatformsNumbers) {
  // Only these seven signals are named; SIGUSR1, SIGUSR2, SIGPIPE and SIGINT get the generic word
  // "signal".
  const std::vector<std::pair<int, std::string>> cases = {
      {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
      {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"}, {SIGUSR1, "signal"},
      {SIGUSR2, "signal"},  {SIGPIPE, "signal"},  {SIGINT, "signal"},
  };
  for (const auto& [sig, name] : cases)
    EXPECT_EQ(ToolError::failed("x", "", "", std::nullopt, sig).message,
              "tool \"x\": killed by " + name + " (" + std::to_string(sig) + "): (no output)");
}

TEST(ToolError, TailKeepsTheLastThousandCharacters) {
  const std::string exact(1000, 'a');
  EXPECT_EQ(tail_chars(exact), exact);
  // At 1001 characters, the first one is cut and the ellipsis takes its place.
  EXPECT_EQ(tail_chars("b" + exact), "\u2026" + exact);
  // Characters, not bytes: 1000 two-byte characters stay whole.
  std::string wide;
  // Each é is two bytes, so the 1000 characters are 2000 bytes and still fit.
  for (int i = 0; i < 1000; ++i) wide += "\u00e9";
  EXPECT_EQ(tail_chars(wide), wide);
  EXPECT_EQ(tail_chars("xy" + wide), "\u2026" + wide);
  // failed applies the same cut to stderr before it goes into the message.
  EXPECT_EQ(ToolError::failed("t", "z" + exact, "", 1, std::nullopt).message,
            "tool \"t\": exit 1: \u2026" + exact);
}

}  // namespace
