/*
 * Creates a runtime and a context, then checks the reported engine version and that evaluating 1+1
 * gives int32 2.
 */
#include <gtest/gtest.h>
#include "js/engine/qjs.h"
using namespace quiba::js::qjs;
TEST(Smoke, Version) {
  std::string err;
  auto rt = Runtime::create({}, err);
  ASSERT_TRUE(rt) << err;
  EXPECT_EQ(rt->version(), "0.16.2");
  auto ctx = rt->new_context(err);
  ASSERT_TRUE(ctx);
  Value v = ctx->eval("1+1", "x", 0);
  EXPECT_EQ(v, new_int32(2));
}
