/*
 * Tests the CLI event helpers, mostly against exact output strings that include ANSI escape
 * sequences. They cover log-line tagging on and off a terminal, reading progress events from JSON,
 * plain progress lines, bar and spinner rendering, and the spinner ticker's lifetime. They also
 * check that dispatch tolerates malformed input. ev() parses a JSON text through read_progress,
 * records a failure if the event is rejected, and still returns a default event so the test can go
 * on.
 */
#include "runner/cli_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace quiba::runner::cli_events;

// EXPECT_TRUE only records the failure, so value_or keeps the test running with an empty event.
ProgressEvent ev(const char* json) {
  const auto e = read_progress(nlohmann::json::parse(json));
  EXPECT_TRUE(e.has_value()) << json;
  return e.value_or(ProgressEvent{});
}

TEST(CliEvents, LogLinesOffAndOnATerminal) {
  // Off a terminal each known level gets a bracketed tag; "[WARN]" carries two spaces so its
  // message starts in the same column as "[ERROR] ".
  EXPECT_EQ(log_line("warn", "x", false), "[WARN]  x");
  EXPECT_EQ(log_line("error", "x", false), "[ERROR] x");
  EXPECT_EQ(log_line("debug", "x", false), "[DEBUG] x");
  EXPECT_EQ(log_line("log", "x", false), "x");
  EXPECT_EQ(log_line("other", "x", false), "x");
  // On a terminal the tag is replaced by a colour around the text (yellow, red, dim), while plain
  // and unknown levels stay bare.
  EXPECT_EQ(log_line("warn", "x", true), "\x1b[33mx\x1b[0m");
  EXPECT_EQ(log_line("error", "x", true), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(log_line("debug", "x", true), "\x1b[2mx\x1b[0m");
  EXPECT_EQ(log_line("log", "x", true), "x");
}

TEST(CliEvents, ReadProgressFields) {
  // An event needs a string id: kind and event alone are rejected, and so is a numeric id.
  EXPECT_FALSE(read_progress(nlohmann::json::parse(R"({"kind":"progress","event":"start"})")));
  EXPECT_FALSE(read_progress(nlohmann::json::parse(R"({"id":3})")));
  // Mistyped fields fall back instead of rejecting the event: a negative value reads as 0, a null
  // total as none, and a non-string message as empty.
  const ProgressEvent e = ev(R"({"id":"p-1","event":"update","label":"L","value":-4,"total":null,"message":7})");
  EXPECT_EQ(e.value, 0u);
  EXPECT_FALSE(e.total);
  EXPECT_EQ(e.message, "");
  // Fractions are truncated (2.9 gives 2), and a value beyond the 64-bit range saturates to
  // UINT64_MAX.
  EXPECT_EQ(ev(R"({"id":"p","value":2.9,"total":10})").value, 2u);
  EXPECT_EQ(ev(R"({"id":"p","value":1e30})").value, UINT64_MAX);
}

TEST(CliEvents, PlainProgressLines) {
  // Only start, done and fail print a line. A missing value counts as 0, and a message is added
  // after a space on start but after " — " on done and fail.
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-1","event":"start","label":"Load","value":0,"total":10})")),
            "[PROGRESS] Load: 0/10\n");
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-1","event":"start","label":"Load","total":10,"message":"go"})")),
            "[PROGRESS] Load: 0/10 go\n");
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-1","event":"update","label":"Load","value":3,"total":10})")),
            std::nullopt);
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-1","event":"done","label":"Load","value":10,"total":10,"message":"ok"})")),
            "[PROGRESS] Load: 10/10 done \u2014 ok\n");
  // A null or missing total prints "indeterminate" on start and leaves out the count on fail and
  // done.
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-2","event":"start","label":"Scan","total":null})")),
            "[PROGRESS] Scan: indeterminate\n");
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-2","event":"fail","label":"Scan","total":null})")),
            "[PROGRESS] Scan: FAILED\n");
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-2","event":"fail","label":"Scan","message":"disk"})")),
            "[PROGRESS] Scan: FAILED \u2014 disk\n");
  EXPECT_EQ(plain_progress_line(ev(R"({"id":"p-2","event":"done","label":"Scan"})")), "[PROGRESS] Scan: done\n");
}

TEST(CliEvents, StylesMatchTheirTemplates) {
  // The templates fix a 24-column bold label, a 30-cell bar and a dim message that takes the
  // remaining width.
  EXPECT_EQ(determinate_style().tmpl, "{prefix:24!.bold} {bar:30.cyan/blue} {pos:>5}/{len:<5} {wide_msg:.dim}");
  EXPECT_EQ(determinate_style().progress_chars, "\u2588\u2593\u2592\u2591 ");
  EXPECT_EQ(indeterminate_style().tmpl, "{prefix:24!.bold} {spinner:.cyan} {wide_msg:.dim}");
  EXPECT_EQ(indeterminate_style().tick_ms, 120);
}

TEST(CliEvents, BarRendering) {
  BarView bar;
  bar.label = "Resize";
  bar.length = 10;
  bar.position = 5;
  bar.message = "half";
  const std::string line = render_bar(bar, 120);
  // "Resize" is 6 characters, so 18 spaces pad it to the 24-column label field before the reset
  // code.
  const std::string label = "\x1b[1mResize" + std::string(18, ' ') + "\x1b[0m ";
  EXPECT_EQ(line.rfind(label, 0), 0u) << line;
  std::string filled;
  // Like the usual bar libraries, a bar short of full shows a head cell.
  for (int i = 0; i < 15; ++i) filled += "\u2588";
  filled += "\u2591";
  // At 5/10, 15 of the 30 cells are full, then one head cell, then 14 blanks: 15 + 1 + 14 = 30.
  std::string empty(14, ' ');
  EXPECT_NE(line.find("\x1b[36m" + filled + "\x1b[0m\x1b[34m" + empty + "\x1b[0m     5/10    \x1b[2mhalf\x1b[0m"),
            std::string::npos)
      << line;
  // A partly filled cell shows a partial character.
  bar.position = 1;
  bar.length = 7;  // 30/7 = 4.28 cells
  const std::string part = render_bar(bar, 120);
  // Four whole cells come before the head cell.
  EXPECT_NE(part.find("\u2588\u2588\u2588\u2588\u2591"), std::string::npos) << part;
  // Long labels are cut to 24 columns; the message fits the width.
  bar.label = std::string(30, 'L');
  bar.message = std::string(200, 'm');
  const std::string cut = render_bar(bar, 100);
  // Exactly 24 label characters survive, followed by the reset code; the 200-character message is
  // cut to fit 100 columns.
  EXPECT_NE(cut.find(std::string(24, 'L') + "\x1b[0m"), std::string::npos);
  EXPECT_EQ(cut.find(std::string(25, 'L')), std::string::npos);
  EXPECT_EQ(cut.find(std::string(200, 'm')), std::string::npos);
  // Colour sequences in the message take no room: at 80 columns a bar leaves
  // 12 columns, which hold the whole fail text.
  bar.label = "Bar";
  bar.message = fail_message("Bar", "nope");
  // The fail text's red codes nest inside the dim code, and the width count skips both.
  EXPECT_NE(render_bar(bar, 80).find("\x1b[2m\x1b[31m\u2717 Bar \u2014 nope\x1b[0m\x1b[0m"), std::string::npos)
      << render_bar(bar, 80);
  bar.message = fail_message("Bar", "a much longer reason");
  const std::string narrow = render_bar(bar, 80);
  // The visible text "✗ Bar — a mu" is 12 columns; the cut keeps the closing reset.
  EXPECT_NE(narrow.find("\u2717 Bar \u2014 a mu\x1b[0m"), std::string::npos) << narrow;
}

TEST(CliEvents, SpinnerAndEndMessages) {
  BarView s;
  s.label = "Wait";
  const std::string line = render_bar(s, 80);
  // A bar with no length draws a spinner, and its first frame is ⠁ in cyan.
  EXPECT_NE(line.find("\x1b[36m\u2801\x1b[0m "), std::string::npos) << line;
  EXPECT_EQ(done_message("Load", "ok"), "\u2713 Load \u2014 ok");
  // An empty reason drops the " — " separator; only the fail form is coloured red.
  EXPECT_EQ(done_message("Load", ""), "\u2713 Load");
  EXPECT_EQ(fail_message("Load", "bad"), "\x1b[31m\u2717 Load \u2014 bad\x1b[0m");
  EXPECT_EQ(fail_message("Load", ""), "\x1b[31m\u2717 Load\x1b[0m");
}

// The ticker advances a live spinner; once the renderer is gone nothing draws
// any more: the ticker was joined, not left running with a dangling renderer.
TEST(CliEvents, SpinnerTickerStopsWithTheRenderer) {
  // The callback holds shared owners of the counters, so they stay valid however long the renderer
  // keeps the callback.
  auto writes = std::make_shared<std::atomic<int>>(0);
  auto frames = std::make_shared<std::atomic<int>>(0);  // draws of the second frame
  {
    Renderer r([writes, frames](std::string_view s) {
      ++*writes;
      // ⠂ is the second spinner frame, so seeing it proves the ticker redrew after the initial
      // start draw.
      if (s.find("\u2802") != std::string_view::npos) ++*frames;
    });
    r.start(ev(R"({"event":"start","id":"s","label":"Wait"})"));
    // The 20-second deadline bounds the wait on a slow machine instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (*frames == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(*frames, 0) << "the spinner never advanced";
  }
  // The renderer was destroyed at the closing brace above, so this count must not grow afterwards.
  const int at_end = *writes;
  // Several tick periods: a ticker that outlived the renderer would draw.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(*writes, at_end);
}

TEST(CliEvents, DispatchIgnoresMalformedEvents) {
  // None of these may crash or throw.
  dispatch(nullptr, 0);
  dispatch("x", 0);
  // The inputs cover non-JSON, a non-object, a non-string kind, progress with no id or a numeric
  // id, an unknown kind and an invalid UTF-8 byte.
  const char* bad[] = {"not json", "[1]", "{\"kind\":3}", "{\"kind\":\"progress\"}", "{\"kind\":\"progress\",\"id\":1}",
                       "{\"kind\":\"other\"}", "\xFF"};
  for (const char* b : bad) dispatch(b, std::strlen(b));
  // Reaching this point without a crash or exception is the check.
  SUCCEED();
}

}  // namespace
