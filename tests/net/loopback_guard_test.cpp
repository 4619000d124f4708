// The guard the test suite runs under: with QUIBA_NET_LOOPBACK_ONLY=1 any
// request that would leave the machine ends the process loudly, before a
// name is looked up or a socket is opened.
#include "net/loopback_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "common/loopback_server.h"
#include "common/scoped_env.h"
#include "net/http.h"
#include "net/http_policy.h"

namespace {

using quiba::net::HttpPolicy;
using quiba_test::HttpConnection;
using quiba_test::HttpRequest;
using quiba_test::LoopbackServer;
using quiba_test::ScopedEnv;

constexpr const char* kRefused = "QUIBA_NET_LOOPBACK_ONLY allows loopback only";

class LoopbackGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    quiba::net::set_http_policy(HttpPolicy::allow({"127.0.0.1", "192.0.2.1", "tsa.example"}));
    quiba::net::set_script_allow_list({});
  }
  void TearDown() override { quiba::net::set_http_policy(HttpPolicy::disabled()); }
  ScopedEnv guard_{"QUIBA_NET_LOOPBACK_ONLY", "1"};
  // A proxy from the test machine's environment would otherwise be the peer.
  ScopedEnv no_proxy_{"http_proxy", nullptr};
  ScopedEnv no_proxy_upper_{"HTTP_PROXY", nullptr};
  ScopedEnv no_all_proxy_{"all_proxy", nullptr};
  ScopedEnv no_all_proxy_upper_{"ALL_PROXY", nullptr};
};

TEST_F(LoopbackGuard, NamesOfThisMachinePassEveryOtherHostEndsTheProcess) {
  for (const char* host : {"localhost", "a.localhost", "127.0.0.1", "127.1.2.3", "[::1]"})
    quiba::net::guard_host(host);  // returns
  for (const char* host : {"example.com", "timestamp.example", "192.0.2.1", "10.0.0.1", "[2001:db8::1]",
                           "localhost.example.com", "128.0.0.1", ""})
    EXPECT_DEATH(quiba::net::guard_host(host), kRefused) << host;
}

TEST_F(LoopbackGuard, RequestsToLoopbackGoThroughAndOthersNeverLeave) {
  LoopbackServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, {}, "here"); });
  auto r = quiba::net::http_request("GET", server.url("/"), {}, std::nullopt, 60000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "here");
  EXPECT_DEATH((void)quiba::net::http_request("GET", "http://192.0.2.1:9/", {}, std::nullopt, 60000), kRefused);
  EXPECT_DEATH((void)quiba::net::http_request("GET", "http://tsa.example/", {}, std::nullopt, 60000), kRefused);
}

// Through a proxy the first hop is the proxy: a loopback proxy may carry a
// request for any host, a proxy outside the machine carries none.
TEST_F(LoopbackGuard, TheFirstHopCountsAProxyInsteadOfTheHost) {
  quiba::net::guard_first_hop("origin.example", "http://127.0.0.1:3128");
  quiba::net::guard_first_hop("origin.example", "user:pw@localhost");
  quiba::net::guard_first_hop("127.0.0.1", "");
  for (const char* proxy : {"http://proxy.example:3128", "192.0.2.1:3128", "http://u@[2001:db8::1]:80/"})
    EXPECT_DEATH(quiba::net::guard_first_hop("127.0.0.1", proxy), kRefused) << proxy;
  EXPECT_DEATH(quiba::net::guard_first_hop("origin.example", ""), kRefused);
}

// End to end: a proxy from the environment outside the machine ends a request
// for a loopback URL before anything is sent.
TEST_F(LoopbackGuard, AProxyOutsideTheMachineIsRefused) {
  LoopbackServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, {}, "here"); });
  const std::string url = server.url("/");
  EXPECT_DEATH(
      {
        setenv("http_proxy", "http://192.0.2.1:3128", 1);
        (void)quiba::net::http_request("GET", url, {}, std::nullopt, 60000);
      },
      kRefused);
}

}  // namespace
