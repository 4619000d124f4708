// The HTTP client against servers on 127.0.0.1 run by the tests themselves.
#include "net/http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_corpus.h"
#include "common/loopback_server.h"
#include "common/scoped_env.h"
#include "fuzz/http_head_check.h"
#include "net/http_policy.h"

namespace {

using quiba::net::HeaderList;
using quiba::net::HttpPolicy;
using quiba_test::HttpConnection;
using quiba_test::HttpRequest;
using quiba_test::LoopbackServer;

// text() turns a byte body into a string so EXPECT_EQ can compare it with a literal; the string
// overload passes a string body through unchanged, so the same call works whichever type a body
// field has. bytes() builds a request body from a literal.
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
const std::string& text(const std::string& b) { return b; }
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The policy and the script list are process-wide, so each test starts from the same narrow state
// and TearDown puts the disabled default back, keeping one test's grant out of the next.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    quiba::net::set_http_policy(HttpPolicy::allow({"127.0.0.1"}));
    quiba::net::set_script_allow_list({});
  }
  void TearDown() override {
    quiba::net::set_http_policy(HttpPolicy::disabled());
    quiba::net::set_script_allow_list({});
  }
};

TEST_F(HttpClient, SendsTheRequestAndReadsTheWholeAnswer) {
  LoopbackServer server([](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/missing") {
      c.respond(404, {{"Content-Type", "text/plain"}}, "no such thing");
      return;
    }
    // Two spellings of Set-Cookie, split by another header, and a non-ASCII value test how the
    // client folds and filters response headers.
    c.respond(201, {{"X-One", "1"}, {"Set-Cookie", "a=1"}, {"X-Bin", "caf\xc3\xa9"}, {"set-cookie", "b=2"}},
              "echo:" + req.method + ":" + req.body);
  });
  // Both spellings of x-rep must reach the server, in order; the client does not merge request
  // headers.
  const HeaderList headers{{"X-Rep", "a"}, {"x-rep", "b"}, {"Content-Type", "text/plain"}};
  // The lower-case method is sent as POST. The body is 6 bytes because the é is two bytes in
  // UTF-8.
  auto r = quiba::net::http_request("post", server.url("/p?q=1"), headers, bytes("h\xc3\xa9llo"), 5000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(text(r->body), "echo:POST:h\xc3\xa9llo");
  // Values of one name together, names in lower case, the non-ASCII value left out.
  const HeaderList want{{"x-one", "1"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"content-length", "16"},
                        {"connection", "close"}};
  // content-length 16 is the 10 bytes of "echo:POST:" plus the 6-byte body. The two set-cookie
  // values keep their order a=1, b=2, and the connection header the server adds comes through as
  // well.
  EXPECT_EQ(r->headers, want);
  // requests() lists what the server received, in arrival order: at(0) is this POST and at(1) is
  // the GET sent further down.
  const HttpRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/p?q=1");
  std::vector<std::string> reps;
  for (const auto& [n, v] : sent.headers)
    if (n == "x-rep") reps.push_back(v);
  EXPECT_EQ(reps, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sent.header("content-type"), "text/plain");
  // Only the prefix is checked, so whatever follows the slash in the user agent may change freely.
  EXPECT_EQ(sent.header("user-agent").substr(0, 6), "quiba/");
  // The client asks for gzip by itself, without the caller passing an Accept-Encoding.
  EXPECT_EQ(sent.header("accept-encoding"), "gzip");
  EXPECT_FALSE(sent.has_header("expect"));

  // A 404 still counts as success: ok() means an answer arrived, and the status carries the
  // outcome.
  auto missing = quiba::net::http_request("GET", server.url("/missing"), {}, std::nullopt, 5000);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(text(missing->body), "no such thing");
  // A body-less request carries no content type of the client's own.
  EXPECT_FALSE(server.requests().at(1).has_header("content-type"));
}

// Each case is refused by http_request and http_open_stream alike, with the same text and before
// any connection is made, so the server log stays empty.
TEST_F(HttpClient, RefusalsAndBadRequestsSendNothing) {
  LoopbackServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, {}, "x"); });
  struct Case {
    std::string method, url;
    HeaderList headers;
    std::string error;
  };
  const std::string url = server.url("/");
  // The policy and URL refusals carry no prefix, while the header and method errors are prefixed
  // with the upper-cased method and the URL, which is why "get" appears as "HTTP GET".
  const std::vector<Case> cases = {
      {"GET", "http://localhost:" + std::to_string(server.port()) + "/", {},
       "host 'localhost' is not in the process HTTP allow-list (configured: [\"127.0.0.1\"]). Pass it via "
       "`--http=allow:localhost,\u2026`."},
      {"GET", "data:text/plain,x", {}, "URL has no host"},
      {"get", "::", {}, "invalid URL: relative URL without a base"},
      {"get", url, {{"bad name", "v"}}, "HTTP GET " + url + ": invalid HTTP header name"},
      {"GET", url, {{"x", "a\r\nInjected: 1"}}, "HTTP GET " + url + ": invalid HTTP header value"},
      {"GE T", url, {}, "HTTP GE T " + url + ": invalid HTTP method"},
  };
  for (const Case& c : cases) {
    auto r = quiba::net::http_request(c.method, c.url, c.headers, std::nullopt, 5000);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error);
    auto s = quiba::net::http_open_stream(c.method, c.url, c.headers, std::nullopt, 5000);
    ASSERT_FALSE(s.ok()) << c.url;
    EXPECT_EQ(s.error(), c.error);
  }
  // No refusal reached the handler, so none of them sent a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, TransportFailuresNameMethodAndUrl) {
  std::string closed_url;
  {
    // The server is destroyed at the end of this block, so nothing listens on its port any more
    // and connecting to closed_url fails.
    LoopbackServer gone([](const HttpRequest&, HttpConnection&) {});
    closed_url = gone.url("/x");
  }
  // The operating system's text for the failure varies, so only the "HTTP DELETE <url>: " prefix
  // is compared; rfind at position 0 is a starts-with test.
  auto r = quiba::net::http_request("delete", closed_url, {}, std::nullopt, 5000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("HTTP DELETE " + closed_url + ": ", 0), 0u) << r.error();

  // The handler blocks until the server stops, so no answer and no close ever arrive, and only the
  // 150 ms deadline ends each call. The same message from http_open_stream shows that opening a
  // stream waits for the head under that deadline.
  LoopbackServer silent([](const HttpRequest&, HttpConnection& c) { c.wait_for_stop(); });
  const std::string url = silent.url("/never");
  auto t = quiba::net::http_request("GET", url, {}, std::nullopt, 150);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "HTTP GET " + url + ": timed out after 150 ms");
  auto s = quiba::net::http_open_stream("GET", url, {}, std::nullopt, 150);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "HTTP GET " + url + ": timed out after 150 ms");
}

TEST_F(HttpClient, RedirectsAreFollowedOnlyToAllowedHosts) {
  // This server echoes the method, the Authorization header and the body, so the test can see what
  // a redirect carried to another port.
  LoopbackServer other([](const HttpRequest& req, HttpConnection& c) {
    c.respond(200, {}, req.method + " auth=" + req.header("authorization") + " body=" + req.body);
  });
  const std::string port = std::to_string(other.port());
  // /same redirects relatively on the same origin; /see-other goes to the other server's port,
  // which is another origin; /away names localhost, which the policy refuses; /bad has a Location
  // that does not parse; /loop points at itself.
  LoopbackServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/same") c.respond(307, {{"Location", "/final"}}, "");
    else if (req.target == "/final") c.respond(200, {}, req.method + " auth=" + req.header("authorization") + " body=" + req.body);
    else if (req.target == "/see-other") c.respond(303, {{"Location", "http://127.0.0.1:" + port + "/"}}, "");
    else if (req.target == "/away") c.respond(302, {{"Location", "http://localhost:" + port + "/"}}, "moved");
    else if (req.target == "/bad") c.respond(301, {{"Location", "http://[zz/"}}, "broken");
    else if (req.target == "/loop") c.respond(302, {{"Location", "/loop"}}, "");
  });
  const HeaderList auth{{"Authorization", "Bearer t"}};
  // A 307 to the same origin keeps the method PUT, the body B and the Authorization header.
  auto same = quiba::net::http_request("PUT", server.url("/same"), auth, bytes("B"), 5000);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(text(same->body), "PUT auth=Bearer t body=B");

  // 303 turns the request into a body-less GET; another origin sees no credentials.
  auto other_origin = quiba::net::http_request("POST", server.url("/see-other"), auth, bytes("B"), 5000);
  ASSERT_TRUE(other_origin.ok()) << other_origin.error();
  // header() yields an empty string for a header that is absent, hence "auth=" with nothing after
  // it.
  EXPECT_EQ(text(other_origin->body), "GET auth= body=");

  // A target that the allow-list refuses, or that does not parse, is not followed.
  for (const char* path : {"/away", "/bad"}) {
    // A redirect that is not followed is not an error: the 3xx answer and its own body are
    // returned as the result.
    auto r = quiba::net::http_request("GET", server.url(path), {}, std::nullopt, 5000);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, path == std::string("/away") ? 302 : 301);
    EXPECT_EQ(text(r->body), path == std::string("/away") ? "moved" : "broken");
  }
  // /loop would redirect forever, so the client stops at its limit and reports an error instead of
  // returning the last 302.
  auto loop = quiba::net::http_request("GET", server.url("/loop"), {}, std::nullopt, 5000);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), "HTTP GET " + server.url("/loop") + ": too many redirects");
  // Only the 303 request reached the other server; /away pointed at the same port through
  // localhost and was never followed.
  EXPECT_EQ(other.requests().size(), 1u);
}

// 300000 bytes cannot fit in one read, since each chunk is capped below at 65536 bytes, so at
// least 5 reads follow the first 10 bytes.
TEST_F(HttpClient, StreamsMoveOneChunkPerRead) {
  const std::string big(300000, 'z');
  LoopbackServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, {{"X-S", "1"}}, big); });
  auto open = quiba::net::http_open_stream("GET", server.url("/big"), {}, std::nullopt, 10000);
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(open->status, 200);
  EXPECT_EQ(open->headers.at(0), (std::pair<std::string, std::string>{"x-s", "1"}));
  // A limit of 10 returns exactly 10 bytes; the loop below passes 0 and gets chunks bounded only
  // by the cap.
  auto ten = quiba::net::http_read_stream(open->id, 10);
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(text(ten->bytes), "zzzzzzzzzz");
  size_t total = ten->bytes.size();
  for (;;) {
    auto chunk = quiba::net::http_read_stream(open->id, 0);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    EXPECT_LE(chunk->bytes.size(), 65536u);
    // The end is signalled by a separate empty chunk with done set, never by data that arrives
    // with done.
    if (chunk->done) {
      EXPECT_TRUE(chunk->bytes.empty());
      break;
    }
    EXPECT_FALSE(chunk->bytes.empty());
    total += chunk->bytes.size();
  }
  EXPECT_EQ(total, big.size());
  // Reading past the end keeps answering done instead of failing.
  auto again = quiba::net::http_read_stream(open->id, 0);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->done);
  // After close the id is unknown to every read; closing it a second time has no effect, and id 0
  // is never a valid stream.
  quiba::net::http_close_stream(open->id);
  const std::string gone = "stream " + std::to_string(open->id) + " not found (already closed?)";
  EXPECT_EQ(quiba::net::http_read_stream(open->id, 0).error(), gone);
  quiba::net::http_close_stream(open->id);
  EXPECT_EQ(quiba::net::http_read_stream(0, 0).error(), "stream 0 not found (already closed?)");

  // A new stream gets a larger id, so a closed id is not handed out again.
  auto second = quiba::net::http_open_stream("GET", server.url("/big"), {}, std::nullopt, 10000);
  ASSERT_TRUE(second.ok());
  EXPECT_GT(second->id, open->id);
  quiba::net::http_close_stream(second->id);
}

TEST_F(HttpClient, GzipIsAskedForAndUndoneUnlessTheScriptAsksItself) {
  // "hello, gzip" compressed with gzip.
  const std::string packed(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x00\x00\x4a"
      "\x9b\xb1\x5c\x0b\x00\x00\x00",
      31);
  LoopbackServer server([&](const HttpRequest&, HttpConnection& c) {
    c.respond(200, {{"Content-Encoding", "gzip"}, {"X-K", "v"}}, packed);
  });
  // Without an Accept-Encoding from the caller, the client decodes the gzip body and drops
  // Content-Encoding and the length of the packed body, leaving only x-k and connection.
  auto r = quiba::net::http_request("GET", server.url("/"), {}, std::nullopt, 5000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(text(r->body), "hello, gzip");
  EXPECT_EQ(r->headers, (HeaderList{{"x-k", "v"}, {"connection", "close"}}));
  // When the caller sends its own Accept-Encoding, the body arrives packed as sent, and 4 headers
  // remain where the decoded answer kept 2.
  auto raw = quiba::net::http_request("GET", server.url("/"), {{"Accept-Encoding", "gzip"}}, std::nullopt, 5000);
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(text(raw->body), packed);
  EXPECT_EQ(raw->headers.size(), 4u);
}

TEST_F(HttpClient, ProxiesComeFromTheEnvironmentInEitherLetterCase) {
  using quiba_test::ScopedEnv;
  LoopbackServer proxy([](const HttpRequest& req, HttpConnection& c) { c.respond(200, {}, "proxy " + req.target); });
  LoopbackServer direct([](const HttpRequest& req, HttpConnection& c) { c.respond(200, {}, "direct " + req.target); });
  // origin.example is granted even though it never resolves: the proxy receives the request in its
  // place.
  quiba::net::set_http_policy(HttpPolicy::allow({"origin.example", "127.0.0.1"}));
  // These guards unset every proxy variable in both letter cases for the whole test, and restore
  // the old values when they are destroyed.
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  const std::string via = proxy.url("");
  // Each ScopedEnv lives for a single iteration, so exactly one spelling is set at a time. The
  // proxy sees the absolute URL, with the host lower-cased, as the request target.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv set(name, via.c_str());
    auto r = quiba::net::http_request("GET", "http://Origin.example/x?y", {}, std::nullopt, 5000);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(text(r->body), "proxy http://origin.example/x?y") << name;
  }
  ScopedEnv set("HTTP_PROXY", via.c_str());
  ScopedEnv except("NO_PROXY", "127.0.0.1");
  auto r = quiba::net::http_request("GET", direct.url("/d"), {}, std::nullopt, 5000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(text(r->body), "direct /d");
}

}  // namespace

namespace {

// A status line whose number is too long for any status reads as the
// largest one, not as what the number is modulo 2^32 (4294967496 would
// otherwise read as 200).
TEST(HeadLines, StatusHeaderAndEnd) {
  using Kind = quiba::net::HeadLine::Kind;
  // Besides the overflowing status, the cases cover the following: a status line with no number
  // reads as status 0; names are lower-cased; values are trimmed of spaces and tabs at both ends;
  // a bare LF also ends a line; and only the first colon splits name from value.
  struct Case {
    const char* line;
    Kind kind;
    uint16_t status;
    const char* name;
    const char* value;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", Kind::Status, 404, "", ""},
      {"HTTP/1.1 4294967496 x\r\n", Kind::Status, 65535, "", ""},
      {"HTTP/2\r\n", Kind::Status, 0, "", ""},
      {"\r\n", Kind::End, 0, "", ""},
      {"Content-TYPE: \t text/plain \t\r\n", Kind::Header, 0, "content-type", "text/plain"},
      {"X-Empty:\r\n", Kind::Header, 0, "x-empty", ""},
      {"a:b:c\n", Kind::Header, 0, "a", "b:c"},
      {"no colon\r\n", Kind::Other, 0, "", ""},
  };
  for (const Case& c : cases) {
    const quiba::net::HeadLine h = quiba::net::read_head_line(c.line);
    EXPECT_EQ(h.kind, c.kind) << c.line;
    EXPECT_EQ(h.status, c.status) << c.line;
    EXPECT_EQ(h.name, c.name) << c.line;
    EXPECT_EQ(h.value, c.value) << c.line;
  }
}

// The head-line property is run over the stored seed files and, as the test's name says, over
// their truncations and mutations; the character string holds the bytes that head lines are made
// of.
TEST(HeadLinesFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/net/fuzz/corpus/http_head", 3,
                                http_head_fuzz::check_head, "HTP/: \t\r\n0123456789Aa", 400);
}

}  // namespace
