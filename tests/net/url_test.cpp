#include "net/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/fuzz_corpus.h"
#include "fuzz/url_check.h"

namespace {

using quiba::net::parse_url;

TEST(UrlParser, SerialisesTheNormalForm) {
  struct Case {
    const char* in;
    const char* href;
    const char* host;  // "" for none
  };
  const Case cases[] = {
      {"http://Example.COM", "http://example.com/", "example.com"},
      {"  HTTPS://a.b:443/x?y#z \n", "https://a.b/x?y#z", "a.b"},
      {"http://a.b:8080/p", "http://a.b:8080/p", "a.b"},
      {"http://a.b:/p", "http://a.b/p", "a.b"},
      {"http:\\\\a.b\\c\\d", "http://a.b/c/d", "a.b"},
      {"http:///a.b/c", "http://a.b/c", "a.b"},
      {"http://a\tb.c\n/", "http://ab.c/", "ab.c"},
      {"http://a.b/x/../y/./z/%2e%2E/w", "http://a.b/y/w", "a.b"},
      {"http://a.b/a b\"<>`{}?q r'#f g", "http://a.b/a%20b%22%3C%3E%60%7B%7D?q%20r%27#f%20g", "a.b"},
      {"http://user:pa ss@a.b/", "http://user:pa%20ss@a.b/", "a.b"},
      {"http://evil.com@good.com/", "http://evil.com@good.com/", "good.com"},
      {"http://good.com#@evil.com/", "http://good.com/#@evil.com/", "good.com"},
      {"http://good.com?@evil.com/", "http://good.com/?@evil.com/", "good.com"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.1./", "http://127.0.0.1/", "127.0.0.1"},
      {"http://[0:0::1]:81/", "http://[::1]:81/", "[::1]"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
      {"http://%65xample.com/", "http://example.com/", "example.com"},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"data:text/plain,hi", "data:text/plain,hi", ""},
      {"file:///etc/x", "file:///etc/x", ""},
      {"mailto:a@b.c", "mailto:a@b.c", ""},
  };
  for (const Case& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.in;
    EXPECT_EQ(u->host.value_or(""), c.host) << c.in;
  }
}

TEST(UrlParser, RefusesWhatIsNoAbsoluteUrl) {
  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"not a url", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"http://a.b:99999/", "invalid port number"},
      {"http://a.b:8o/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"http://xn--a.example/", "invalid international domain name"},
  };
  for (const Case& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_FALSE(u.ok()) << c.in << " gave " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.in;
  }
}

// URLs of schemes without special rules keep their parts when their
// serialisation is read again: an empty authority stays, and a path that
// begins with an empty segment is not read as an authority.
TEST(UrlParser, OtherSchemesReadBackAsTheyWereWritten) {
  struct Case {
    const char* in;
    const char* href;
    const char* host;  // nullptr for none
    const char* path;
  };
  const Case cases[] = {
      {"foo:/.//x", "foo:/.//x", nullptr, "//x"},
      {"foo:/a/..//x", "foo:/.//x", nullptr, "//x"},
      {"foo:/..//x?q#f", "foo:/.//x?q#f", nullptr, "//x"},
      {"foo:////x", "foo:////x", "", "//x"},
      {"foo:///x", "foo:///x", "", "/x"},
      {"foo://", "foo://", "", ""},
      {"foo://?q", "foo://?q", "", ""},
      {"foo:/x", "foo:/x", nullptr, "/x"},
      {"foo://h//x", "foo://h//x", "h", "//x"},
      {"foo://h/..//x", "foo://h//x", "h", "//x"},
      {"foo:a b", "foo:a b", nullptr, "a b"},
      {"file:////x", "file:////x", nullptr, "//x"},
  };
  for (const Case& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.in;
    EXPECT_EQ(u->host.has_value(), c.host != nullptr) << c.in;
    if (c.host && u->host) {
      EXPECT_EQ(*u->host, c.host) << c.in;
    }
    EXPECT_EQ(u->path, c.path) << c.in;
    auto again = parse_url(u->href());
    ASSERT_TRUE(again.ok()) << c.in;
    EXPECT_EQ(again->href(), u->href()) << c.in;
    EXPECT_EQ(again->host, u->host) << c.in;
    EXPECT_EQ(again->path, u->path) << c.in;
  }
}

TEST(UrlFuzzCorpus, SeedsTruncationsAndMutationsReadBackAsWritten) {
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/net/fuzz/corpus/url", 8,
                                url_fuzz::check_url, "/\\.:@?#[]%2eE \t\x01\x7f\xc3", 600);
}

TEST(UrlParser, FragmentStaysOnTheClient) {
  auto u = parse_url("http://a.b/p?q#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->href_without_fragment(), "http://a.b/p?q");
}

}  // namespace
