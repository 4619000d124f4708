// The HTTP natives and the script fetch API against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/doc_text.h"
#include "common/loopback_server.h"
#include "common/zlib_coded.h"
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

// Makes a std::string from a literal, so the argument lists below pass method names and JSON texts
// as strings and not as character pointers.
std::string S(const char* s) { return s; }

// Calls the native by name and takes its answer as text. std::get throws std::bad_variant_access
// when the native answers with another alternative, and that exception fails the test.
std::string call_text(std::string_view name, std::vector<ArgValue> args) {
  return std::get<std::string>(call_row(name, std::move(args)));
}

// Echoes what it was sent, answers a few fixed paths and streams events.
void serve(const HttpRequest& req, HttpConnection& c) {
  // The fixed paths are checked first. Any other target, such as "/" or "/echo", falls through to
  // the JSON echo in the last branch.
  if (req.target == "/missing") {
    c.respond(404, {}, "No!");
  } else if (req.target == "/teapot") {
    // A 418 with an empty body. ResponsesReadInEveryForm expects its statusText to be the empty
    // text, ok to be false and zero bytes.
    c.respond(418, {}, "");
  } else if (req.target == "/events") {
    // The head is sent raw, with no Content-Length, so the body ends only when the connection
    // closes.
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    // The two bytes of the é in "café" are split across two sends, so the event parser must hold a
    // partial UTF-8 sequence until the next chunk arrives.
    c.send("data: caf\xc3");
    // This chunk ends with the CR of the blank line, and its LF arrives in the next send, so a CR
    // LF pair is split between chunks.
    c.send("\xa9\r\n\r");
    // Completes the blank line and sends a named event with id 7, then a comment line that yields
    // no event. The final "data: last" has no blank line after it, and the expected logs show it
    // is never dispatched.
    c.send("\nevent: tick\r\nid: 7\r\ndata: 1\r\n\r\n: comment\n\ndata: last");
  } else {
    // An absent header echoes as the empty text, as the PUT case in ResponsesReadInEveryForm
    // expects for "x".
    nlohmann::json echo = {{"method", req.method},
                           {"type", req.header("content-type")},
                           {"body", req.body},
                           {"x", req.header("x-a")}};
    // The extra X-Reply header is read back case-insensitively by the script as
    // headers.get('x-reply').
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
    // The capture collects only while it lives, so it must exist before eval_script runs, and the
    // logs must be read before it is destroyed, because its destructor clears the store.
    quiba::js::testing::EventCapture capture;
    auto r = quiba::js::runtime::eval_script(script);
    EXPECT_TRUE(r.ok) << r.text;
    std::vector<std::string> out;
    // Each log event is JSON text, and only its "message" field is kept. nlohmann::json::parse
    // throws on text that is not JSON, and that fails the test.
    for (const std::string& e : capture.logs()) out.push_back(nlohmann::json::parse(e)["message"]);
    return out;
  }
  // This is not virtual. FetchLimits declares its own url, and its tests call that one by name to
  // reach limits_, while server_ keeps serving.
  std::string url(std::string_view path) const { return server_.url(path); }
  // Serves every test of this fixture and of the fixtures derived from it. Its requests() lists
  // what arrived, which lets tests prove that nothing was sent.
  LoopbackServer server_{serve};
};

// The native arguments are method, URL, headers as JSON, body as base64 and time-out in
// milliseconds. The lower-case "get" is accepted. "Tm8h" is the base64 of the three-byte body
// "No!".
TEST_F(Fetch, NativeAnswersHaveTheirFixedShapes) {
  EXPECT_EQ(call_text("_http", {S("get"), url("/missing"), S("[]"), S(""), 5000.0}),
            R"({"status":404,"headers":[["content-length","3"],["connection","close"]],"bodyB64":"Tm8h"})");
  // Time-outs past any clock still wait for the answer.
  for (double forever : {1e300, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(call_text("_http", {S("GET"), url("/missing"), S("[]"), S(""), forever}).substr(0, 14),
              R"({"status":404,)");
  // Opening a stream answers with its id, status and headers but no body. The body is read in
  // pieces by _httpStreamRead.
  const std::string open = call_text("_httpStreamOpen", {S("GET"), url("/missing"), S("[]"), S(""), 5000.0});
  const auto o = nlohmann::json::parse(open);
  ASSERT_TRUE(o.contains("id")) << open;
  // The text is compared as well as parsed, because key order is part of the fixed shape: the id
  // comes first, then status and headers.
  EXPECT_EQ(open.substr(0, 6), "{\"id\":");
  EXPECT_EQ(open.substr(open.find(",\"status\"")),
            R"(,"status":404,"headers":[["content-length","3"],["connection","close"]]})");
  const double id = o["id"].get<double>();
  // A limit of 2 gives the first two bytes, "No" (Tm8=). A limit of 0 is not read as zero bytes,
  // since it then gives the remaining "!" (IQ==).
  EXPECT_EQ(call_text("_httpStreamRead", {id, 2.0}), R"({"bodyB64":"Tm8=","done":false})");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}), R"({"bodyB64":"IQ==","done":false})");
  // Once the body is exhausted, every further read answers done with an empty body, not an error.
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}), R"({"bodyB64":"","done":true})");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}), R"({"bodyB64":"","done":true})");
  // Closing twice answers the empty text both times. Only a read after the close reports the
  // stream as not found.
  EXPECT_EQ(call_text("_httpStreamClose", {id}), "");
  EXPECT_EQ(call_text("_httpStreamClose", {id}), "");
  EXPECT_EQ(call_text("_httpStreamRead", {id, 0.0}),
            R"x({"error":"stream )x" + std::to_string(uint64_t(id)) + R"x( not found (already closed?)"})x");
  // The id number is turned into an unsigned 64-bit id by saturation: -4 becomes stream 0 and 1e30
  // becomes 18446744073709551615, as the two error texts show.
  EXPECT_EQ(call_text("_httpStreamRead", {-4.0, 0.0}), R"x({"error":"stream 0 not found (already closed?)"})x");
  EXPECT_EQ(call_text("_httpStreamRead", {1e30, 0.0}),
            R"x({"error":"stream 18446744073709551615 not found (already closed?)"})x");
}

TEST_F(Fetch, NativeArgumentFaultsAreErrors) {
  struct Case {
    std::string headers, body, error_start;
  };
  // Headers must be a JSON array of two-text arrays. The two base64 cases are a padding that does
  // not complete its group and leftover bits that are not zero, and both are refused.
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
  // Comparing the parsed "error" with the raw text shows that the native escaped every odd
  // character in its JSON answer.
  EXPECT_EQ(r["error"], "HTTP GET " + odd + ": invalid HTTP header name");
}

TEST_F(Fetch, ATimeOutIsCutToWholeMilliseconds) {
  // The extra silent server is local to this test, so it is destroyed, and stops waiting, when the
  // test ends.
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
  // A Response can be read more than once: text() gives "No!" twice, and bytes() returns the same
  // object each time. A method of 'post' is sent as POST, and an object body is sent as JSON. The
  // Headers object lower-cases names, set() drops earlier values and appends at the end, values
  // stay numbers, and get('B') gives the first value, 2.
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

// The Response constructor is given a status, headers, a base64 body and a URL, so base64 decoding
// is tested without any request.
TEST_F(Fetch, BodiesDecodeFromBase64WithOrWithoutSpacing) {
  const auto logs = logs_of("(async () => {\n"
                            "  for (const b of ['', 'QQ==', 'QUI=', 'QUJD', 'QU JD\\n', 'Q=U=J=D', 'w6k=', '/+/+'])\n"
                            "    console.log(JSON.stringify(b), Array.from(await new Response(200, [], b, 'u').bytes()).join(','));\n"
                            "  await new Response(200, [], 'QU*D', 'u').text().catch((e) => console.log(e.message));\n"
                            "  await new Response(200, [], 'QUJ\u00e9', 'u').text().catch((e) => console.log(e.message));\n"
                            "})();\n");
  // Spaces, a newline and '=' signs inside the text are skipped, so "QU JD\n" and "Q=U=J=D" both
  // give 65,66,67. The error index counts characters, which puts the é at index 3.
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
  // The last case throws synchronously from allowExternalURL and is caught by try/catch. The
  // others arrive as promise rejections.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[0].rfind("fetch: invalid headers JSON: invalid type: integer `1`, expected a string", 0), 0u)
      << logs[0];
  EXPECT_EQ(logs[1],
            "fetch: host 'localhost' is not in the process HTTP allow-list (configured: [\"127.0.0.1\"]). Pass it "
            "via `--http=allow:localhost,\u2026`.");
  // A plain object whose aborted field is true is enough to cancel the request before it is sent.
  EXPECT_EQ(logs[2], "Request was aborted before send (AbortSignal.aborted = true)");
  EXPECT_EQ(logs[3], "fetchStream: URL has no host");
  EXPECT_EQ(logs[4].rfind("allowExternalURL: error: invalid type: integer `1`, expected a string", 0), 0u)
      << logs[4];
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Fetch, AScriptNarrowsButNeverWidensItsDeclaredList) {
  // Under the automatic policy, the script's //!HTTP_ALLOW directive declares its hosts, and later
  // calls may only narrow that list.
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

// What each value given to allowExternalURL does under `--http=all`, after
// the script has narrowed itself to localhost: a text narrows to that one
// pattern, checked like a list's; true, false and the empty list lift the
// narrowing; any other value is refused, naming what was given, and leaves
// the narrowing as it was. A request to localhost is shown as "sent"
// whatever comes of it (an answer or no connection), unless the script's
// list refuses it.
TEST_F(Fetch, EveryValueGivenToAllowExternalURLNarrowsLiftsOrIsRefused) {
  // Each doc_says check confirms that the documentation states the rules and exact messages that
  // the cases below assert.
  const std::string doc = "docs/scripting.md";
  ASSERT_TRUE(quiba_test::doc_says(doc, "It takes a list of patterns, or one pattern as a text "
                                        "(`Engine.allowExternalURL(\"api.example.com\")` names that one host), each "
                                        "checked as above; `true` and `false` stand for the empty list. Any other "
                                        "value (a number, an object, a `Set`, `null`, no argument at all), and a list "
                                        "with an entry that is not a text, is refused with a message that names what "
                                        "was given, and the call changes nothing"));
  ASSERT_TRUE(quiba_test::doc_says(doc, "throws `allowExternalURL: error: invalid type: Set object, expected a "
                                        "sequence, a string or a boolean`"));
  ASSERT_TRUE(quiba_test::doc_says(doc, "throws ``allowExternalURL: error: invalid type: integer `1`, expected a "
                                        "string at index 1``"));
  // With the process policy allowing every host, only the script's own list can refuse a request.
  quiba::net::set_http_policy(HttpPolicy::all());
  struct Case {
    std::string value, thrown, at_ip, at_localhost;
  };
  const std::string never = "allowExternalURL: error: host pattern ";
  const std::string hosts_only = "; a pattern names hosts only (a host name, an IP address or a glob such as "
                                 "*.example.org), without a scheme, port or path";
  const std::string type = "allowExternalURL: error: invalid type: ";
  const std::string one = ", expected a sequence, a string or a boolean";
  const std::vector<Case> cases = {
      {"'127.0.0.1'", "", "404", "refused"},
      {"'127.1'", "", "404", "refused"},
      {"new String('127.0.0.1')", "", "404", "refused"},
      {"['127.0.0.1']", "", "404", "refused"},
      {"[new String('127.0.0.1')]", "", "404", "refused"},
      {"'*'", "", "404", "sent"},
      {"true", "", "404", "sent"},
      {"false", "", "404", "sent"},
      {"[]", "", "404", "sent"},
      {"''", never + "\"\" can never match a host: it is empty" + hosts_only, "refused", "sent"},
      {"'127.0.0.1:8080'", never + "\"127.0.0.1:8080\" can never match a host: it has a port" + hosts_only,
       "refused", "sent"},
      {"", type + "undefined" + one, "refused", "sent"},
      {"undefined", type + "undefined" + one, "refused", "sent"},
      {"null", type + "null" + one, "refused", "sent"},
      {"1", type + "integer `1`" + one, "refused", "sent"},
      {"0.5", type + "floating point `0.5`" + one, "refused", "sent"},
      {"NaN", type + "floating point `NaN`" + one, "refused", "sent"},
      {"2n", type + "bigint `2n`" + one, "refused", "sent"},
      {"Symbol('h')", type + "symbol `Symbol(h)`" + one, "refused", "sent"},
      {"() => '127.0.0.1'", type + "function" + one, "refused", "sent"},
      {"{}", type + "object `{}`" + one, "refused", "sent"},
      {"{length: 1, 0: '127.0.0.1'}", type + "object `{\"0\":\"127.0.0.1\",\"length\":1}`" + one, "refused", "sent"},
      {"new Set(['127.0.0.1'])", type + "Set object" + one, "refused", "sent"},
      {"new Map([[0, '127.0.0.1']])", type + "Map object" + one, "refused", "sent"},
      {"new Boolean(false)", type + "Boolean object" + one, "refused", "sent"},
      {"(function () { return arguments; })('127.0.0.1')", type + "Arguments object" + one, "refused", "sent"},
      {"['127.0.0.1', 1]", type + "integer `1`, expected a string at index 1", "refused", "sent"},
      {"['127.0.0.1', undefined]", type + "undefined, expected a string at index 1", "refused", "sent"},
      {"[, '127.0.0.1']", type + "undefined, expected a string at index 0", "refused", "sent"},
      {"['127.0.0.1', null]", type + "null, expected a string at index 1", "refused", "sent"},
      {"['127.0.0.1', true]", type + "boolean `true`, expected a string at index 1", "refused", "sent"},
      {"[{}]", type + "object `{}`, expected a string at index 0", "refused", "sent"},
      {"[['127.0.0.1']]", type + "Array object, expected a string at index 0", "refused", "sent"},
  };
  // The localhost URL uses the loopback server's port. Whether it connects or not, the request
  // counts as "sent" unless the script list refuses it.
  const std::string localhost = "http://localhost:" + std::to_string(server_.port()) + "/missing";
  for (const Case& c : cases) {
    // Each case runs as its own script, which first narrows to localhost and then makes the call
    // under test, so every case starts from the same narrowing.
    const auto logs = logs_of(
        "const refused = (e) => e.message.includes(\"not in the script's allow-list\");\n"
        "const status = (p) => p.then((r) => String(r.status), (e) => (refused(e) ? 'refused' : e.message));\n"
        "const sent = (p) => p.then(() => 'sent', (e) => (refused(e) ? 'refused' : 'sent'));\n"
        "Engine.allowExternalURL(['localhost']);\n"
        "let thrown = '';\n"
        "try { Engine.allowExternalURL(" + c.value + "); } catch (e) { thrown = e.message; }\n"
        "(async () => {\n"
        "  console.log(thrown);\n"
        "  console.log(await status(Engine.fetch('" + url("/missing") + "')));\n"
        "  console.log(await sent(Engine.fetch('" + localhost + "')));\n"
        "})();\n");
    EXPECT_EQ(logs, (std::vector<std::string>{c.thrown, c.at_ip, c.at_localhost})) << c.value;
  }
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
  // The event fields default to "message" and the empty id. parseSSE takes a reader from the body,
  // so a later getReader() throws. A stream body can also be read whole twice. Cancelling twice is
  // allowed, after which closed is true and read() gives done without a value.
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

// enc maps each character code to one byte, so "\xc3" in the script becomes the byte 0xC3 and not
// a two-byte UTF-8 character.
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
  // The id-only event is dispatched with empty data. The unterminated "data: tail" gives no event.
  const std::vector<std::string> want = {
      R"({"data":"a\nb","event":"message","id":""})",
      R"({"data":"","event":"message","id":"7"})",
      R"({"data":"é","event":"message","id":""})",
      R"({"data":"x","event":"message","id":""})",
  };
  EXPECT_EQ(logs, want);
}

// `bytes` coded as gzip (wbits 31), zlib-wrapped deflate (15) or raw deflate (-15).
std::string coded(const std::string& bytes, int wbits) { return quiba_test::zlib_coded(bytes, wbits); }

// Every byte value, then text with two-, three- and four-byte characters.
std::string binary_body() {
  // 256 bytes holding every value, then 3000 characters. The checks run in order, so a multiple of
  // 77 gets é. That gives 429 é, 234 €, 180 four-byte characters and 2157 a's, 4437 bytes, and
  // 4693 bytes in all.
  std::string b;
  for (int i = 0; i < 256; ++i) b += char(i);
  for (int i = 0; i < 3000; ++i) b += i % 7 == 0 ? "\xc3\xa9" : i % 11 == 0 ? "\xe2\x82\xac" : i % 13 == 0 ? "\xf0\x9f\x99\x82" : "a";
  return b;
}

// Letters that do not repeat in any short period, so that their coding takes
// many bytes.
std::string varied_text(size_t n) {
  std::string out;
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step modulo 2^32, done by uint32_t wrap-around. Only the bits from 16
    // up are used, because the low bits of such a generator repeat with short periods.
    seed = seed * 1103515245u + 12345u;
    out += char('a' + (seed >> 16) % 26);
  }
  return out;
}

// Answers that test what a body may be: coded, large, announced and not
// sent, cut short, and heads beyond the limit.
void serve_limits(const HttpRequest& req, HttpConnection& c) {
  // 8 MiB of zeros gzip to a small body, which triggers the 250-fold inflation refusal. It is
  // static, so it is coded once for all requests.
  static const std::string bomb = coded(std::string(8 << 20, '\0'), 31);
  const std::string json = R"({"greeting":"h\u00e9llo","n":[1,2,3]})";
  if (req.target == "/bomb") {
    c.respond(200, {{"Content-Encoding", "gzip"}}, bomb);
  } else if (req.target == "/gzip") {
    c.respond(200, {{"Content-Encoding", "gzip"}, {"X-A", "1"}}, coded(json, 31));
  } else if (req.target == "/deflate") {
    c.respond(200, {{"Content-Encoding", "deflate"}}, coded(json, 15));
  } else if (req.target == "/raw-deflate") {
    // Raw deflate is sent under a capitalised "Deflate" label, so the client must accept both
    // wrapped and raw deflate under that name, in any letter case.
    c.respond(200, {{"Content-Encoding", "Deflate"}}, coded(json, -15));
  } else if (req.target == "/cut-gzip" || req.target == "/cut-deflate" || req.target == "/gzip-without-trailer") {
    // Coded bodies that stop before their end of stream: cut in the middle,
    // or whole but for gzip's checksum and length.
    static const std::string text = varied_text(60000);
    const bool gzip = req.target != "/cut-deflate";
    const std::string whole = coded(text, gzip ? 31 : 15);
    // A gzip trailer is the CRC-32 and length, 8 bytes, so dropping 8 leaves a complete compressed
    // stream with no trailer. The other cases cut the body in half, in the middle of the data.
    const std::string sent = req.target == "/gzip-without-trailer" ? whole.substr(0, whole.size() - 8)
                                                                   : whole.substr(0, whole.size() / 2);
    c.respond(200, {{"Content-Encoding", gzip ? "gzip" : "deflate"}}, sent);
  } else if (req.target == "/broken-gzip") {
    c.respond(200, {{"Content-Encoding", "gzip"}}, "this is not gzip at all");
  } else if (req.target == "/2000") {
    c.respond(200, {}, std::string(2000, 'b'));
  } else if (req.target == "/chunked-3000") {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    // 3e8 is hexadecimal for 1000, so there are three 1000-byte chunks and no Content-Length. The
    // 2999-byte limit can only be enforced as the chunks arrive.
    for (int i = 0; i < 3; ++i) c.send("3e8\r\n" + std::string(1000, 'c') + "\r\n");
    c.send("0\r\n\r\n");
  } else if (req.target == "/announced-too-much") {
    // The head promises more than the default limit; nothing follows.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n");
    // Holding the connection open means the client's refusal can come only from the announced
    // length, never from bytes received.
    c.wait_for_stop();
  } else if (req.target == "/short") {
    // Announces 100 bytes, sends 50 and closes, so the body ends short of its length.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + std::string(50, 's'));
  } else if (req.target == "/big-header") {
    // One 200000-byte header value exceeds the 102400-byte head limit on its own.
    c.respond(200, {{"X-Big", std::string(200000, 'h')}}, "ok");
  } else if (req.target == "/many-headers") {
    std::vector<std::pair<std::string, std::string>> h;
    // 2000 lines of about 70 bytes each come to roughly 140000 bytes, so the head limit applies to
    // the whole head and not to each line.
    for (int i = 0; i < 2000; ++i) h.emplace_back("X-H" + std::to_string(i), std::string(60, 'v'));
    c.respond(200, h, "ok");
  } else if (req.target == "/binary") {
    c.respond(200, {}, binary_body());
  } else {
    c.respond(404, {}, "");
  }
}

// Derives from Fetch for the same policy setup and logs_of. Its tests reach limits_ through the
// url below.
class FetchLimits : public Fetch {
 protected:
  std::string url(std::string_view path) const { return limits_.url(path); }
  LoopbackServer limits_{serve_limits};
};

// Whole bodies are bounded after decoding, in size and in how much the
// decoding inflates them; heads are bounded too. Past a limit the request
// fails, naming it.
TEST_F(FetchLimits, BodiesAndHeadsBeyondTheirLimitsFail) {
  struct Case {
    std::string call;  // a script expression giving a promise of bytes
    std::string want;  // the length, or the start of the failure
  };
  const std::string bounded = "read response body: the body is larger than the limit of ";
  // 2000 bytes under maxBodyBytes 2000 passes, so the limit is inclusive. 268435456 is the default
  // limit named when the head announces one byte more. Each case is matched on the start of the
  // message only.
  const std::vector<Case> cases = {
      {"Engine.fetch(U('/bomb')).then((r) => r.bytes())",
       "fetch: read response body: the body inflates more than 250-fold from its content encoding ("},
      {"Engine.fetch(U('/2000'), {maxBodyBytes: 1999}).then((r) => r.bytes())",
       "fetch: " + bounded + "1999 bytes (the fetch option `maxBodyBytes` sets another)"},
      {"Engine.fetch(U('/2000'), {maxBodyBytes: 2000}).then((r) => r.bytes())", "2000"},
      {"Engine.fetch(U('/chunked-3000'), {maxBodyBytes: 2999}).then((r) => r.bytes())", "fetch: " + bounded + "2999 "},
      {"Engine.fetch(U('/chunked-3000')).then((r) => r.bytes())", "3000"},
      {"Engine.fetch(U('/announced-too-much')).then((r) => r.bytes())", "fetch: " + bounded + "268435456 "},
      {"Engine.fetchStream(U('/2000'), {maxBodyBytes: 1500}).then((r) => r.bytes())",
       "fetchStream.read: " + bounded + "1500 "},
      {"Engine.fetchStream(U('/chunked-3000')).then((r) => r.bytes())", "3000"},
      {"Engine.fetch(U('/short')).then((r) => r.bytes())", "fetch: read response body: "},
      {"Engine.fetch(U('/broken-gzip')).then((r) => r.bytes())",
       "fetch: read response body: the gzip coding of the body is broken: "},
      {"Engine.fetch(U('/big-header')).then((r) => r.bytes())",
       "fetch: HTTP GET " + url("/big-header") + ": the response headers are larger than the limit of 102400 bytes"},
      {"Engine.fetch(U('/many-headers')).then((r) => r.bytes())",
       "fetch: HTTP GET " + url("/many-headers") + ": the response headers are larger than the limit of 102400 bytes"},
  };
  // The cases are awaited one after another, so the logs come out in case order and can be matched
  // by index.
  std::string script = "const U = (p) => '" + url("") + "' + p;\n(async () => {\n";
  for (const Case& c : cases)
    script += "  await " + c.call + ".then((b) => console.log(String(b.length)), (e) => console.log(e.message));\n";
  script += "})();\n";
  const auto logs = logs_of(script);
  ASSERT_EQ(logs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(logs[i].rfind(cases[i].want, 0), 0u) << cases[i].call << "\n" << logs[i];
}

// gzip and deflate (wrapped or not) are undone; the coding's headers go.
TEST_F(FetchLimits, CodedBodiesAreDecoded) {
  const auto logs = logs_of("(async () => {\n"
                            "  for (const p of ['/gzip', '/deflate', '/raw-deflate']) {\n"
                            "    const r = await Engine.fetch('" + url("") + "' + p);\n"
                            "    console.log(JSON.stringify(await r.json()), r.headers.has('content-encoding'),\n"
                            "                r.headers.has('content-length'));\n"
                            "  }\n"
                            "  const s = await Engine.fetchStream('" + url("/gzip") + "');\n"
                            "  console.log(await s.text(), s.headers.get('x-a'));\n"
                            "  const k = await Engine.fetch('" + url("/gzip") + "', {headers: {'Accept-Encoding': 'gzip'}});\n"
                            "  const b = await k.bytes();\n"
                            "  console.log(b[0], b[1], k.headers.get('content-encoding'));\n"
                            "})();\n");
  const std::string json = R"({"greeting":"héllo","n":[1,2,3]})";
  const std::string sent = R"({"greeting":"h\u00e9llo","n":[1,2,3]})";
  // A whole fetch decodes the body and drops both content-encoding and content-length. The
  // streamed text keeps the escape and the X-A header. When the script asks for gzip itself, the
  // body stays coded: the first bytes are the gzip magic 31 and 139, and the header is kept.
  const std::vector<std::string> want = {json + " false false", json + " false false", json + " false false",
                                         sent + " 1", "31 139 gzip"};
  EXPECT_EQ(logs, want);
}

// A coded body must reach its end of stream: one that stops early fails,
// whole or streamed, instead of passing as complete.
TEST_F(FetchLimits, CodedBodiesThatStopEarlyFail) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "A gzip- or deflate-coded body must end with the end of its coded stream: one that "
                                   "stops before it (a connection closed early, a missing checksum) fails with a "
                                   "message that says the coded body ends early"));
  const std::string gzip = "the gzip-coded body ends early, before its end of stream";
  const std::string deflate = "the deflate-coded body ends early, before its end of stream";
  struct Case {
    std::string call;  // a script expression giving a promise of a byte count
    std::string want;
  };
  // r.bytes() on a stream fails as "read response body", while iterating the chunks fails as "read
  // stream N". The final whole gzip decodes to the 37 bytes of the escaped JSON.
  const std::vector<Case> cases = {
      {"Engine.fetch(U('/cut-gzip')).then((r) => r.bytes())", "fetch: read response body: " + gzip},
      {"Engine.fetch(U('/gzip-without-trailer')).then((r) => r.bytes())", "fetch: read response body: " + gzip},
      {"Engine.fetch(U('/cut-deflate')).then((r) => r.bytes())", "fetch: read response body: " + deflate},
      {"Engine.fetchStream(U('/cut-gzip')).then((r) => r.bytes())", "fetchStream.read: read response body: " + gzip},
      {"Engine.fetchStream(U('/cut-deflate')).then((r) => r.text())",
       "fetchStream.read: read response body: " + deflate},
      {"Engine.fetchStream(U('/gzip-without-trailer')).then(chunked)", "fetchStream.read: read stream N: " + gzip},
      {"Engine.fetchStream(U('/cut-gzip')).then(chunked)", "fetchStream.read: read stream N: " + gzip},
      {"Engine.fetch(U('/gzip')).then((r) => r.bytes())", "37"},
  };
  std::string script = "const U = (p) => '" + url("") + "' + p;\n"
                       "async function chunked(r) { let n = 0; for await (const c of r.body) n += c.length; return {length: n}; }\n"
                       "(async () => {\n";
  for (const Case& c : cases)
    script += "  await " + c.call +
              ".then((b) => console.log(String(b.length)), (e) => console.log(e.message.replace(/stream \\d+/, "
              "'stream N')));\n";
  script += "})();\n";
  const auto logs = logs_of(script);
  ASSERT_EQ(logs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(logs[i], cases[i].want) << cases[i].call;
}

// Bodies reach the script as bytes: every byte value arrives as sent, in the
// chunks of a stream and in a whole body, and text() decodes them as the
// byte-by-byte decoder would.
TEST_F(FetchLimits, BodiesArriveAsTheBytesSent) {
  // The reference decodes one byte at a time. On a byte out of range it emits U+FFFD and steps i
  // back, so that byte starts the next sequence. lower and upper narrow the second byte after E0,
  // ED, F0 and F4.
  const auto logs = logs_of(
      // The decoder of the web platform's encoding rules, byte by byte: a
      // malformed piece is one U+FFFD and the byte that ended it is read again.
      "function reference(bytes) {\n"
      "  let s = '', cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xbf;\n"
      "  const put = (c) => { s += String.fromCodePoint(c); };\n"
      "  for (let i = 0; i < bytes.length; i++) {\n"
      "    const b = bytes[i];\n"
      "    if (needed === 0) {\n"
      "      if (b <= 0x7f) put(b);\n"
      "      else if (b >= 0xc2 && b <= 0xdf) { needed = 1; cp = b & 0x1f; }\n"
      "      else if (b >= 0xe0 && b <= 0xef) { if (b === 0xe0) lower = 0xa0; if (b === 0xed) upper = 0x9f; needed = 2; cp = b & 0xf; }\n"
      "      else if (b >= 0xf0 && b <= 0xf4) { if (b === 0xf0) lower = 0x90; if (b === 0xf4) upper = 0x8f; needed = 3; cp = b & 7; }\n"
      "      else put(0xfffd);\n"
      "      continue;\n"
      "    }\n"
      "    if (b < lower || b > upper) { cp = needed = seen = 0; lower = 0x80; upper = 0xbf; put(0xfffd); i--; continue; }\n"
      "    lower = 0x80; upper = 0xbf; cp = (cp << 6) | (b & 0x3f);\n"
      "    if (++seen === needed) { put(cp); cp = needed = seen = 0; }\n"
      "  }\n"
      "  if (needed) put(0xfffd);\n"
      "  return s;\n"
      "}\n"
      "(async () => {\n"
      "  const r = await Engine.fetch('" + url("/binary") + "');\n"
      "  const whole = await r.bytes();\n"
      "  const s = await Engine.fetchStream('" + url("/binary") + "');\n"
      "  const parts = [];\n"
      "  for await (const c of s.body) parts.push(c instanceof Uint8Array ? Array.from(c) : 'not bytes');\n"
      "  const streamed = [].concat(...parts);\n"
      "  console.log(whole instanceof Uint8Array, whole.length, streamed.length,\n"
      "              streamed.every((v, i) => v === whole[i]), whole.slice(0, 256).every((v, i) => v === i));\n"
      "  console.log((await r.text()) === reference(whole));\n"
      "  // Random bytes, mostly ASCII, in lengths around the decoder's 8192-byte slices.\n"
      "  let seed = 7;\n"
      "  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;\n"
      "  let same = 0;\n"
      "  for (const n of [0, 1, 8191, 8192, 8193, 20000]) {\n"
      "    const b = new Uint8Array(n).map(() => (rnd() < 0.9 ? 32 + rnd() * 90 : rnd() * 256));\n"
      "    const resp = new Response(200, [], '', 'u');\n"
      "    resp._bytes = b;\n"
      "    if ((await resp.text()) === reference(b)) same++;\n"
      "  }\n"
      "  console.log(same);\n"
      "  // A stray lead byte keeps the line end after it; a surrogate, a code point\n"
      "  // above U+10FFFF and a sequence cut short are each replaced.\n"
      "  const odd = new Response(200, [], '', 'u');\n"
      "  odd._bytes = new Uint8Array([0x61, 0xff, 0x0a, 0xc3, 0x28, 0xe2, 0x82, 0x41, 0xed, 0xa0, 0x80,\n"
      "                               0xf4, 0x90, 0x80, 0x80, 0xf0, 0x9f, 0x99, 0x82, 0xc3]);\n"
      "  console.log(JSON.stringify(await odd.text()));\n"
      "})();\n");
  // n is 4693 (256 plus 4437), the same for the whole body and for the concatenated chunks.
  const size_t n = binary_body().size();
  // "6" means all six random lengths match the reference. The odd bytes trace as follows: FF gives
  // one U+FFFD, and the LF after it is kept. C3 28 gives U+FFFD then '('. E2 82 41 gives one
  // U+FFFD then 'A'. ED A0 80 gives three and F4 90 80 80 gives four, because the second byte is
  // out of range and every following byte stands alone. The emoji stays whole, and the final C3
  // gives U+FFFD.
  const std::vector<std::string> want = {
      "true " + std::to_string(n) + " " + std::to_string(n) + " true true", "true", "6",
      "\"a\ufffd\\n\ufffd(\ufffdA\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\U0001F642\ufffd\""};
  EXPECT_EQ(logs, want);
}

// Event streams: a byte-order mark at the start (whole or split) loses no
// event, a malformed byte swallows no line end (wherever the stream is cut),
// and one event may not grow past its limit.
TEST_F(FetchLimits, EventStreamsStartWithAMarkAndStayBounded) {
  const auto logs = logs_of(
      "const enc = (s) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));\n"
      "async function* chunks(list) { for (const c of list) yield c; }\n"
      "async function events(list) {\n"
      "  const out = [];\n"
      "  for await (const ev of Engine.parseSSE(chunks(list))) out.push(ev.data);\n"
      "  return out.join('|');\n"
      "}\n"
      "async function* huge() {\n"
      "  yield enc('data: ');\n"
      "  const block = new Uint8Array(1 << 20).fill(120);\n"
      "  for (let i = 0; i < 40; i++) yield block;\n"
      "}\n"
      "(async () => {\n"
      "  console.log(await events([enc('\\xef\\xbb\\xbfdata: a\\n\\ndata: b\\n\\n')]));\n"
      "  console.log(await events([enc('\\xef'), enc('\\xbb'), enc('\\xbfdata: a\\n\\n')]));\n"
      "  console.log(await events([enc('data: \\xef\\xbb\\xbfa\\n\\n')]));\n"
      "  const stray = 'data: a\\xff\\r\\n\\r\\ndata: \\xe2';\n"
      "  console.log(await events([enc(stray), enc('\\n\\n')]), await events([enc(stray + '\\n\\n')]));\n"
      "  try { for await (const ev of Engine.parseSSE(huge())) console.log(ev.data.length); }\n"
      "  catch (e) { console.log(e.message); }\n"
      "})();\n");
  // A byte-order mark is dropped only at the very start of the stream, even when split over three
  // chunks, and is kept inside data. A cut lead byte E2 becomes U+FFFD without swallowing the line
  // end, whether or not the chunk boundary falls after it. 40 MiB of data exceeds the 32 Mi limit.
  const std::vector<std::string> want = {"a|b", "a", "\ufeffa", "a\ufffd|\ufffd a\ufffd|\ufffd",
                                         "parseSSE: an event is larger than the limit of 33554432 characters"};
  EXPECT_EQ(logs, want);
}

// The event limit counts what an event holds, its data (with the line feeds
// that join its data lines), event name and id, and not field names, colons
// or line ends; a comment line may be as long, and no longer.
TEST_F(FetchLimits, TheEventLimitCountsWhatTheEventHolds) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "one event may hold 33554432 characters (32 Mi) in its `data` (the line feeds that "
                                   "join its data lines included), `event` and `id` together, field names and line ends "
                                   "not counted, and a comment or other line may be as long; past that the loop throws"));
  const auto logs = logs_of(
      "const N = 33554432;\n"
      "const enc = (s) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));\n"
      "// Texts as they are, numbers as runs of that many letters x.\n"
      "async function* feed(items) {\n"
      "  for (const it of items) {\n"
      "    if (typeof it === 'string') { yield enc(it); continue; }\n"
      "    for (let n = it; n > 0; n -= 1 << 20) yield new Uint8Array(Math.min(n, 1 << 20)).fill(120);\n"
      "  }\n"
      "}\n"
      "async function events(items) {\n"
      "  const out = [];\n"
      "  try { for await (const ev of Engine.parseSSE(feed(items))) out.push(ev.data.length + '/' + ev.id); }\n"
      "  catch (e) { out.push(e.message); }\n"
      "  return out.join(' ');\n"
      "}\n"
      "(async () => {\n"
      "  console.log(await events(['data: ', N, '\\n\\n']));\n"
      "  console.log(await events(['da', 'ta: ', N + 1, '\\n\\n']));\n"
      "  console.log(await events(['data: ', N / 2, '\\ndata: ', N / 2 - 2, '\\nid: 7\\n\\n']));\n"
      "  console.log(await events([': ', N + 1, '\\ndata: a\\n\\n']));\n"
      "})();\n");
  const std::string larger = "parseSSE: an event is larger than the limit of 33554432 characters";
  // The first case holds exactly N data characters and passes. The split field name with N+1
  // fails. N/2 plus the joining line feed plus N/2-2 gives N-1 data characters, and with the
  // one-character id "7" that makes N, which passes. A comment line of N+1 fails as a line, before
  // the data.
  const std::vector<std::string> want = {"33554432/", larger, "33554431/7",
                                         "parseSSE: a line is longer than the limit of 33554432 characters"};
  EXPECT_EQ(logs, want);
}

// A body limit that no script value could hold is refused before the
// request goes out, naming the largest one; the native read refuses it too.
TEST_F(FetchLimits, ABodyLimitAboveWhatAScriptHoldsIsRefusedAtOnce) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "`maxBodyBytes` may not exceed 2147483647, the largest body a script value can hold: "
                                   "a larger one is refused when the request is made, before anything is sent."));
  const auto logs = logs_of(
      "const U = (p) => '" + url("") + "' + p;\n"
      "const show = (p) => p.then((b) => console.log(String(b.length)), (e) => console.log(e.message));\n"
      "(async () => {\n"
      "  await show(Engine.fetch(U('/2000?a'), {maxBodyBytes: 3e9}).then((r) => r.bytes()));\n"
      "  await show(Engine.fetchStream(U('/2000?b'), {maxBodyBytes: Infinity}).then((r) => r.bytes()));\n"
      "  await show(Engine.fetch(U('/2000'), {maxBodyBytes: 2147483647}).then((r) => r.bytes()));\n"
      "  const s = await Engine.fetchStream(U('/2000'));\n"
      "  console.log(Engine._httpStreamReadRest(s.body._streamId, 2147483648));\n"
      "  console.log(Engine._httpStreamReadRest(s.body._streamId, 2000).byteLength);\n"
      "})();\n");
  // maxBodyBytes 3e9 and Infinity are refused before sending, and exactly 2147483647 is taken.
  // _httpStreamReadRest returns its refusal as the value, not as a throw, and the same stream can
  // still be read afterwards.
  const std::vector<std::string> want = {
      "fetch: maxBodyBytes 3000000000 is above the largest body a script can hold, 2147483647 bytes",
      "fetchStream: maxBodyBytes Infinity is above the largest body a script can hold, 2147483647 bytes",
      "2000",
      "the body limit 2147483648 is above the largest body a script can hold, 2147483647 bytes",
      "2000",
  };
  EXPECT_EQ(logs, want);
  // The "?a" and "?b" requests are the ones that must be refused, so no request target may contain
  // a '?'.
  for (const HttpRequest& r : limits_.requests()) EXPECT_EQ(r.target.find('?'), std::string::npos) << r.target;
}

}  // namespace

namespace {

using quiba_test::HttpConnection;
using quiba_test::HttpRequest;
using quiba_test::LoopbackServer;

// The same escaped JSON as serve_limits sends, so decoded bodies can be compared with this text.
const std::string kJson = R"({"greeting":"h\u00e9llo","n":[1,2,3]})";

std::string gz(const std::string& b) { return coded(b, 31); }
std::string zl(const std::string& b) { return coded(b, 15); }
std::string raw(const std::string& b) { return coded(b, -15); }

// The headers are kept as a list, not a map, so Content-Encoding can appear on several lines in
// order.
struct CodedAnswer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers by path with coded bodies: stacked codings in one header or over
// several, codings that cannot be undone, bytes after the end of a coded
// body, and stacks that inflate.
const std::map<std::string, CodedAnswer>& coded_answers() {
  static const std::map<std::string, CodedAnswer> answers = [] {
    std::map<std::string, CodedAnswer> a;
    using H = std::vector<std::pair<std::string, std::string>>;
    const H gzip{{"Content-Encoding", "gzip"}};
    // The codings are listed in the order they were applied. "deflate, gzip" is therefore
    // gz(zl(x)), with gzip outermost and undone first.
    a["/gzip,gzip"] = {{{"Content-Encoding", "gzip, gzip"}}, gz(gz(kJson))};
    a["/deflate,gzip"] = {{{"Content-Encoding", "deflate, gzip"}}, gz(zl(kJson))};
    a["/raw-deflate,gzip"] = {{{"Content-Encoding", "deflate,gzip"}}, gz(raw(kJson))};
    a["/identity,gzip"] = {{{"Content-Encoding", "identity, gzip"}}, gz(kJson)};
    a["/gzip,identity"] = {{{"Content-Encoding", "gzip, identity"}}, gz(kJson)};
    // Tabs, spaces, an empty entry and a trailing comma are ignored, and X-GZip counts as gzip in
    // any letter case. Deflate is listed last, so it is the outer layer.
    a["/spaced"] = {{{"Content-Encoding", "\t X-GZip ,, Deflate ,"}}, zl(gz(kJson))};
    a["/GZIP"] = {{{"Content-Encoding", "GZIP"}}, gz(kJson)};
    // An unrelated header between the two Content-Encoding lines does not break them into separate
    // lists.
    a["/lines:gzip|gzip"] = {{{"Content-Encoding", "gzip"}, {"X-Between", "1"}, {"Content-Encoding", "gzip"}},
                             gz(gz(kJson))};
    a["/lines:deflate|gzip"] = {{{"Content-Encoding", "deflate"}, {"Content-Encoding", "gzip"}}, gz(zl(kJson))};
    a["/lines:empty|gzip"] = {{{"Content-Encoding", ""}, {"Content-Encoding", "gzip"}}, gz(kJson)};
    // Five codings is the most that is undone. The six-layer case below is refused.
    a["/five"] = {{{"Content-Encoding", "gzip, deflate, gzip, deflate, gzip"}}, gz(zl(gz(zl(gz(kJson)))))};
    // Two complete gzip members back to back decode to the text twice.
    a["/members"] = {gzip, gz(kJson) + gz(kJson)};
    a["/br"] = {{{"Content-Encoding", "br"}}, "\x0b\x02\x80hello\x03"};
    a["/gzip,zstd"] = {{{"Content-Encoding", "gzip, zstd"}}, "(zstd)"};
    a["/Compress,gzip"] = {{{"Content-Encoding", "Compress, gzip"}}, gz(kJson)};
    a["/six"] = {{{"Content-Encoding", "gzip, gzip, gzip, gzip, gzip, gzip"}}, gz(gz(gz(gz(gz(gz(kJson))))))};
    // An empty body under a coding that cannot be undone is passed through untouched, and its
    // headers are kept.
    a["/empty-br"] = {{{"Content-Encoding", "br"}}, ""};
    a["/gzip+junk"] = {gzip, gz(kJson) + "junk"};
    a["/gzip+zeros"] = {gzip, gz(kJson) + std::string(4, '\0')};
    // A lone 0x1F after a member is read as the start of a member that was cut short, so it "ends
    // early". 0x1F followed by 'x' instead "goes on".
    a["/gzip+1f"] = {gzip, gz(kJson) + "\x1f"};
    a["/gzip+1f-x"] = {gzip, gz(kJson) + "\x1fx"};
    a["/deflate+junk"] = {{{"Content-Encoding", "deflate"}}, zl(kJson) + "junk"};
    a["/raw-deflate+junk"] = {{{"Content-Encoding", "deflate"}}, raw(kJson) + "junk"};
    // The junk sits inside the outer gzip layer, after the inner gzip stream, so trailing bytes
    // are checked at every layer.
    a["/inner-gzip+junk"] = {{{"Content-Encoding", "gzip, gzip"}}, gz(gz(kJson) + "junk")};
    // 200 bytes of a doubly gzipped text cut the inner stream short, so the body ends early.
    a["/cut-stack"] = {{{"Content-Encoding", "gzip, gzip"}}, gz(gz(varied_text(60000))).substr(0, 200)};
    // 16 MiB of zeros coded twice: a few hundred bytes on the wire.
    a["/stacked-bomb"] = {{{"Content-Encoding", "gzip, gzip"}}, gz(gz(std::string(16 << 20, '\0')))};
    // An inner raw deflate stream of empty stored blocks makes nothing of
    // megabytes that the outer gzip makes of a few kilobytes.
    std::string empty_blocks;
    // Each 5-byte group is an empty, non-final stored deflate block. 1677721 of them make 8388605
    // bytes that inflate to nothing.
    for (int i = 0; i < (8 << 20) / 5; ++i) empty_blocks.append("\x00\x00\x00\xff\xff", 5);
    // A final block that holds nothing, so the inner raw deflate stream ends properly.
    empty_blocks.append("\x03\x00", 2);
    // The outer gzip inflates a few kilobytes to about 8 MiB, and the inner deflate turns that
    // into nothing. The bound must catch the outer layer on its own.
    a["/runaway-layer"] = {{{"Content-Encoding", "deflate, gzip"}}, gz(empty_blocks)};
    return a;
  }();
  return answers;
}

void serve_coded(const HttpRequest& req, HttpConnection& c) {
  // The query is stripped before the lookup, so a request for a listed path may carry one.
  const std::string path = req.target.substr(0, req.target.find('?'));
  const auto it = coded_answers().find(path);
  if (it == coded_answers().end()) {
    c.respond(404, {}, "");
    return;
  }
  c.respond(200, it->second.headers, it->second.body);
}

class FetchCodings : public Fetch {
 protected:
  // What each of the three ways of reading a body gives for `path`: a whole
  // fetch, a streamed response read whole, and its chunks read one by one;
  // each the body's text or the failure (stream ids as N).
  std::vector<std::string> read_three_ways(const std::vector<std::string>& paths) {
    // chunks gathers every byte of the stream into a Response and decodes it with text(), so the
    // chunked reading is decoded the same way as the whole reads.
    std::string script = "const U = (p) => '" + coded_.url("") + "' + p;\n"
                         "const fail = (e) => e.message.replace(/stream \\d+/, 'stream N');\n"
                         "async function chunks(r) { const parts = []; for await (const c of r.body) parts.push(...c);\n"
                         "  const x = new Response(200, [], '', 'u'); x._bytes = new Uint8Array(parts); return x.text(); }\n"
                         "(async () => {\n";
    for (const std::string& p : paths) {
      // For each path this gives three log lines, in the order fetch, stream, chunks. Each shows
      // the status, the content-encoding as JSON (null once removed), whether content-length is
      // present, and the text, or else the failure message.
      script += "  for (const how of ['fetch', 'stream', 'chunks']) {\n"
                "    try {\n"
                "      const r = await (how === 'fetch' ? Engine.fetch(U('" + p + "')) : Engine.fetchStream(U('" + p + "')));\n"
                "      const t = how === 'chunks' ? await chunks(r) : await r.text();\n"
                "      console.log(how + ' ' + r.status + ' ' + JSON.stringify(r.headers.get('content-encoding')) + ' ' +\n"
                "                  r.headers.has('content-length') + ' ' + t);\n"
                "    } catch (e) { console.log(how + ' ' + fail(e)); }\n"
                "  }\n";
    }
    script += "})();\n";
    return logs_of(script);
  }
  LoopbackServer coded_{serve_coded};
};

// Every coding a response lists is undone, the last listed first, whether
// they stand in one header, with odd spacing, letter case and empty entries,
// or over several header lines; the decoded body has neither coding nor
// length headers left. Whole, streamed and read chunk by chunk alike.
TEST_F(FetchCodings, EveryListedCodingIsUndone) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "Every coding a response lists is undone, the last listed first (as "
                                   "`curl --compressed` does)"));
  const std::vector<std::string> paths = {"/gzip,gzip",      "/deflate,gzip",      "/raw-deflate,gzip",
                                          "/identity,gzip",  "/gzip,identity",     "/spaced",
                                          "/GZIP",           "/lines:gzip|gzip",   "/lines:deflate|gzip",
                                          "/lines:empty|gzip", "/five"};
  const auto logs = read_three_ways(paths);
  ASSERT_EQ(logs.size(), 3 * paths.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    const std::string how = i % 3 == 0 ? "fetch" : i % 3 == 1 ? "stream" : "chunks";
    // i / 3 maps each log back to its path, and i % 3 to the way it was read.
    EXPECT_EQ(logs[i], how + " 200 null false " + kJson) << paths[i / 3];
  }
}

// A coding the client cannot undo, or more codings than it undoes, fails the
// body with a message naming it, instead of passing coded bytes off as the
// body; an empty body has nothing to undo.
TEST_F(FetchCodings, ACodingThatCannotBeUndoneIsRefused) {
  const std::vector<std::string> paths = {"/br", "/gzip,zstd", "/Compress,gzip", "/six", "/empty-br"};
  const auto logs = read_three_ways(paths);
  const auto refused = [](const std::string& why) {
    return std::vector<std::string>{"fetch fetch: read response body: " + why,
                                    "stream fetchStream.read: read response body: " + why,
                                    "chunks fetchStream.read: read stream N: " + why};
  };
  std::vector<std::string> want;
  // The order matches the paths: br, the zstd listed after gzip, and Compress, which is reported
  // in lower case. Each gives the same three lines.
  for (const char* coding : {"br", "zstd", "compress"}) {
    const auto r = refused("the body has the content coding \"" + std::string(coding) +
                           "\", which cannot be undone (gzip, x-gzip and deflate can)");
    want.insert(want.end(), r.begin(), r.end());
  }
  const auto six = refused("the body has 6 content codings, more than the 5 that are undone");
  want.insert(want.end(), six.begin(), six.end());
  // /empty-br passes in all three ways, with its br header and content-length kept and empty text.
  for (const char* how : {"fetch", "stream", "chunks"}) want.push_back(std::string(how) + " 200 \"br\" true ");
  EXPECT_EQ(logs, want);
}

// A coded body is its coded data and nothing more: bytes after the end of a
// gzip body (after its last whole member) or of a deflate body, wrapped or
// raw, fail it alike, at any layer of a stack; a gzip body may hold several
// members, and one cut short, alone or stacked, ends early.
TEST_F(FetchCodings, BytesAfterACodedBodyFailItAlike) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "A byte after the end of a coded body fails it the same way for gzip and deflate"));
  const std::vector<std::string> paths = {"/gzip+junk",   "/gzip+zeros",       "/gzip+1f-x", "/deflate+junk",
                                          "/raw-deflate+junk", "/inner-gzip+junk", "/members",   "/gzip+1f",
                                          "/cut-stack"};
  const auto logs = read_three_ways(paths);
  const auto failed = [](const std::string& why) {
    return std::vector<std::string>{"fetch fetch: read response body: " + why,
                                    "stream fetchStream.read: read response body: " + why,
                                    "chunks fetchStream.read: read stream N: " + why};
  };
  const std::string gzip_on = "the gzip-coded body goes on after its end of stream";
  const std::string deflate_on = "the deflate-coded body goes on after its end of stream";
  const std::string gzip_early = "the gzip-coded body ends early, before its end of stream";
  std::vector<std::string> want;
  // The six "goes on" failures follow the first six paths in order. Then /members decodes to two
  // copies, and /gzip+1f and /cut-stack end early.
  for (const std::string& why : {gzip_on, gzip_on, gzip_on, deflate_on, deflate_on, gzip_on}) {
    const auto f = failed(why);
    want.insert(want.end(), f.begin(), f.end());
  }
  const std::string twice = kJson + kJson;
  for (const char* how : {"fetch", "stream", "chunks"}) want.push_back(std::string(how) + " 200 null false " + twice);
  for (const std::string& why : {gzip_early, gzip_early}) {
    const auto f = failed(why);
    want.insert(want.end(), f.begin(), f.end());
  }
  EXPECT_EQ(logs, want);
}

// The bounds hold for every layer of a stack: a body that two codings
// inflate far beyond the wire is refused, though it is within the body
// limit, and so is a layer that makes megabytes of which the next makes
// nothing.
TEST_F(FetchCodings, NoLayerOfAStackInflatesPastTheBound) {
  // The parenthesised figures in the message are replaced by "(…)", so the check does not depend
  // on exact sizes.
  const auto logs = logs_of("const U = (p) => '" + coded_.url("") + "' + p;\n"
                            "(async () => {\n"
                            "  for (const p of ['/stacked-bomb', '/runaway-layer'])\n"
                            "    await Engine.fetch(U(p)).then((r) => console.log(r.status),\n"
                            "                                  (e) => console.log(e.message.replace(/\\(.*\\)/, '(…)')));\n"
                            "})();\n");
  const std::string bomb = "fetch: read response body: the body inflates more than 250-fold from its content "
                           "encoding (…), which is refused as a compression bomb";
  EXPECT_EQ(logs, (std::vector<std::string>{bomb, bomb}));
}

}  // namespace

namespace {

// A body limit that means no number of bytes is refused, naming the value,
// before anything is sent; it is never taken for the default. Absent is the
// default. (A time-out that is no positive number still means 30 s.)
TEST_F(Fetch, NumberOptionsThatMeanNothingAreRefusedBeforeSending) {
  ASSERT_TRUE(quiba_test::doc_says(
      "docs/scripting.md",
      "A `maxBodyBytes` must be a whole number from 1 to 2147483647; any other value (`0`, `-1`, `NaN`, `\"5\"`, `true`, `null`, `[]`, `{}`, "
      "`10n`, ...) is refused before anything is sent, with a message that names the option and the value"));
  // Each value is paired with how the message shows it: texts in double quotes, and a function as
  // "a function".
  const std::vector<std::pair<std::string, std::string>> meaningless = {
      {"0", "0"},     {"-1", "-1"},       {"NaN", "NaN"},   {"'5'", "\"5\""},   {"'abc'", "\"abc\""},
      {"true", "true"}, {"[]", "[]"},     {"{}", "{}"},     {"10n", "10n"},     {"0.5", "0.5"},
      {"-Infinity", "-Infinity"},         {"[5]", "[5]"},   {"() => 5", "a function"},
  };
  std::string script = "const U = '" + url("/missing?sent") + "';\n"
                       "const show = (p) => p.then((r) => r.bytes()).then((b) => console.log('read ' + b.length),\n"
                       "                                                    (e) => console.log(e.message));\n"
                       "(async () => {\n";
  std::vector<std::string> want;
  for (const char* how : {"fetch", "fetchStream"}) {
    for (const auto& [value, shown] : meaningless) {
      script += std::string("  await show(Engine.") + how + "(U, {maxBodyBytes: " + value + "}));\n";
      want.push_back(std::string(how) + ": maxBodyBytes " + shown +
                     " is not a number of bytes: give a whole number from 1 to 2147483647");
    }
    // null and 1.5 are added after the list for both fetch and fetchStream, with the same message.
    script += std::string("  await show(Engine.") + how + "(U, {maxBodyBytes: null}));\n";
    want.push_back(std::string(how) + ": maxBodyBytes null is not a number of bytes: give a whole number from 1 to "
                                      "2147483647");
    script += std::string("  await show(Engine.") + how + "(U, {maxBodyBytes: 1.5}));\n";
    want.push_back(std::string(how) + ": maxBodyBytes 1.5 is not a number of bytes: give a whole number from 1 to "
                                      "2147483647");
  }
  script += "})();\n";
  EXPECT_EQ(logs_of(script), want);
  // This must run before the second logs_of, which does reach server_.
  EXPECT_TRUE(server_.requests().empty());

  // What does mean a limit or a time-out is taken.
  const auto taken = logs_of("const U = '" + url("/missing") + "';\n"
                             "const show = (p) => p.then((r) => r.bytes()).then((b) => console.log('read ' + b.length),\n"
                             "                                                    (e) => console.log(e.message));\n"
                             "(async () => {\n"
                             "  await show(Engine.fetch(U, {maxBodyBytes: 3, timeout: null}));\n"
                             "  await show(Engine.fetch(U, {maxBodyBytes: 2, timeout: 1000.5}));\n"
                             "  await show(Engine.fetchStream(U, {maxBodyBytes: undefined, timeout: Infinity}));\n"
                             "})();\n");
  // A limit of 3 reads the whole 3-byte "No!", and a limit of 2 fails. maxBodyBytes undefined
  // means the default. A time-out of null, 1000.5 or Infinity is taken.
  const std::vector<std::string> read = {
      "read 3",
      "fetch: read response body: the body is larger than the limit of 2 bytes (the fetch option `maxBodyBytes` sets "
      "another)",
      "read 3"};
  EXPECT_EQ(taken, read);
}

// A stream's body is read either by a reader or whole: once a reader has
// taken it (a for-await loop, even one left early, takes one), the whole
// reads throw, as the docs say.
TEST_F(Fetch, AReaderKeepsTheBodyFromTheWholeReads) {
  ASSERT_TRUE(quiba_test::doc_says(
      "docs/scripting.md",
      "once `r.body.getReader()` or a `for await (const chunk of r.body)` loop (even one left early) has taken the "
      "body, they throw \"ReadableStream is already locked to a reader\", as a second `getReader()` does (there is "
      "no `releaseLock`); read the rest with that reader."));
  // Breaking out of the for-await loop still leaves the body locked. On b, getReader() is called
  // before text(), so text() throws, and the same reader then reads the three bytes.
  const auto logs = logs_of("const U = '" + url("/missing") + "';\n"
                            "const show = (p) => p.then((v) => console.log('read', v.length ?? v.byteLength),\n"
                            "                           (e) => console.log(e.message));\n"
                            "(async () => {\n"
                            "  const a = await Engine.fetchStream(U);\n"
                            "  for await (const c of a.body) break;\n"
                            "  for (const m of ['text', 'bytes', 'json', 'arrayBuffer']) await show(a[m]());\n"
                            "  const b = await Engine.fetchStream(U);\n"
                            "  const reader = b.body.getReader();\n"
                            "  await show(b.text());\n"
                            "  const { value } = await reader.read();\n"
                            "  console.log('reader', value.length, typeof b.body.releaseLock);\n"
                            "})();\n");
  const std::string locked = "ReadableStream is already locked to a reader";
  // One locked message for each of the four whole reads on a, one for b.text(). The reader gets
  // all 3 bytes in its first chunk, and releaseLock does not exist.
  EXPECT_EQ(logs, (std::vector<std::string>{locked, locked, locked, locked, locked, "reader 3 undefined"}));
}

}  // namespace
