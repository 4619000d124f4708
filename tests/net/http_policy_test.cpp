/*
 * These tests cover the process-wide HTTP policy and script allow-list stores, the host-pattern
 * matcher, and check_url_allowed, which consults both lists against the host the URL parser
 * produces. Because the policy and the lists are global, every fixture restores the disabled
 * policy and an empty script list on teardown, and the first store test relies on that default.
 * Patterns reach the stores through ascii_host_patterns, which refuses forms no host could match
 * and rewrites addresses and Unicode names into the form parsed hosts take. A URL passes only when
 * the process policy and the script's list both admit its host.
 */
#include "net/http_policy.h"

#include <gtest/gtest.h>

namespace {

using quiba::net::HttpPolicy;
using quiba::net::HttpPolicyKind;

// The first expectation holds only if no earlier test left a policy set, which every fixture's
// TearDown ensures. automatic() carries no hosts of its own.
TEST(HttpPolicyStore, SetReplacesAndReadsBack) {
  EXPECT_EQ(quiba::net::http_policy().kind, HttpPolicyKind::Disabled);
  quiba::net::set_http_policy(HttpPolicy::allow({"a.example", "*.b.example"}));
  EXPECT_EQ(quiba::net::http_policy(), HttpPolicy::allow({"a.example", "*.b.example"}));
  quiba::net::set_http_policy(HttpPolicy::automatic());
  EXPECT_EQ(quiba::net::http_policy().kind, HttpPolicyKind::Auto);
  EXPECT_TRUE(quiba::net::http_policy().hosts.empty());
  quiba::net::set_http_policy(HttpPolicy::disabled());
  EXPECT_EQ(quiba::net::http_policy().kind, HttpPolicyKind::Disabled);
}

// Setting the list replaces it as a whole; an empty list clears it.
TEST(HttpPolicyStore, ScriptAllowListIsReplacedNotMerged) {
  quiba::net::set_script_allow_list({"x.example", "y.example"});
  EXPECT_EQ(quiba::net::script_allow_list(), (std::vector<std::string>{"x.example", "y.example"}));
  quiba::net::set_script_allow_list({});
  EXPECT_TRUE(quiba::net::script_allow_list().empty());
}

}  // namespace

namespace {

using quiba::net::check_url_allowed;
using quiba::net::host_matches_any;

// Restores the process defaults after each case.
class UrlCheck : public ::testing::Test {
 protected:
  // Restores both globals even when a case fails partway, so later tests see the defaults.
  void TearDown() override {
    quiba::net::set_http_policy(HttpPolicy::disabled());
    quiba::net::set_script_allow_list({});
  }
  // Folds both outcomes into one string, "ok " followed by the normalised href or else the error
  // text, so a single EXPECT_EQ checks either one.
  static std::string check(const std::string& url) {
    auto r = check_url_allowed(url);
    return r.ok() ? "ok " + r->href() : r.error();
  }
};

// "*" needs at least one character and may span dots, so "*.c.d" matches x.c.d and y.x.c.d but not
// c.d itself. Matching ignores case and needs backtracking: "a*b*ab" matches "abcab" with the
// second star taking "c", but not "ab". A pattern carrying a port or a scheme matches nothing, and
// neither does an empty list.
TEST(HostPatterns, GlobsNamesAndStars) {
  struct Case {
    const char* host;
    std::vector<std::string> patterns;
    bool match;
  };
  const Case cases[] = {
      {"x.c.d", {"*.c.d"}, true},
      {"y.x.c.d", {"*.c.d"}, true},
      {"c.d", {"*.c.d"}, false},
      {"a.b", {"A.B"}, true},
      {"a", {"a*a"}, false},
      {"aa", {"a*a"}, true},
      {"anything.at.all", {"**"}, true},
      {"anything", {"*"}, true},
      {"api.example.org", {"api.*.org"}, true},
      {"api.example.com", {"api.*.org"}, false},
      {"a.b", {"a.b:80"}, false},
      {"a.b", {"https://a.b"}, false},
      {"a.b", {}, false},
      {"q.r", {"x.y", "Q.R"}, true},
      {"abcab", {"a*b*ab"}, true},
      {"ab", {"a*b*ab"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(host_matches_any(c.host, c.patterns), c.match) << c.host;
}

TEST_F(UrlCheck, ProcessPolicyAndScriptListsBothDecide) {
  const std::string disabled =
      "HTTP requests are disabled. Re-run with `--http=auto` (lets the script declare its allow-list) or "
      "`--http=allow:a.b` to grant this host explicitly.";
  // The disabled policy refuses every URL, whatever the script declares; the message names the
  // URL's host in lower case.
  EXPECT_EQ(check("http://A.B:8080/x"), disabled);

  // `auto` leaves the hosts to the script: one that declares none reaches none.
  const std::string undeclared =
      "host 'x.y' is not in the script's allow-list. Add it with `Engine.allowExternalURL([...])` or via "
      "`//!HTTP_ALLOW: \u2026` directive.";
  // No script list is declared here, since TearDown left it empty, so under auto the host is
  // refused, and an empty run-time list changes nothing.
  quiba::net::set_http_policy(HttpPolicy::automatic());
  EXPECT_EQ(check("http://x.y/"), undeclared);
  quiba::net::narrow_script_allow_list({});
  EXPECT_EQ(check("http://x.y/"), undeclared);
  // With nothing declared, the run-time list {"x.y"} is what admits x.y here; setting a declared
  // list of "*" below also admits it.
  quiba::net::narrow_script_allow_list({"x.y"});
  EXPECT_EQ(check("http://x.y/"), "ok http://x.y/");
  quiba::net::set_script_allow_list({"*"});
  EXPECT_EQ(check("http://x.y/"), "ok http://x.y/");
  // `all` lets a script that declares nothing reach any host.
  quiba::net::set_http_policy(HttpPolicy::all());
  quiba::net::set_script_allow_list({});
  EXPECT_EQ(check("http://x.y/"), "ok http://x.y/");
  for (HttpPolicy p : {HttpPolicy::automatic(), HttpPolicy::all()}) {
    quiba::net::set_http_policy(p);
    quiba::net::set_script_allow_list({"a.b", "*.c.d"});
    EXPECT_EQ(check("http://q.c.d/"), "ok http://q.c.d/");
    EXPECT_NE(check("http://x.y/"), "ok http://x.y/");
  }
  quiba::net::set_http_policy(HttpPolicy::automatic());
  quiba::net::set_script_allow_list({"a.b", "*.c.d"});
  EXPECT_EQ(check("http://a.b/"), "ok http://a.b/");
  EXPECT_EQ(check("http://q.c.d/"), "ok http://q.c.d/");
  // The glob needs a label before .c.d, so c.d itself is refused.
  EXPECT_EQ(check("http://c.d/"),
            "host 'c.d' is not in the script's allow-list. Add it with `Engine.allowExternalURL([...])` or via "
            "`//!HTTP_ALLOW: \u2026` directive.");

  // Under an explicit allow policy, an empty script list adds no limit; the process list alone
  // decides.
  quiba::net::set_http_policy(HttpPolicy::allow({"a.b"}));
  quiba::net::set_script_allow_list({});
  EXPECT_EQ(check("http://a.b/"), "ok http://a.b/");
  EXPECT_EQ(check("http://x.y/"),
            "host 'x.y' is not in the process HTTP allow-list (configured: [\"a.b\"]). Pass it via "
            "`--http=allow:x.y,\u2026`.");
  // A quote inside a configured pattern is shown escaped with a backslash in the message's list.
  quiba::net::set_http_policy(HttpPolicy::allow({"a.b", "*.c\"d"}));
  EXPECT_EQ(check("http://x.y/"),
            "host 'x.y' is not in the process HTTP allow-list (configured: [\"a.b\", \"*.c\\\"d\"]). Pass it via "
            "`--http=allow:x.y,\u2026`.");
  // Once the script declares a list, a host granted by the process is still refused if the
  // script's list lacks it: both lists must agree.
  quiba::net::set_script_allow_list({"c.d"});
  EXPECT_EQ(check("http://a.b/"),
            "host 'a.b' is not in the script's allow-list. Add it with `Engine.allowExternalURL([...])` or via "
            "`//!HTTP_ALLOW: \u2026` directive.");
}

TEST_F(UrlCheck, TheCheckedHostIsTheHostSent) {
  quiba::net::set_http_policy(HttpPolicy::allow({"good.com", "127.0.0.1"}));
  // Texts that other parsers read with another host.
  EXPECT_EQ(check("http://evil.com\\@good.com/"),
            "host 'evil.com' is not in the process HTTP allow-list (configured: [\"good.com\", \"127.0.0.1\"]). "
            "Pass it via `--http=allow:evil.com,\u2026`.");
  EXPECT_EQ(check("http://good.com#@evil.com/"), "ok http://good.com/#@evil.com/");
  // The hex label is read as an IPv4 part, so the host checked is the normalised 127.0.0.1.
  EXPECT_EQ(check("http://0x7f.0.0.1/"), "ok http://127.0.0.1/");
  // The trailing dot is kept in the host, so good.com. is a different host from the granted
  // good.com; the dot-dot path plays no part in the refusal.
  EXPECT_EQ(check("http://GOOD.com./x/.."), "host 'good.com.' is not in the process HTTP allow-list (configured: "
                                             "[\"good.com\", \"127.0.0.1\"]). Pass it via `--http=allow:good.com.,"
                                             "\u2026`.");
}

TEST_F(UrlCheck, UrlsWithoutHostOrNotUrlsAtAll) {
  quiba::net::set_http_policy(HttpPolicy::automatic());
  EXPECT_EQ(check("data:text/plain,x"), "URL has no host");
  EXPECT_EQ(check("file:///etc/passwd"), "URL has no host");
  EXPECT_EQ(check("foo:///x"), "URL has no host");  // an empty authority names no host
  EXPECT_EQ(check("not a url"), "invalid URL: relative URL without a base");
  // 70000 is beyond the 16-bit port range of 0 to 65535, so the URL does not parse.
  EXPECT_EQ(check("http://a.b:70000/"), "invalid URL: invalid port number");
}

// The run-time list intersects with the declared one: c.d is in both and passes, a.b is declared
// only, and x.y is run-time only.
TEST_F(UrlCheck, ARunTimeListOnlyNarrowsTheDeclaredOne) {
  quiba::net::set_http_policy(HttpPolicy::automatic());
  quiba::net::set_script_allow_list({"a.b", "c.d"});
  quiba::net::narrow_script_allow_list({"c.d", "x.y"});
  EXPECT_EQ(check("http://c.d/"), "ok http://c.d/");
  EXPECT_NE(check("http://a.b/"), "ok http://a.b/");
  EXPECT_NE(check("http://x.y/"), "ok http://x.y/");
  // An empty run-time list lifts the narrowing, but never the declared list.
  quiba::net::narrow_script_allow_list({});
  EXPECT_EQ(check("http://a.b/"), "ok http://a.b/");
  EXPECT_NE(check("http://x.y/"), "ok http://x.y/");
  // A new evaluation starts from its own declaration only.
  quiba::net::narrow_script_allow_list({"a.b"});
  quiba::net::set_script_allow_list({"c.d"});
  EXPECT_EQ(check("http://c.d/"), "ok http://c.d/");
}

// Patterns written in Unicode are compared in the ASCII form hosts come in;
// ASCII patterns stay as written; one that cannot be converted is refused.
TEST_F(UrlCheck, UnicodePatternsAreConvertedLikeHosts) {
  struct Case {
    std::string pattern, want;
  };
  const Case cases[] = {
      {"b\u00fccher.example", "xn--bcher-kva.example"},
      {"*.B\u00dcCHER.example", "*.xn--bcher-kva.example"},
      {"b\u00fccher.example.", "xn--bcher-kva.example."},
      {"*.\u4f8b\u3048.jp", "*.xn--r8jz45g.jp"},
      {"A.B", "A.B"},
      {"*", "*"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"b\u00fc*.example", "error: host pattern \"b\u00fc*.example\" cannot be converted to ASCII: a \"*\" inside a "
                           "label that is not ASCII"},
      {"\u0301x.example", "error: host pattern \"\u0301x.example\" cannot be converted to ASCII: invalid international "
                          "domain name"},
  };
  // "a.b" goes first in each call to show that the other entries pass through unchanged and that
  // results keep their positions; ASCII patterns also keep their letter case and a trailing dot.
  for (const Case& c : cases) {
    auto r = quiba::net::ascii_host_patterns({"a.b", c.pattern});
    EXPECT_EQ(r.ok() ? r->at(1) : "error: " + r.error(), c.want) << c.pattern;
    if (r.ok()) {
      EXPECT_EQ(r->at(0), "a.b");
    }
  }
  // value() is called only on patterns the cases above show converting. The URL's upper-case
  // Unicode host is lower-cased and converted, and then matches.
  quiba::net::set_http_policy(HttpPolicy::allow(quiba::net::ascii_host_patterns({"b\u00fccher.example"}).value()));
  EXPECT_EQ(check("http://B\u00fcCHER.example/"), "ok http://xn--bcher-kva.example/");
  quiba::net::set_http_policy(HttpPolicy::automatic());
  quiba::net::set_script_allow_list(quiba::net::ascii_host_patterns({"*.b\u00fccher.example"}).value());
  EXPECT_EQ(check("http://www.b\u00fccher.example/"), "ok http://www.xn--bcher-kva.example/");
  // As with ASCII globs, "*." requires a label, so the bare name is refused.
  EXPECT_NE(check("http://b\u00fccher.example/"), "ok http://xn--bcher-kva.example/");
}

}  // namespace

namespace {

// A pattern names hosts: one that no host could ever match (a port, a
// scheme, a path, a bare IPv6 address, an empty label, a character no host
// has, nothing at all) is refused, saying why; an address written another
// way takes the form hosts come in.
TEST(HostPatterns, PatternsThatCanNeverMatchAreRefused) {
  // Every "never matches" error is built from the quoted pattern, a reason, and this fixed tail.
  const std::string tail =
      "; a pattern names hosts only (a host name, an IP address or a glob such as *.example.org), without a scheme, "
      "port or path";
  const auto never = [&](const std::string& quoted, const std::string& why) {
    return "error: host pattern " + quoted + " can never match a host: " + why + tail;
  };
  struct Case {
    std::string pattern, want;
  };
  const Case cases[] = {
      {"127.0.0.1:8795", never("\"127.0.0.1:8795\"", "it has a port")},
      {"a.example:443", never("\"a.example:443\"", "it has a port")},
      {"*.example.org:8080", never("\"*.example.org:8080\"", "it has a port")},
      {"[::1]:8795", never("\"[::1]:8795\"", "it has a port")},
      {"http://a.example", never("\"http://a.example\"", "it has a scheme")},
      {"a.example/x", never("\"a.example/x\"", "it has a path")},
      {"a.example?q", never("\"a.example?q\"", "it has a path")},
      {"::1", never("\"::1\"", "it is an IPv6 address without its square brackets (write [::1])")},
      {"2001:db8::7", never("\"2001:db8::7\"", "it is an IPv6 address without its square brackets (write [2001:db8::7])")},
      {"a..\u00fc.example", never("\"a..\u00fc.example\"", "it has an empty label")},
      {".example.com", never("\".example.com\"", "it has an empty label")},
      {"a.example..", never("\"a.example..\"", "it has an empty label")},
      {"*..example", never("\"*..example\"", "it has an empty label")},
      {".", never("\".\"", "it has an empty label")},
      {"a\uff0e\uff0eexample", never("\"a\uff0e\uff0eexample\"", "it has an empty label")},
      {"", never("\"\"", "it is empty")},
      {" a.example", never("\" a.example\"", "it has the character \" \", which no host has")},
      {"user@a.example", never("\"user@a.example\"", "it has the character \"@\", which no host has")},
      {"a%2eexample", never("\"a%2eexample\"", "it has the character \"%\", which no host has")},
      {"a:b", never("\"a:b\"", "it has the character \":\", which no host has")},
      {"[::1", never("\"[::1\"", "no URL has it as its host (invalid IPv6 address)")},
      {"[::g]", never("\"[::g]\"", "no URL has it as its host (invalid IPv6 address)")},
      {"[::1]x", never("\"[::1]x\"", "it has the character \"x\", which no host has")},
      {"[2001:db8::*]", never("\"[2001:db8::*]\"", "it has a \"*\" inside an IPv6 address")},
      {"1.2.3.999", never("\"1.2.3.999\"", "no URL has it as its host (invalid IPv4 address)")},
      {"xn--a", never("\"xn--a\"", "no URL has it as its host (invalid international domain name)")},
      // What is taken: names as written, addresses in the form hosts come in.
      {"[::1]", "[::1]"},
      {"[0:0::1]", "[::1]"},
      {"[2001:DB8:0:0:0:0:0:7]", "[2001:db8::7]"},
      {"127.1", "127.0.0.1"},
      {"127.0.0.1.", "127.0.0.1"},
      {"a.example.", "a.example."},
      {"A.Example", "A.Example"},
      {"*.Example.ORG", "*.Example.ORG"},
      {"B\u00dcCHER.example", "xn--bcher-kva.example"},
      {"*.b\u00fccher.example", "*.xn--bcher-kva.example"},
      {"10.*", "10.*"},
      {"*", "*"},
  };
  for (const Case& c : cases) {
    auto r = quiba::net::ascii_host_patterns({"a.b", c.pattern});
    EXPECT_EQ(r.ok() ? r->at(1) : "error: " + r.error(), c.want) << c.pattern;
  }
}

// The forms a pattern takes match what the URL parser makes of a URL's host.
TEST_F(UrlCheck, AddressPatternsMatchTheHostsOfUrls) {
  // value() is safe to call here only because every pattern passed below converts without error.
  const auto allow = [](std::vector<std::string> patterns) {
    quiba::net::set_http_policy(HttpPolicy::allow(quiba::net::ascii_host_patterns(std::move(patterns)).value()));
  };
  // The pattern and the URL's host both normalise to [::1], so writing either one in another way
  // still matches, and the port plays no part.
  allow({"[0:0::1]"});
  EXPECT_EQ(check("http://[::1]:8795/x"), "ok http://[::1]:8795/x");
  EXPECT_EQ(check("http://[0::0:1]/"), "ok http://[::1]/");
  allow({"127.1"});
  EXPECT_EQ(check("http://127.0.0.1:8795/"), "ok http://127.0.0.1:8795/");
  // A pattern with a trailing dot matches only hosts that keep that dot, not the same name without
  // it.
  allow({"a.example."});
  EXPECT_EQ(check("http://A.example./"), "ok http://a.example./");
  EXPECT_NE(check("http://a.example/"), "ok http://a.example/");
}

}  // namespace
