/*
 * Tests the JSON text writers. json_num and json_num_f32 write plain decimal with the shortest
 * round-tripping digits, quoted words for the infinities and null for NaN. The string quoters
 * differ only in which control characters get short escapes, and err_json wraps a message as an
 * error object. num_text and script_num_text give message forms of a number. Results are checked
 * against fixed tables, strtod or strtof, and nlohmann::json's parser.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

using quiba::err_json;
using quiba::json_num;
using quiba::json_quote;
using quiba::json_str;

TEST(JsonNum, FixedCases) {
  const double inf = std::numeric_limits<double>::infinity();
  // 0.1 + 0.2 needs all 17 significant digits to read back, while 1e21 and 1e-7 stay plain where a
  // general form would use an exponent.
  struct Case { double x; const char* want; } cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {3.0, "3"},
      {-2.5, "-2.5"},
      {1e-7, "0.0000001"},
      {0.5f, "0.5"},
      {123456789.125, "123456789.125"},
      {inf, "\"Infinity\""},
      {-inf, "\"-Infinity\""},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_num(c.x), c.want) << c.x;
}

TEST(JsonNum, ExtremesStayPlainAndRoundTrip) {
  // The largest double is written as its shortest digits followed by zeros, 309 digits in all, and
  // the smallest subnormal needs hundreds of zeros after the point; both must still read back
  // exactly.
  for (double x : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()}) {
    const std::string s = json_num(x);
    EXPECT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
  }
}

// Random bit patterns: the text never uses an exponent, reads back to the
// same double, and has no digit too many (one digit fewer would not round-trip
// for values where the general shortest form has the same significant digits).
TEST(JsonNum, RandomValuesRoundTripWithoutExponent) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double x;
    // The random 64 bits are taken as a double, so every exponent and subnormals occur; infinities
    // and NaNs are skipped.
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    const std::string s = json_num(x);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    double back = std::strtod(s.c_str(), nullptr);
    // The bits are compared, so -0 must come back as -0, which == would let pass as 0.
    ASSERT_EQ(std::memcmp(&back, &x, sizeof x), 0) << s;
    auto parsed = nlohmann::json::parse(s);
    ASSERT_TRUE(parsed.is_number());
  }
  for (int i = 0; i < 2000; ++i) {
    // ldexp scales a fraction in sevenths by a power of two from -20 to 19, giving values with
    // many significant digits.
    double x = std::ldexp(double(rng() % 1000000) / 7.0, int(rng() % 40) - 20);
    const std::string s = json_num(x);
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
    // Shortest: the general shortest form carries the same significant digits.
    char g[64];
    std::snprintf(g, sizeof g, "%.17g", x);
    std::string digits_plain, digits_short;
    for (char c : s) if (c >= '0' && c <= '9') digits_plain += c;
    // Leading and trailing zeros are dropped from both digit strings, since the plain form pads
    // with zeros that the exponent form keeps in its exponent.
    auto strip = [](std::string d) {
      d.erase(0, d.find_first_not_of('0'));
      while (!d.empty() && d.back() == '0') d.pop_back();
      return d;
    };
    std::string shortest;
    // The reference is the smallest precision p for which "%.{p-1}e" reads back equal; for 0.1, p
    // is 1, giving "1e-01" and the digit 1.
    for (int p = 1; p <= 17; ++p) {
      std::snprintf(g, sizeof g, "%.*e", p - 1, x);
      if (std::strtod(g, nullptr) == x) {
        for (char c : std::string(g).substr(0, std::string(g).find('e')))
          if (c >= '0' && c <= '9') shortest += c;
        break;
      }
    }
    ASSERT_EQ(strip(digits_plain), strip(shortest)) << s;
  }
}

TEST(JsonStrings, EscapeTables) {
  // all: the provenance files' writer, which also has \b and \f.
  struct Case { std::string in; const char* quote; const char* str; const char* all; } cases[] = {
      {"plain", "\"plain\"", "\"plain\"", "\"plain\""},
      {"a\tb", "\"a\\tb\"", "\"a\\u0009b\"", "\"a\\tb\""},
      {"a\rb", "\"a\\rb\"", "\"a\\u000db\"", "\"a\\rb\""},
      {"a\nb", "\"a\\nb\"", "\"a\\nb\"", "\"a\\nb\""},
      {"\b\f", "\"\\u0008\\u000c\"", "\"\\u0008\\u000c\"", "\"\\b\\f\""},
      {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\"", "\"nul\\u0000x\"", "\"nul\\u0000x\""},
      {"\x7f/\u00e9\u2028", "\"\x7f/\u00e9\u2028\"", "\"\x7f/\u00e9\u2028\"", "\"\x7f/\u00e9\u2028\""},
      {"", "\"\"", "\"\"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_quote(c.in), c.quote);
    EXPECT_EQ(quiba::json_quote_str(c.in), c.quote);
    EXPECT_EQ(json_str(c.in), c.str);
    std::string all = "x";
    quiba::append_json_quote_all_short(all, c.in);
    EXPECT_EQ(all, std::string("x") + c.all);
    // All read back to the original text.
    EXPECT_EQ(nlohmann::json::parse(json_quote(c.in)).get<std::string>(), c.in);
    EXPECT_EQ(nlohmann::json::parse(json_str(c.in)).get<std::string>(), c.in);
    EXPECT_EQ(nlohmann::json::parse(c.all).get<std::string>(), c.in);
  }
}

TEST(ErrJson, ReplacesDoubleQuotesAndAlwaysParses) {
  EXPECT_EQ(err_json("bad \"x\""), "{\"error\":\"bad 'x'\"}");
  EXPECT_EQ(err_json("a\\b\tc\n"), "{\"error\":\"a\\\\b\\u0009c\\n\"}");
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    std::string msg;
    // Random ASCII, controls and quotes included; the decoded message keeps its length, because
    // each quote is swapped for exactly one character.
    for (int k = 0; k < 20; ++k) msg += char(rng() % 128);
    auto j = nlohmann::json::parse(err_json(msg));
    std::string back = j.at("error").get<std::string>();
    EXPECT_EQ(back.find('"'), std::string::npos);
    EXPECT_EQ(back.size(), msg.size());
  }
}

TEST(JsonNumF32, ShortestForFloats) {
  EXPECT_EQ(quiba::json_num_f32(0.1f), "0.1");
  EXPECT_EQ(quiba::json_num_f32(-0.0f), "-0");
  // 1e20f is not exactly 10^20, but 1 is the shortest digit string that reads back as that float,
  // so only zeros follow.
  EXPECT_EQ(quiba::json_num_f32(1e20f), "100000000000000000000");
  EXPECT_EQ(quiba::json_num_f32(std::numeric_limits<float>::infinity()), "\"Infinity\"");
  EXPECT_EQ(quiba::json_num_f32(std::nanf("")), "null");
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    uint32_t bits = rng();
    float x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    const std::string s = quiba::json_num_f32(x);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    ASSERT_EQ(std::strtof(s.c_str(), nullptr), x) << s;
  }
}

TEST(JsonNum, LargeValuesUseShortestDigitsThenZeros) {
  // 1e23 is not exact in binary; its shortest digit is 1, so zeros follow rather than the exact
  // value's digits.
  EXPECT_EQ(json_num(1e23), "100000000000000000000000");
  EXPECT_EQ(json_num(-1.5e300).substr(0, 4), "-150");
  // The sign plus 301 integer digits makes 302 characters, and 5e-324 is "0.", 323 zeros and 5,
  // which makes 326.
  EXPECT_EQ(json_num(-1.5e300).size(), 302u);
  EXPECT_EQ(json_num(123e-20), "0.00000000000000000123");
  EXPECT_EQ(json_num(5e-324).size(), 326u);
}

TEST(NumText, PlainDigitsAndSpecialWords) {
  EXPECT_EQ(quiba::num_text(3), "3");
  EXPECT_EQ(quiba::num_text(2.5), "2.5");
  EXPECT_EQ(quiba::num_text(-1), "-1");
  EXPECT_EQ(quiba::num_text(1e21), "1000000000000000000000");
  EXPECT_EQ(quiba::num_text(std::nan("")), "NaN");
  EXPECT_EQ(quiba::num_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(quiba::num_text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumText, Table) {
  struct Case {
    double value;
    const char* text;
  };
  // The literal 9007199254740993.0 is one past 2^53 and rounds to 9007199254740992; a NaN with its
  // sign bit set still prints without a sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {64, "64"},
      {-2147483648.0, "-2147483648"},
      {9007199254740993.0, "9007199254740992"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {1.25, "1.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {-1e21, "-1000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.5e-7, "0.00000015"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(quiba::num_text(c.value), c.text) << c.text;
}

// Numbers as a script prints them (String(x)), for messages that quote what
// a script gave.
TEST(ScriptNumText, AsAScriptPrintsThem) {
  struct Case {
    double value;
    const char* text;
  };
  // Unlike num_text, -0 prints as 0, and the exponent form is used from 1e21 up and below 1e-6:
  // 0.000001 stays plain, but 1e-7 does not.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {-1, "-1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {3.5e38, "3.5e+38"},
      {-3.4028234663852886e38, "-3.4028234663852886e+38"},
      {1e308, "1e+308"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(quiba::script_num_text(c.value), c.text) << c.text;
}
