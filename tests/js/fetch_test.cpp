// The HTTP natives and the script fetch API against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/loopback_server.h"
#include "js/event_capture.h"
#include "js/natives.h"
#include "js/runtime.h"
#include "net/http_policy.h"

namespace {

using quiba::js::natives::ArgValue;
using quiba::js::natives::call_row;
using quiba::net::HttpPolicy;
using quiba_test::HttpConnection;
using quiba_test::HttpRequest;
using quiba_test::LoopbackServer;

std::string S(const char* s) { return s; }

std::string call_text(std::string_view name, std::vector<ArgValue> args) {
  return std::get<std::string>(call_row(name, std::move(args)));
}

// Echoes what it was sent, answers a few fixed paths and streams events.
void serve(const HttpRequest& req, HttpConnection& c) {
  if (req.target == "/missing") {
    c.respond(404, {}, "No!");
  } else if (req.target == "/teapot") {
    c.respond(418, {}, "");
  } else if (req.target == "/events") {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    c.send("data: caf\xc3");
    c.send("\xa9\r\n\r");
    c.send("\nevent: tick\r\nid: 7\r\ndata: 1\r\n\r\n: comment\n\ndata: last");
  } else {
    nlohmann::json echo = {{"method", req.method},
                           {"type", req.header("content-type")},
                           {"body", req.body},
                           {"x", req.header("x-a")}};
    c.respond(200, {{"Content-Type", "application/json"}, {"X-Reply", "yes"}}, echo.dump());
  }
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override { quiba::net::set_http_policy(HttpPolicy::allow({"127.0.0.1"})); }
  void TearDown() override {
    quiba::net::set_http_policy(HttpPolicy::disabled());
    quiba::net::set_script_allow_list({});
  }
  // The messages the script logged, after its promises have settled.
  static std::vector<std::string> logs_of(const std::string& script) {
    quiba::js::testing::EventCapture capture;
    auto r = quiba::js::runtime::eval_script(script);
    EXPECT_TRUE(r.ok) << r.text;
    std::vector<std::string> out;
    for (const std::string& e : capture.logs()) out.push_back(nlohmann::json::parse(e)["message"]);
    return out;
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  LoopbackServer server_{serve};
};

TEST_F(Fetch, NativeAnswersHaveTheirFixedShapes) {
  EXPECT_EQ(call_text("_http", {S("get"), url("/missing"), S("[]"), S(""), 5000.0}),
            R"({"status":404,"headers":[["content-length","3"],["connection","close"]],"bodyB64":"Tm8h"})");
  // Time-outs past any clock still wait for the answer.
  for (double forever : {1e300, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(call_text("_http", {S("GET"), url("/missing"), S("[]"), S(""), forever}).substr(0, 14),
              R"({"status":404,)");
  const std::string open = call_text("_httpStreamOpen", {S("GET"), url("/missing"), S("[]"), S(""), 5000.0});
  const auto o = nlohmann::json::parse(open);
  ASSERT_TRUE(o.contains("id")) << open;
  EXPECT_EQ(open.substr(0, 6), "{\"id\":");
  EXPECT_EQ(open.substr(open.find(",\"status\"")),
            R"(,"status":404,"headers":[["content-length","3"],["connection","close"]]})");
  const double id = o["id"].get<double>();
  EXPECT_EQ(call_text("_httpStreamRead", {id, 2.0}), R"({"bodyB64":"Tm8=","done":false})");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}), R"({"bodyB64":"IQ==","done":false})");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}), R"({"bodyB64":"","done":true})");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}), R"({"bodyB64":"","done":true})");
  EXPECT_EQ(call_text("_httpStreamClose", {id}), "");
  EXPECT_EQ(call_text("_httpStreamClose", {id}), "");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}),
            R"x({"error":"stream )x" + std::to_string(uint64_t(id)) + R"x( not found (already closed?)"})x");
  EXPECT_EQ(call_text("_httpStreamRead", {-4.0, 0.0}), R"x({"error":"stream 0 not found (already closed?)"})x");
  EXPECT_EQ(call_text("_httpStreamRead", {1e30, 0.0}),
            R"x({"error":"stream 18446744073709551615 not found (already closed?)"})x");
}

TEST_F(Fetch, NativeArgumentFaultsAreErrors) {
  struct Case {
    std::string headers, body, error_start;
  };
  const Case cases[] = {
      {"{}", "", "invalid headers JSON: invalid type: map, expected a sequence"},
      {"[[\"a\",1]]", "", "invalid headers JSON: invalid type: integer `1`, expected a string"},
      {"[[\"a\"]]", "", "invalid headers JSON: invalid length 1, expected a tuple of size 2"},
      {"[", "", "invalid headers JSON: "},
      {"[]", "QQ=", "invalid body base64: "},
      {"[]", "QR==", "invalid body base64: "},
  };
  for (const Case& c : cases) {
    const auto r = nlohmann::json::parse(call_text("_http", {S("GET"), url("/"), c.headers, c.body, 5000.0}));
    ASSERT_TRUE(r.contains("error")) << c.headers << " " << c.body;
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error_start, 0), 0u) << r.dump();
  }
  EXPECT_TRUE(server_.requests().empty());
  // Quotes, backslashes and control characters in an error still give JSON
  // that reads back to the same text.
  const std::string odd = "http://127.0.0.1:1/\"\\\x01\n";
  const auto r = nlohmann::json::parse(call_text("_http", {S("GET"), odd, S(R"([["bad name","v"]])"), S(""), 5000.0}));
  EXPECT_EQ(r["error"], "HTTP GET " + odd + ": invalid HTTP header name");
}

TEST_F(Fetch, ATimeOutIsCutToWholeMilliseconds) {
  LoopbackServer silent([](const HttpRequest&, HttpConnection& c) { c.wait_for_stop(); });
  const auto r = nlohmann::json::parse(call_text("_http", {S("GET"), silent.url("/"), S("[]"), S(""), 120.9}));
  EXPECT_EQ(r["error"], "HTTP GET " + silent.url("/") + ": timed out after 120 ms");
}

TEST_F(Fetch, ResponsesReadInEveryForm) {
  const auto logs = logs_of("(async () => {\n"
                            "  const r = await Engine.fetch('" + url("/missing") + "');\n"
                            "  console.log(r.status, r.statusText, r.ok, r.bodyUsed, r.url.endsWith('/missing'));\n"
                            "  console.log(await r.text(), await r.text(), r.bodyUsed, (await r.bytes()) === (await r.bytes()));\n"
                            "  console.log(new Uint8Array(await r.arrayBuffer()).join(','), r.headers.get('Content-Length'));\n"
                            "  const t = await Engine.fetch('" + url("/teapot") + "');\n"
                            "  console.log(JSON.stringify(t.statusText), t.ok, (await t.bytes()).length);\n"
                            "  const j = await Engine.fetch('" + url("/echo") + "', {method: 'post', body: {a: 'é'}, headers: {'X-A': 'v'}});\n"
                            "  console.log(JSON.stringify(await j.json()), j.headers.get('x-reply'));\n"
                            "  const k = await Engine.fetch('" + url("/echo") + "', {method: 'PUT', body: 'Ωé', headers: [['content-TYPE', 'text/x']]});\n"
                            "  console.log(JSON.stringify(await k.json()));\n"
                            "  const h = new Headers({A: 1});\n"
                            "  h.append('b', 2); h.append('B', 3); h.set('a', 4);\n"
                            "  console.log(JSON.stringify([...h]), h.get('B'), h.has('c'), h._toJSON());\n"
                            "})();\n");
  const std::vector<std::string> want = {
      "404 Not Found false false true",
      "No! No! true true",
      "78,111,33 3",
      "\"\" false 0",
      R"({"body":"{\"a\":\"é\"}","method":"POST","type":"application/json","x":"v"} yes)",
      R"({"body":"Ωé","method":"PUT","type":"text/x","x":""})",
      R"([["b",2],["b",3],["a",4]] 2 false [["b",2],["b",3],["a",4]])",
  };
  EXPECT_EQ(logs, want);
}

TEST_F(Fetch, BodiesDecodeFromBase64WithOrWithoutSpacing) {
  const auto logs = logs_of("(async () => {\n"
                            "  for (const b of ['', 'QQ==', 'QUI=', 'QUJD', 'QU JD\\n', 'Q=U=J=D', 'w6k=', '/+/+'])\n"
                            "    console.log(JSON.stringify(b), Array.from(await new Response(200, [], b, 'u').bytes()).join(','));\n"
                            "  await new Response(200, [], 'QU*D', 'u').text().catch((e) => console.log(e.message));\n"
                            "  await new Response(200, [], 'QUJ\u00e9', 'u').text().catch((e) => console.log(e.message));\n"
                            "})();\n");
  const std::vector<std::string> want = {
      "\"\" ",           "\"QQ==\" 65",       "\"QUI=\" 65,66",   "\"QUJD\" 65,66,67",
      "\"QU JD\\n\" 65,66,67", "\"Q=U=J=D\" 65,66,67", "\"w6k=\" 195,169", "\"/+/+\" 255,239,254",
      "b64Decode: invalid character at index 2: *", "b64Decode: invalid character at index 3: \u00e9",
  };
  EXPECT_EQ(logs, want);
}

TEST_F(Fetch, FailuresBecomeRejections) {
  const auto logs = logs_of("const show = (p) => p.then(() => console.log('resolved'), (e) => console.log(e.message));\n"
                            "(async () => {\n"
                            "  await show(Engine.fetch('" + url("/") + "', {headers: {a: 1}}));\n"
                            "  await show(Engine.fetch('http://localhost/'));\n"
                            "  await show(Engine.fetch('" + url("/") + "', {signal: {aborted: true}}));\n"
                            "  await show(Engine.fetchStream('data:,x'));\n"
                            "  try { Engine.allowExternalURL(['a.b', 1]); } catch (e) { console.log(e.message); }\n"
                            "})();\n");
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[0].rfind("fetch: invalid headers JSON: invalid type: integer `1`, expected a string", 0), 0u)
      << logs[0];
  EXPECT_EQ(logs[1],
            "fetch: host 'localhost' is not in the process HTTP allow-list (configured: [\"127.0.0.1\"]). Pass it "
            "via `--http=allow:localhost,\u2026`.");
  EXPECT_EQ(logs[2], "Request was aborted before send (AbortSignal.aborted = true)");
  EXPECT_EQ(logs[3], "fetchStream: URL has no host");
  EXPECT_EQ(logs[4].rfind("allowExternalURL: error: invalid type: integer `1`, expected a string", 0), 0u)
      << logs[4];
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Fetch, AScriptNarrowsButNeverWidensItsDeclaredList) {
  quiba::net::set_http_policy(HttpPolicy::automatic());
  const auto logs = logs_of("//!HTTP_ALLOW: 127.0.0.1\n"
                            "const show = (p) => p.then((r) => console.log(r.status), (e) => console.log(e.message));\n"
                            "(async () => {\n"
                            "  await show(Engine.fetch('" + url("/missing") + "'));\n"
                            "  Engine.allowExternalURL(['example.org']);\n"
                            "  await show(Engine.fetch('" + url("/missing") + "'));\n"
                            "  Engine.allowExternalURL(true);\n"
                            "  await show(Engine.fetch('http://example.org/'));\n"
                            "  await show(Engine.fetch('" + url("/missing") + "'));\n"
                            "})();\n");
  const std::string refused = "' is not in the script's allow-list. Add it with `Engine.allowExternalURL([...])` "
                              "or via `//!HTTP_ALLOW: \u2026` directive.";
  const std::vector<std::string> want = {"404", "fetch: host '127.0.0.1" + refused, "fetch: host 'example.org" + refused,
                                         "404"};
  EXPECT_EQ(logs, want);
}

TEST_F(Fetch, StreamsAndServerSentEvents) {
  const auto logs = logs_of("(async () => {\n"
                            "  const r = await Engine.fetchStream('" + url("/events") + "');\n"
                            "  console.log(r.status, r.headers.get('content-type'), r.body.locked);\n"
                            "  for await (const ev of Engine.parseSSE(r.body)) console.log(JSON.stringify(ev));\n"
                            "  try { r.body.getReader(); } catch (e) { console.log(e.message); }\n"
                            "  const s = await Engine.fetchStream('" + url("/missing") + "');\n"
                            "  console.log(await s.text(), await s.text(), s.bodyUsed);\n"
                            "  const c = await Engine.fetchStream('" + url("/missing") + "');\n"
                            "  const rd = c.body.getReader();\n"
                            "  rd.cancel(); rd.cancel();\n"
                            "  console.log(rd.closed, JSON.stringify(await rd.read()));\n"
                            "})();\n");
  const std::vector<std::string> want = {
      "200 text/event-stream false",
      R"({"data":"café","event":"message","id":""})",
      R"({"data":"1","event":"tick","id":"7"})",
      "ReadableStream is already locked to a reader",
      "No! No! true",
      "true {\"done\":true}",
  };
  EXPECT_EQ(logs, want);
}

TEST_F(Fetch, EventParsingAcrossChunks) {
  // Any async iterable of byte chunks will do; these split lines, CR LF
  // pairs and a UTF-8 sequence between chunks.
  const auto logs = logs_of("const enc = (s) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));\n"
                            "async function* chunks(list) { for (const c of list) yield c; }\n"
                            "(async () => {\n"
                            "  const list = [enc('data: a\\r\\ndata: b\\r\\n\\r\\nid: 7\\r'), enc('\\n\\r\\ndata: \\xc3'),\n"
                            "                enc('\\xa9\\n\\n'), enc('data: x\\n\\ndata: tail')];\n"
                            "  for await (const ev of Engine.parseSSE(chunks(list))) console.log(JSON.stringify(ev));\n"
                            "})();\n");
  const std::vector<std::string> want = {
      R"({"data":"a\nb","event":"message","id":""})",
      R"({"data":"","event":"message","id":"7"})",
      R"({"data":"é","event":"message","id":""})",
      R"({"data":"x","event":"message","id":""})",
  };
  EXPECT_EQ(logs, want);
}

}  // namespace
