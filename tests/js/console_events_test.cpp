/*
 * Tests how script console output travels. Each console call or __js_print becomes a JSON log
 * event for the registered callback and a line in one of three text buffers (log, error, debug),
 * while the progress natives become JSON progress events. An EventCapture made in a test collects
 * the events that arrive, and logs::clear_all empties the buffers around each test so text from
 * earlier scripts does not leak in. Events carry a millisecond timestamp, so comparisons cut it
 * off with without_ts. The LogBuf tests drive a buffer directly to check its byte limit and how it
 * drops lines.
 */
#include <gtest/gtest.h>

#include "event_capture.h"
#include "js/events.h"
#include "js/logs.h"
#include "js/runtime.h"

namespace quiba::js {
namespace {

using testing::EventCapture;

// The event text without its "ts" member, which changes by the millisecond.
std::string without_ts(const std::string& e) {
  // In the events these tests build, ts comes last. Cutting at its comma and closing the brace
  // therefore leaves valid JSON, and an event without ts is returned whole.
  auto p = e.find(",\"ts\":");
  if (p == std::string::npos) return e;
  return e.substr(0, p) + "}";
}

class ConsoleEvents : public ::testing::Test {
 protected:
  // The buffers outlive a single test, so they are emptied on both sides of it.
  void SetUp() override { logs::clear_all(); }
  void TearDown() override { logs::clear_all(); }
};

TEST_F(ConsoleEvents, ConsoleJoinsArgumentsAndPicksTheBuffer) {
  EventCapture capture;
  // The expected texts show the join: arguments are separated by one space, null and undefined
  // become empty text (hence the double spaces), and an object becomes [object Object].
  auto r = runtime::eval_script(
      "console.log('a', 1, null, {}); console.info('i'); console.warn('w'); console.error('e');"
      "console.debug('d', undefined, 'x');");
  ASSERT_TRUE(r.ok) << r.text;
  auto logs = capture.logs();
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(without_ts(logs[0]), R"({"kind":"log","level":"log","message":"a 1  [object Object]"})");
  // console.info is reported with level log and lands in the log buffer.
  EXPECT_EQ(without_ts(logs[1]), R"({"kind":"log","level":"log","message":"i"})");
  EXPECT_EQ(without_ts(logs[2]), R"({"kind":"log","level":"warn","message":"w"})");
  EXPECT_EQ(without_ts(logs[3]), R"({"kind":"log","level":"error","message":"e"})");
  EXPECT_EQ(without_ts(logs[4]), R"({"kind":"log","level":"debug","message":"d  x"})");
  // info shares the log buffer with log, and warn shares the error buffer with error. Each line
  // ends with a line feed.
  EXPECT_EQ(logs::log_buf().text(), "a 1  [object Object]\ni\n");
  EXPECT_EQ(logs::err_buf().text(), "w\ne\n");
  EXPECT_EQ(logs::dbg_buf().text(), "d  x\n");
  logs::clear_all();
  EXPECT_EQ(logs::log_buf().text(), "");
}

TEST_F(ConsoleEvents, UnknownLevelsGoToTheLogBuffer) {
  // Levels that are not known, including the case-different 'Warn', fall back to the log buffer.
  auto r = runtime::eval_script("__js_print('trace', 't'); __js_print('Warn', 'u');");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(logs::log_buf().text(), "t\nu\n");
  // A call without a message fails, and its error text does not start with TypeError, which rfind
  // at position 0 checks.
  EXPECT_EQ(runtime::eval_script("__js_print('log')").text.rfind("TypeError", 0), std::string::npos);
  EXPECT_FALSE(runtime::eval_script("__js_print('log')").ok);
}

TEST_F(ConsoleEvents, MessagesAreJsonEscaped) {
  std::string e = events::log_event_json("log", "q\"b\\t\tc\x01 \xc3\xbc", 5);
  EXPECT_EQ(e, "{\"kind\":\"log\",\"level\":\"log\",\"message\":\"q\\\"b\\\\t\\tc\\u0001 \xc3\xbc\",\"ts\":5}");
}

TEST_F(ConsoleEvents, ProgressEventShapes) {
  // A missing total is written as null, and a missing message is left out altogether.
  EXPECT_EQ(events::progress_event_json("start", "p-1", "Copy", 0, std::nullopt, std::nullopt, "running", 9),
            R"({"kind":"progress","event":"start","id":"p-1","label":"Copy","value":0,"total":null,"state":"running","ts":9})");
  EXPECT_EQ(events::progress_event_json("update", "p-1", "Copy", 2.5, 10.0, std::string_view("half"), "running", 9),
            R"({"kind":"progress","event":"update","id":"p-1","label":"Copy","value":2.5,"total":10,"message":"half","state":"running","ts":9})");
  // An empty message is left out as well, and 1e21 is written in full digits rather than in
  // exponent form.
  EXPECT_EQ(events::progress_event_json("done", "p-1", "C", 1e21, 1e21, std::string_view(""), "done", 9),
            R"({"kind":"progress","event":"done","id":"p-1","label":"C","value":1000000000000000000000,"total":1000000000000000000000,"state":"done","ts":9})");
}

TEST_F(ConsoleEvents, ProgressNatives) {
  EventCapture capture;
  // A total of -1 starts the progress without a total (null), while 10 is kept. _progressUpdate
  // returns an empty string, and the empty message it is given is not emitted.
  auto r = runtime::eval_script(
      "const a = Engine._progressStart('Copy', -1);\n"
      "const b = Engine._progressStart('Copy', 10);\n"
      "const u = Engine._progressUpdate(b, 'Copy', 2.5, 10, '');\n"
      "Engine._progressDone(b, 'Copy', 10, 10, 'ok');\n"
      "Engine._progressFail(a, 'Copy', 1, NaN, 'bad');\n"
      "[a, b, JSON.stringify(u)].join(' ')");
  ASSERT_TRUE(r.ok) << r.text;
  // Ids come from one process-wide counter.
  int a = std::stoi(r.text.substr(2));
  EXPECT_EQ(r.text, "p-" + std::to_string(a) + " p-" + std::to_string(a + 1) + " \"\"");
  std::string ida = "\"p-" + std::to_string(a) + "\"", idb = "\"p-" + std::to_string(a + 1) + "\"";
  auto ev = capture.events();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(without_ts(ev[0]), R"({"kind":"progress","event":"start","id":)" + ida +
                                   R"(,"label":"Copy","value":0,"total":null,"state":"running"})");
  EXPECT_EQ(without_ts(ev[1]), R"({"kind":"progress","event":"start","id":)" + idb +
                                   R"(,"label":"Copy","value":0,"total":10,"state":"running"})");
  EXPECT_EQ(without_ts(ev[2]), R"({"kind":"progress","event":"update","id":)" + idb +
                                   R"(,"label":"Copy","value":2.5,"total":10,"state":"running"})");
  EXPECT_EQ(without_ts(ev[3]), R"({"kind":"progress","event":"done","id":)" + idb +
                                   R"(,"label":"Copy","value":10,"total":10,"message":"ok","state":"done"})");
  // A NaN total is written as null, like a missing one.
  EXPECT_EQ(without_ts(ev[4]), R"({"kind":"progress","event":"fail","id":)" + ida +
                                   R"(,"label":"Copy","value":1,"total":null,"message":"bad","state":"fail"})");
  EXPECT_NE(ev[0].find(",\"ts\":"), std::string::npos);
  // _progressUpdate needs a fifth argument, so a call without it fails.
  EXPECT_FALSE(runtime::eval_script("Engine._progressUpdate('p-1', 'x', 0, 1)").ok);  // message is required
}

TEST_F(ConsoleEvents, SecondCallbackIsRefused) {
  EventCapture capture;
  EXPECT_TRUE(EventCapture::installed_first());
  // A second registration returns nonzero and keeps the first callback, since the log below still
  // reaches capture.
  EXPECT_NE(js_register_event_callback_ffi([](const char*, std::size_t) {}), 0);
  logs::append_log("still here");
  ASSERT_EQ(capture.logs().size(), 1u);
}

TEST(LogBuf, KeepsTheNewestWholeLines) {
  logs::LogBuf b;
  std::string line(99, 'a');  // 100 bytes with its line feed
  // 700 lines of 100 bytes make 70,000 bytes. 655 whole lines (65,500 bytes) fit under the limit,
  // and 656 would not.
  for (int i = 0; i < 700; ++i) {
    line[0] = static_cast<char>('0' + i % 10);
    b.push(line);
  }
  std::string t = b.text();
  EXPECT_LE(t.size(), logs::LogBuf::MAX_BYTES);
  EXPECT_EQ(t.size(), 65500u);
  EXPECT_EQ(t.back(), '\n');
  EXPECT_EQ(t[0], static_cast<char>('0' + (700 - 655) % 10));  // the oldest kept line
}

TEST(LogBuf, OverlongLineIsCutAtACharacterBoundary) {
  logs::LogBuf b;
  b.push("old");
  // The 100,000-byte line is cut to 65,536 bytes without its line feed and pushes out the older
  // "old".
  b.push(std::string(100000, 'x'));
  EXPECT_EQ(b.text(), std::string(65536, 'x'));
  std::string u = std::string(65535, 'y') + "\xc3\xbc";  // ü straddles the limit
  // A cut at 65,536 would split the two bytes of ü, so it falls one byte earlier, at 65,535.
  b.push(u);
  EXPECT_EQ(b.text(), std::string(65535, 'y'));
  b.push("next");
  EXPECT_EQ(b.text(), "next\n");  // a line without line feed is dropped whole
}

TEST(LogBuf, NoCallbackStillFillsTheBuffer) {
  logs::clear_all();
  // append_log fills the buffer even though no callback is registered in this test.
  logs::append_log("quiet");
  EXPECT_EQ(logs::log_buf().text(), "quiet\n");
  logs::clear_all();
}

}  // namespace
}  // namespace quiba::js
