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

// A library's own error keeps its kind inside the library and passes its
// message on when it propagates into a plain Result.
struct KindError : quiba::Error {
  int kind = 0;
};

quiba::Result<int, KindError> refuse(int v) {
  if (v < 0) return KindError{{"negative"}, 7};
  return v;
}

quiba::Result<std::string> describe(int v) {
  const int n = QUIBA_TRY(refuse(v));
  return std::to_string(n);
}

quiba::Result<void, KindError> check_positive(int v) {
  (void)QUIBA_TRY(refuse(v));
  return {};
}

TEST(Result, DerivedErrorsKeepTheirKindAndPropagateTheirMessage) {
  const auto r = refuse(-1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, 7);
  EXPECT_EQ(r.error(), "negative");
  EXPECT_EQ(*describe(4), "4");
  EXPECT_EQ(describe(-2).error(), "negative");
  EXPECT_TRUE(check_positive(1).ok());
  EXPECT_EQ(check_positive(-1).failure().kind, 7);
}

}  // namespace
