#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

quiba::Result<int> half(int v) {
  if (v % 2) return quiba::fail("odd: " + std::to_string(v));
  return v / 2;
}

// Propagation stops at the first error and passes its message on unchanged.
quiba::Result<int> quarter(int v) {
  const int h = QUIBA_TRY(half(v));
  return QUIBA_TRY(half(h));
}

quiba::Status check_even(int v) {
  QUIBA_TRY_STATUS(half(v).ok() ? quiba::Status{} : quiba::Status{quiba::fail("not even")});
  return {};
}

TEST(Result, ValuesErrorsAndPropagation) {
  EXPECT_EQ(*quarter(12), 3);
  EXPECT_EQ(quarter(6).error(), "odd: 3");
  EXPECT_EQ(quarter(7).error(), "odd: 7");
  EXPECT_TRUE(quarter(12).error().empty());
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(5).error(), "not even");
  EXPECT_EQ(half(3).value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndConvertsLiterals) {
  quiba::Result<std::unique_ptr<int>> p = std::make_unique<int>(5);
  ASSERT_TRUE(p.ok());
  std::unique_ptr<int> taken = std::move(p).value();
  EXPECT_EQ(*taken, 5);
  quiba::Result<std::string> s = "text";
  EXPECT_EQ(*s, "text");
  // A Result<std::string> that failed is not confused with one holding text.
  quiba::Result<std::string> e = quiba::fail("text");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "text");
}

}  // namespace
