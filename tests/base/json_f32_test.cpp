/*
 * Checks that json_num_f32 writes a float as plain decimal with no exponent, using the shortest
 * digits that read back as the same float, with quoted words for the infinities and null for NaN.
 */
#include "base/json_f32.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

TEST(JsonNumF32, ShortestFixedForm) {
  struct Case {
    float x;
    const char* text;
  } cases[] = {
      {1.0f, "1"},           {0.5f, "0.5"},   {0.1f, "0.1"},      {0.2126f, "0.2126"},
      {-0.0f, "-0"},         {1.2f, "1.2"},   {1e10f, "10000000000"}, {1e-7f, "0.0000001"},
      {std::numeric_limits<float>::infinity(), "\"Infinity\""},
      {-std::numeric_limits<float>::infinity(), "\"-Infinity\""},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(quiba::json_num_f32(c.x), c.text);
}

TEST(JsonNumF32, ReadsBackAsTheSameFloat) {
  // FLT_MAX and FLT_TRUE_MIN give the longest plain texts, with long runs of trailing or leading
  // zeros, and strtof must still return exactly the float.
  for (float x : {FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 0.3f, 1.0f / 3.0f, 123456.79f, -2.5e-20f}) {
    const std::string s = quiba::json_num_f32(x);
    EXPECT_EQ(s.find('e'), std::string::npos) << s;
    EXPECT_EQ(std::strtof(s.c_str(), nullptr), x) << s;
  }
}

}  // namespace
