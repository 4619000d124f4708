/*
 * Checks the saturating numeric conversions at and beyond each type's limits, and checks that the
 * four-lane int32 conversion agrees with the scalar one lane by lane. The last test runs a
 * parallel loop at one and at eight threads and counts how often each index ran.
 */
#include "base/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/parallel.h"
#include "base/vec4.h"

using quiba::sat_cast;

TEST(SatCast, SaturatesAndMapsNanToZero) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(sat_cast<uint8_t>(300.0f), 255);
  EXPECT_EQ(sat_cast<uint8_t>(-3.0f), 0);
  // 254.99 becomes 254 because the cast truncates toward zero, as -2.7 to -2 shows below.
  EXPECT_EQ(sat_cast<uint8_t>(254.99f), 254);
  EXPECT_EQ(sat_cast<int32_t>(std::nanf("")), 0);
  EXPECT_EQ(sat_cast<int32_t>(inf), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(sat_cast<int32_t>(-inf), std::numeric_limits<int32_t>::min());
  // 2147483648.0f is 2^31, one past INT32_MAX, which float cannot hold exactly, so this is the
  // smallest float above the range.
  EXPECT_EQ(sat_cast<int32_t>(2147483648.0f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(sat_cast<int32_t>(-2.7), -2);
  EXPECT_EQ(sat_cast<uint32_t>(-1.0), 0u);
  EXPECT_EQ(sat_cast<uint32_t>(4294967295.5), 4294967295u);
  EXPECT_EQ(sat_cast<uint64_t>(1e30), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(sat_cast<int64_t>(-1e30), std::numeric_limits<int64_t>::min());
  // sat_round takes halves away from zero, whereas sat_cast truncates.
  EXPECT_EQ(quiba::sat_round<int>(2.5), 3);
  EXPECT_EQ(quiba::sat_round<int>(-2.5), -3);
}

// A double narrowed to a float stays within the finite float range.
TEST(SatFloat, KeepsWithinTheFloatRange) {
  const float big = std::numeric_limits<float>::max();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(quiba::sat_float(3.5e38), big);
  EXPECT_EQ(quiba::sat_float(-1e308), -big);
  EXPECT_EQ(quiba::sat_float(inf), big);
  EXPECT_EQ(quiba::sat_float(-inf), -big);
  // As a double this is slightly above FLT_MAX, yet it still clamps to FLT_MAX rather than
  // becoming infinity.
  EXPECT_EQ(quiba::sat_float(3.4028235e38), big);
  EXPECT_EQ(quiba::sat_float(0.1), 0.1f);
  EXPECT_EQ(quiba::sat_float(-2.5), -2.5f);
  // NaN stays NaN here, unlike sat_cast, which maps it to 0.
  EXPECT_TRUE(std::isnan(quiba::sat_float(std::nan(""))));
}

// The four-lane form gives every lane what the scalar one gives, at the
// limits, around them and for values that are not numbers.
TEST(SatCast, FourLanesMatchTheScalarForm) {
  const float inf = std::numeric_limits<float>::infinity();
  // 2147483520 is the largest float below 2^31 and -2147483904 the next float below -2^31, so
  // lanes sit on both sides of each limit; 16777217 rounds to 16777216 as a float.
  const float values[] = {std::nanf(""), -std::nanf(""), inf, -inf, 2147483648.0f, -2147483648.0f,
                          2147483520.0f, -2147483520.0f, -2147483904.0f, 4294967296.0f, 1e30f, -1e30f,
                          0.0f, -0.0f, 0.5f, -0.5f, -1.5f, 2.999f, -7.25f, 1073741823.0f, 16777217.0f};
  // Twenty-one values make five full groups and one group with a single value; v starts zeroed, so
  // the unused lanes hold 0 and are still compared against the scalar.
  for (std::size_t i = 0; i < std::size(values); i += 4) {
    quiba::v4f v = {};
    for (std::size_t l = 0; l < 4 && i + l < std::size(values); ++l) v[l] = values[i + l];
    const quiba::v4i t = quiba::sat_cast4_i32(v);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(t[l], sat_cast<int32_t>(v[l])) << v[l];
  }
}

TEST(Pool, WithThreadsRunsEveryIndexOnce) {
  std::vector<int> hits(1000, 0);
  // Each run adds 1 to every slot, so every count must end at exactly 2: a skipped index would
  // leave 1 and a repeated one would give 3.
  quiba::pool::with_threads(1, [&] { quiba::pool::parallel_for(0, hits.size(), [&](size_t i) { hits[i]++; }); });
  quiba::pool::with_threads(8, [&] { quiba::pool::parallel_for(0, hits.size(), [&](size_t i) { hits[i]++; }); });
  for (int h : hits) EXPECT_EQ(h, 2);
}
