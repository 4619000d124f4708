/*
 * Checks that ops::clamp01 takes values below 0, minus infinity included, to 0 and values above 1
 * to 1, while NaN and minus zero pass through.
 */
#include "ops/image/pixel_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Clamp01, RaisesThenLowersAndLetsNanThrough) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, out;
  };
  const Case cases[] = {{-1.0f, 0.0f}, {-inf, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f},
                        {1.0f, 1.0f},  {1.5f, 1.0f}, {inf, 1.0f}};
  for (const auto& c : cases) EXPECT_EQ(ops::clamp01(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(ops::clamp01(std::nanf(""))));
  // -0.0f compares equal to 0, so it is returned as given, with its sign bit set.
  EXPECT_TRUE(std::signbit(ops::clamp01(-0.0f)));
}

}  // namespace
