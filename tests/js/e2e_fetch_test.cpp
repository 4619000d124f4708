// End-to-end: scripts under quiba-run fetch from a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/doc_text.h"
#include "common/loopback_server.h"
#include "common/run_exe.h"
#include "common/scoped_env.h"

namespace {

using quiba_test::HttpConnection;
using quiba_test::HttpRequest;
using quiba_test::LoopbackServer;

// Each target drives one behaviour the tests expect of the client. /redirect answers 302 with a
// body, which a client that does not follow redirects returns unchanged. /echo sends the request
// body back as JSON. Any other target, such as /nothing, gets 404 "gone".
void serve(const HttpRequest& req, HttpConnection& c) {
  if (req.target == "/hello") {
    c.respond(200, {{"X-Greeting", "hi"}}, "hello body");
  } else if (req.target == "/redirect") {
    c.respond(302, {{"Location", "http://localhost/elsewhere"}}, "not followed");
  } else if (req.target == "/echo") {
    c.respond(200, {{"Content-Type", "application/json"}}, req.body);
  } else if (req.target == "/sse") {
    // The headers are written by hand with no Content-Length and Connection: close, so the body
    // has no stated length and the reader must take events until the stream ends.
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    // Three events named `n` with data 1, 2 and 3, each ended by a blank line as SSE requires.
    for (int i = 1; i <= 3; ++i) c.send("event: n\ndata: " + std::to_string(i) + "\n\n");
  } else if (req.target == "/many-events") {
    // 100,000 events: far more promise jobs than the limit allows in all,
    // though few between two chunks of the stream.
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    std::string batch;
    for (int i = 1; i <= 100000; ++i) {
      batch += "data: " + std::to_string(i) + "\n\n";
      // Sends 1000 events per chunk, 100 sends in all, so each chunk adds only a few promise jobs
      // while the whole stream adds many.
      if (i % 1000 == 0) {
        c.send(batch);
        batch.clear();
      }
    }
  } else {
    c.respond(404, {}, "gone");
  }
}

class FetchE2E : public quiba_test::QuibaRunTest {
 protected:
  std::string script(const std::string& body) const {
    // Puts the server's base URL into the script as `base`. The returned value is passed to `run`
    // as the script's path.
    return write("get.js", "//!NOIMAGE\nconst base = '" + server_.url("") + "';\n" + body);
  }
  // Every test in this fixture shares one server; `server_.requests()` lets them count what
  // actually reached it.
  LoopbackServer server_{serve};
};

TEST_F(FetchE2E, FetchesWithTheHostAllowedOnTheCommandLine) {
  // Checks the pieces one by one. Reading header 'x-greeting' finds the X-Greeting sent, so header
  // names ignore case. A 404 resolves with ok false instead of rejecting. The 302 is not followed.
  // An object body goes out as JSON and comes back with 'ü' intact. The SSE stream yields its
  // three events.
  const std::string js = script(
      "(async () => {\n"
      "  const r = await Engine.fetch(base + '/hello');\n"
      "  console.log(r.status, r.headers.get('x-greeting'), await r.text());\n"
      "  const m = await Engine.fetch(base + '/nothing');\n"
      "  console.log(m.status, m.ok, await m.text());\n"
      "  const d = await Engine.fetch(base + '/redirect');\n"
      "  console.log(d.status, await d.text());\n"
      "  const e = await Engine.fetch(base + '/echo', {method: 'POST', body: {n: [1, 'ü']}});\n"
      "  console.log(JSON.stringify(await e.json()));\n"
      "  const s = await Engine.fetchStream(base + '/sse');\n"
      "  for await (const ev of Engine.parseSSE(s.body)) console.log(ev.event, ev.data);\n"
      "})();\n");
  const auto r = run({"--http=allow:127.0.0.1", js});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "200 hi hello body\n"
            "404 false gone\n"
            "302 not followed\n"
            "{\"n\":[1,\"ü\"]}\n"
            "n 1\nn 2\nn 3\n");
}

// `auto` lets the script name its hosts: a script that names none reaches
// none. `all` is the one that lets any host through.
TEST_F(FetchE2E, AutoDeniesWhatTheScriptDoesNotDeclare) {
  struct Case {
    std::string option, directive, out;
  };
  const std::string refused = "fetch: host '127.0.0.1' is not in the script's allow-list. Add it with "
                              "`Engine.allowExternalURL([...])` or via `//!HTTP_ALLOW: \u2026` directive.\n";
  const std::vector<Case> cases = {
      {"--http=auto", "", refused},
      {"--http=auto", "//!HTTP_ALLOW: 127.0.0.1\n", "200\n"},
      {"--http=auto", "//!HTTP_ALLOW: example.org\n", refused},
      {"--http=all", "", "200\n"},
      {"--http=allow:127.0.0.1", "", "200\n"},
  };
  // Counts how many requests should have arrived so far; only an answer of "200\n" adds one, so a
  // refusal must happen before anything is sent.
  size_t sent = 0;
  for (const Case& c : cases) {
    const std::string js = write("auto.js", "//!NOIMAGE\n" + c.directive +
                                                "Engine.fetch('" + server_.url("/hello") +
                                                "').then((r) => console.log(r.status), (e) => console.log(e.message));\n");
    const auto r = run({c.option, js});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.out) << c.option << " " << c.directive;
    // A refusal still exits 0, because the script catches the rejection and logs its message.
    if (c.out == "200\n") ++sent;
    EXPECT_EQ(server_.requests().size(), sent) << c.option << " " << c.directive;
  }
}

// A script that names one host as a text narrows the command line's hosts
// to it; a value that is neither a list, a text nor a boolean stops the
// script before anything is sent.
TEST_F(FetchE2E, OneTextNarrowsTheCommandLinesHostsToIt) {
  struct Case {
    std::string option, head;
    int exit_code;
    std::string err;
  };
  const std::string refused = "fetch: host '127.0.0.1' is not in the script's allow-list. Add it with "
                              "`Engine.allowExternalURL([...])` or via `//!HTTP_ALLOW: \u2026` directive.\n";
  const std::vector<Case> cases = {
      {"--http=all", "Engine.allowExternalURL('127.0.0.1');\n", 0, "200\n"},
      {"--http=all", "Engine.allowExternalURL('localhost');\n", 0, refused},
      {"--http=allow:127.0.0.1,localhost", "Engine.allowExternalURL('127.0.0.1');\n", 0, "200\n"},
      {"--http=allow:127.0.0.1,localhost", "Engine.allowExternalURL('localhost');\n", 0, refused},
      {"--http=all", "Engine.allowExternalURL(new Set(['localhost']));\n", 1,
       "error: eval failed: allowExternalURL: error: invalid type: Set object, expected a sequence, a string or a "
       "boolean\n"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    const std::string js = write("one.js", "//!NOIMAGE\n" + c.head + "Engine.fetch('" + server_.url("/hello") +
                                               "').then((r) => console.log(r.status), (e) => console.log(e.message));\n");
    const auto r = run({c.option, js});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.option << " " << c.head;
    // Successful runs must print exactly the expected text; for the failing case, only the error
    // has to appear somewhere in stderr.
    if (c.exit_code == 0) EXPECT_EQ(r.err, c.err) << c.option << " " << c.head;
    else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The count is keyed on the printed text "200\n", so the refused and failing cases leave it
    // unchanged.
    if (c.err == "200\n") ++sent;
    EXPECT_EQ(server_.requests().size(), sent) << c.option << " " << c.head;
  }
}

// A long stream is read to its end, however many promise jobs its reading
// takes; the last event arrives and the run succeeds.
TEST_F(FetchE2E, ALongStreamIsReadToItsEnd) {
  // Counts every event and keeps the last data; "100000 100000" shows none was dropped and the
  // stream ran to its end.
  const std::string js = script(
      "(async () => {\n"
      "  const r = await Engine.fetchStream(base + '/many-events');\n"
      "  let n = 0, last = '';\n"
      "  for await (const ev of Engine.parseSSE(r.body)) { n++; last = ev.data; }\n"
      "  console.log(n, last);\n"
      "})();\n");
  const auto r = run({"--http=allow:127.0.0.1", js});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "100000 100000\n");
}

TEST_F(FetchE2E, WithoutTheOptionTheRefusalNamesTheWayOut) {
  // No --http option at all; the refusal has to name both ways to allow the request.
  const std::string js = script("Engine.fetch(base + '/hello').then(() => console.log('fetched'),"
                                " (e) => console.log(e.message));\n");
  const auto r = run({js});
  EXPECT_EQ(r.err,
            "fetch: HTTP requests are disabled. Re-run with `--http=auto` (lets the script declare its allow-list) or "
            "`--http=allow:127.0.0.1` to grant this host explicitly.\n");
  // An empty request list shows the refusal happened before any connection was made.
  EXPECT_TRUE(server_.requests().empty());
}

// Hosts reach the allow-lists in their ASCII form; patterns written in
// Unicode are converted the same way wherever they are given, and one that
// cannot be converted is refused with its reason. The requests go to a
// proxy on 127.0.0.1, which answers with the URL it was asked for.
TEST_F(FetchE2E, UnicodeHostPatternsMatchTheirHosts) {
  // A client sending through an HTTP proxy puts the absolute URL in the request target, so echoing
  // it shows the host name exactly as it was sent.
  LoopbackServer proxy([](const HttpRequest& req, HttpConnection& c) { c.respond(200, {}, "via " + req.target); });
  quiba_test::ScopedEnv via("http_proxy", proxy.url("").c_str());
  // The other proxy variables, in both cases, are given nullptr, so only http_proxy steers the
  // child and no inherited setting can send requests elsewhere or skip the proxy.
  quiba_test::ScopedEnv no_upper("HTTP_PROXY", nullptr), no_all("all_proxy", nullptr), no_all_upper("ALL_PROXY", nullptr),
      no_skip("no_proxy", nullptr), no_skip_upper("NO_PROXY", nullptr);
  struct Case {
    std::string option, head, url;
    int exit_code;
    std::string err;
  };
  const std::string star = "host pattern \"b\u00fc*.example\" cannot be converted to ASCII: a \"*\" inside a label "
                           "that is not ASCII";
  const std::vector<Case> cases = {
      {"--http=allow:b\u00fccher.example", "", "http://b\u00fccher.example/x", 0,
       "via http://xn--bcher-kva.example/x\n"},
      {"--http=allow:*.B\u00dcCHER.example", "", "http://www.b\u00fccher.example/", 0,
       "via http://www.xn--bcher-kva.example/\n"},
      {"--http=auto", "//!HTTP_ALLOW: b\u00fccher.example\n", "http://B\u00fccher.example/", 0,
       "via http://xn--bcher-kva.example/\n"},
      {"--http=auto", "Engine.allowExternalURL(['b\u00fccher.example']);\n", "http://b\u00fccher.example/", 0,
       "via http://xn--bcher-kva.example/\n"},
      {"--http=allow:b\u00fc*.example", "", "http://b\u00fccher.example/", 2, "error: --http=allow: " + star + "\n"},
      {"--http=auto", "//!HTTP_ALLOW: b\u00fc*.example\n", "http://b\u00fccher.example/", 1,
       "error: eval failed: //!HTTP_ALLOW: " + star + "\n"},
      {"--http=auto", "try { Engine.allowExternalURL(['b\u00fc*.example']); } catch (e) { console.log(e.message); }\n",
       "http://b\u00fccher.example/", 0,
       "allowExternalURL: error: " + star +
           "\nfetch: host 'xn--bcher-kva.example' is not in the script's allow-list. Add it with "
           "`Engine.allowExternalURL([...])` or via `//!HTTP_ALLOW: \u2026` directive.\n"},
  };
  for (const Case& c : cases) {
    const std::string js = write("idna.js", "//!NOIMAGE\n" + c.head + "Engine.fetch('" + c.url +
                                                "').then((r) => r.text()).then(console.log, (e) => console.log(e.message));\n");
    const auto r = run({c.option, js});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.option << " " << c.head;
    EXPECT_EQ(r.err, c.err) << c.option << " " << c.head;
  }
  // Every request went through the proxy, so the test server itself must have seen none.
  EXPECT_TRUE(server_.requests().empty());
}

// README, the guide and --help tell one story of `--http=auto`: the script
// declares its hosts, in its directives or, without them, at run time, and
// is trusted to do so; with directives it can only narrow them.
TEST_F(FetchE2E, AutoTrustsTheScriptAsTheDocsSay) {
  // Each sentence has to be found by doc_says in the named file. ASSERT stops the test at the
  // first document that tells a different story.
  ASSERT_TRUE(quiba_test::doc_says("README.md",
                                   "`--http=auto` lets a script reach the hosts it declares, in its `//!HTTP_ALLOW:` "
                                   "lines or, when it has none, with `Engine.allowExternalURL([...])` at run time (a "
                                   "script that declares none reaches none; one with `//!HTTP_ALLOW:` lines can only "
                                   "narrow them at run time)"));
  ASSERT_TRUE(quiba_test::doc_says("README.md", "`auto` trusts the script: it keeps an honest script to the hosts it "
                                                "declares and gives no protection against a hostile one"));
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "`auto` trusts the script: it keeps an honest script to the hosts it declares, and "
                                   "it gives no protection against a hostile one"));
  std::string help;
  // Splits the --help output into words and joins them again with single spaces, so line wrapping
  // and indentation in the help text do not affect the match.
  for (const std::string& word : [&] {
         std::vector<std::string> words;
         std::istringstream in(run({"--help"}).out);
         for (std::string w; in >> w;) words.push_back(w);
         return words;
       }())
    help += word + " ";
  EXPECT_NE(help.find("auto — only the hosts the script declares: its //!HTTP_ALLOW: lines, else the hosts it names "
                      "with allowExternalURL at run time; deny by default. It trusts the script: no guard against a "
                      "hostile one; for scripts you did not write use allow: or disabled"),
            std::string::npos)
      << help;

  struct Case {
    std::string head, out;
  };
  const std::string refused = "fetch: host '127.0.0.1' is not in the script's allow-list. Add it with "
                              "`Engine.allowExternalURL([...])` or via `//!HTTP_ALLOW: \u2026` directive.\n";
  const std::vector<Case> cases = {
      {"Engine.allowExternalURL(['127.0.0.1']);\n", "200\n"},
      {"", refused},
      {"//!HTTP_ALLOW: example.org\nEngine.allowExternalURL(['127.0.0.1']);\n", refused},
  };
  for (const Case& c : cases) {
    const std::string js = write("auto.js", "//!NOIMAGE\n" + c.head + "Engine.fetch('" + server_.url("/hello") +
                                                "').then((r) => console.log(r.status), (e) => console.log(e.message));\n");
    const auto r = run({"--http=auto", js});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.out) << c.head;
  }
  // Only the first case reaches the server, so exactly one request in total.
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
