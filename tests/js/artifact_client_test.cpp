// The artifact-server client against a stand-in server on 127.0.0.1.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/loopback_server.h"
#include "common/zlib_coded.h"
#include "js/io_gate.h"

namespace {

namespace gate = js::io_gate;
using quiba_test::HttpConnection;
using quiba_test::HttpRequest;
using quiba_test::LoopbackServer;

class ArtifactClient : public ::testing::Test {
 protected:
  void TearDown() override { gate::set_policy(gate::IoPolicy{}); }

  // The next answer of the stand-in server.
  void answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The headers are reset to the JSON content type before any extras are added, so
    // Content-Encoding lines from an earlier answer do not carry over.
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
    headers_ = {{"Content-Type", "application/json"}};
    headers_.insert(headers_.end(), headers.begin(), headers.end());
  }
  void use_server(std::string token, std::string user) {
    gate::IoPolicy p;
    p.server_url = server_.url("//");
    p.token = std::move(token);
    p.user_id = std::move(user);
    gate::set_policy(p);
  }

  // Guards status_, headers_ and body_, which the server's handler thread reads.
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  std::vector<std::pair<std::string, std::string>> headers_ = {{"Content-Type", "application/json"}};
  // Declared after the fields its handler uses, so it is built after them and destroyed before
  // them; the handler cannot run against a freed mutex or body.
  LoopbackServer server_{[this](const HttpRequest&, HttpConnection& c) {
    std::lock_guard lk(mu_);
    c.respond(status_, headers_, body_);
  }};
};

// A write posts JSON with its members in name order and the content in base64 (bytes 1, 2, 3
// become "AQID"). The returned ref keeps id, filename and virtualPath, builds the zudartifact URI
// from the id and drops unknown members such as "extra". A read sends only the id taken from the
// URI, plus the user, and decodes the content back into bytes.
TEST_F(ArtifactClient, WritesAndReadsThroughTheTwoProcedures) {
  use_server("tok", "u1");
  answer(200, R"({"id":"a7","filename":"chart.png","virtualPath":"/r/chart.png","extra":1})");
  const std::vector<uint8_t> data{1, 2, 3};
  gate::WriteOpts opts;
  opts.mime = "image/png";
  opts.description = "d \"q\"";
  opts.virtual_path = "/r/chart.png";
  opts.expires_hours = 5;
  const auto w = gate::artifact_write("chart.png", data, opts);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.ref.to_json(), R"({"id":"a7","uri":"zudartifact://a7","filename":"chart.png","virtualPath":"/r/chart.png"})");

  answer(200, R"({"content":"AQID","mimeType":"image/png","filename":"c.png"})");
  const auto r = gate::artifact_read("zudartifact://a7");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.content, data);
  EXPECT_EQ(r.mime_type, "image/png");
  EXPECT_EQ(r.filename, "c.png");

  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/artifact.v1.ArtifactService/Write");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body,
            R"({"content":"AQID","description":"d \"q\"","expiresHours":5,"filename":"chart.png",)"
            R"("mimeType":"image/png","source":"zud-tavrelon","userId":"u1","virtualPath":"/r/chart.png"})");
  EXPECT_EQ(sent[1].target, "/artifact.v1.ArtifactService/Read");
  EXPECT_EQ(sent[1].body, R"({"id":"a7","userId":"u1"})");

  // No token, no user, no options: only the members that are always there.
  use_server("", "");
  answer(200, R"({"id":"b"})");
  ASSERT_TRUE(gate::artifact_write("x.bin", data, gate::WriteOpts{}).ok());
  answer(200, R"({"mimeType":"text/plain"})");
  const auto empty = gate::artifact_read("b");
  ASSERT_TRUE(empty.ok()) << empty.error;
  EXPECT_TRUE(empty.content.empty());
  const auto plain = server_.requests();
  EXPECT_FALSE(plain[2].has_header("authorization"));
  EXPECT_EQ(plain[2].body, R"({"content":"AQID","filename":"x.bin","source":"zud-tavrelon"})");
  EXPECT_EQ(plain[3].body, R"({"id":"b"})");
}

// Answers are mapped by their JSON, not by status alone: code not_found, or a message such as "no
// such file" or "thing not found", means not found even with status 500 or 400. permission_denied
// and unauthenticated mean access denied, and a message that is not a string is ignored. Any other
// code is shown; without one, the HTTP status is shown. A body that is not JSON is an unexpected
// response, and a 200 without a non-empty id is refused.
TEST_F(ArtifactClient, ServerAnswersMapToTheClientTexts) {
  use_server("", "");
  struct Case {
    int status;
    std::string body;
    std::string write_error;  // for chart.png
  };
  const Case cases[] = {
      {404, R"({"code":"not_found"})", "artifact chart.png: not found"},
      {500, R"({"message":"open: no such file"})", "artifact chart.png: not found"},
      {400, R"({"code":"x","message":"thing not found"})", "artifact chart.png: not found"},
      {403, R"({"code":"permission_denied"})", "artifact chart.png: access denied"},
      {401, R"({"code":"unauthenticated","message":7})", "artifact chart.png: access denied"},
      {500, "{}", "artifact chart.png: server error (HTTP 500)"},
      {409, R"({"code":"conflict"})", "artifact chart.png: server error (conflict)"},
      {502, "<html>bad gateway</html>", "artifact chart.png: artifact server: unexpected response (HTTP 502)"},
      {200, "{}", "artifact chart.png: server returned no id"},
      {200, R"({"id":""})", "artifact chart.png: server returned no id"},
      {200, "\xff", "artifact chart.png: artifact server: cannot read response: "},
  };
  const std::vector<uint8_t> data{9};
  for (const Case& c : cases) {
    answer(c.status, c.body);
    const auto w = gate::artifact_write("chart.png", data, gate::WriteOpts{});
    // Only the prefix is compared, because texts such as "cannot read response: " go on with the
    // parser's own message.
    EXPECT_EQ(w.error.substr(0, c.write_error.size()), c.write_error) << c.status << " " << c.body;
    EXPECT_FALSE(w.error.empty());
  }
  // "AQ=" is not valid base64, so the read fails with bad content; the error names the id without
  // its zudartifact scheme.
  answer(200, R"({"content":"AQ="})");
  EXPECT_EQ(gate::artifact_read("zudartifact://q").error.rfind("artifact q: bad content: ", 0), 0u);
  answer(404, R"({"code":"not_found"})");
  EXPECT_EQ(gate::artifact_read("zudartifact://q").error, "artifact q: not found");
}

// In zlib, window bits of 31 (15 plus 16) select the gzip wrapper, so this gives a gzip member.
std::string gzip(const std::string& text) { return quiba_test::zlib_coded(text, 31); }

// The server's answers are decoded as a fetch's are: through every coding
// they list, or refused, naming a coding that cannot be undone or saying
// that a coded answer goes on after its end.
TEST_F(ArtifactClient, CodedAnswersAreDecodedWhollyOrRefused) {
  // Two codings in one header line and two header lines of one coding each both mean that gzip was
  // applied twice, and the body is unwrapped twice to reach the id.
  use_server("", "");
  const std::string id = R"({"id":"a7"})";
  struct Case {
    std::vector<std::string> codings;  // one header line each
    std::string body, error;
  };
  const std::string unreadable = "artifact x.bin: artifact server: cannot read response: ";
  const Case cases[] = {
      {{"gzip, gzip"}, gzip(gzip(id)), ""},
      {{"gzip", "gzip"}, gzip(gzip(id)), ""},
      {{"br"}, id, unreadable + "the body has the content coding \"br\", which cannot be undone (gzip, x-gzip and "
                              "deflate can)"},
      {{"gzip"}, gzip(id) + "junk", unreadable + "the gzip-coded body goes on after its end of stream"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const std::string& coding : c.codings) headers.emplace_back("Content-Encoding", coding);
    answer(200, c.body, headers);
    const auto w = gate::artifact_write("x.bin", std::vector<uint8_t>{1}, gate::WriteOpts{});
    EXPECT_EQ(w.error, c.error) << c.codings.size() << " " << c.codings.front();
    if (c.error.empty()) {
      EXPECT_EQ(w.ref.id, "a7");
    }
  }
}

// A URI with no id, an empty string and an empty file name are refused locally, and the request
// count shows nothing reached the server.
TEST_F(ArtifactClient, ChecksBeforeTheServerAndAnUnreachableServer) {
  const size_t before = server_.requests().size();
  use_server("", "");
  EXPECT_EQ(gate::artifact_read("zudartifact://").error, "zudartifact://: missing artifact id");
  EXPECT_EQ(gate::artifact_read("").error, ": missing artifact id");
  EXPECT_EQ(gate::artifact_write("", std::vector<uint8_t>{1}, {}).error,
            "artifact needs a file name, e.g. zudartifact://chart.png");
  EXPECT_EQ(server_.requests().size(), before);

  std::string closed;
  {
    // This server only lives inside the block, so after it its URL points at a port nobody listens
    // on.
    LoopbackServer gone([](const HttpRequest&, HttpConnection&) {});
    closed = gone.url("/");
  }
  gate::IoPolicy p;
  p.server_url = closed;
  gate::set_policy(p);
  EXPECT_EQ(gate::artifact_read("zudartifact://a").error, "artifact a: artifact server not reachable");
}

}  // namespace
