#include "net/http_policy.h"

#include <gtest/gtest.h>

namespace {

using quiba::net::HttpPolicy;
using quiba::net::HttpPolicyKind;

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

TEST(HttpPolicyStore, ScriptAllowListIsReplacedNotMerged) {
  quiba::net::set_script_allow_list({"x.example", "y.example"});
  EXPECT_EQ(quiba::net::script_allow_list(), (std::vector<std::string>{"x.example", "y.example"}));
  quiba::net::set_script_allow_list({});
  EXPECT_TRUE(quiba::net::script_allow_list().empty());
}

}  // namespace
