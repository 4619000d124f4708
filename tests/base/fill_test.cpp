#include "base/fill.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FillCase {
  const char* pattern;
  std::initializer_list<std::string_view> args;
  const char* expected;
};

TEST(Fill, HolesAreFilledInOrderAndNothingElseChanges) {
  const FillCase cases[] = {
      {"no holes", {}, "no holes"},
      {"{} and {}", {"a", "b"}, "a and b"},
      {"{}{}", {"x", "y"}, "xy"},
      // Holes without an argument stay; surplus arguments are dropped.
      {"{} of {}", {"one"}, "one of {}"},
      {"{}", {"a", "b"}, "a"},
      // Other braces are text.
      {"{x} {{}} }{", {"v"}, "{x} {v} }{"},
      // A filled-in argument is never searched for holes again.
      {"{}: {}", {"{}", "end"}, "{}: end"},
      {"png encode: {}", {"bad {} data"}, "png encode: bad {} data"},
      {"{}", {""}, ""},
      {"", {"a"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quiba::fill(c.pattern, c.args), c.expected) << c.pattern;
}

}  // namespace
