/*
 * Tests the base64 codec in three ways: known encodings in both directions, round trips of every
 * prefix length of one byte sequence, and the exact error text the strict decoder gives for each
 * malformed input.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

namespace {

using quiba::base64::decode;
using quiba::base64::encode;

TEST(Base64, StandardVectors) {
  // The three bytes FB FF BF encode to "+/+/", covering the two symbols that are neither letters
  // nor digits.
  const std::vector<std::pair<std::string, std::string>> v = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\xBF", 3), "+/+/"}};
  for (auto& [plain, coded] : v) {
    EXPECT_EQ(encode(plain), coded);
    auto d = decode(coded);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(std::string(d->begin(), d->end()), plain);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<uint8_t> all;
  // 37 is odd and so coprime to 256, which means the 300 values of i*37+11 taken mod 256 include
  // every byte value.
  for (int i = 0; i < 300; ++i) all.push_back(uint8_t(i * 37 + 11));
  // Prefix lengths 0 to 300 cover all three remainders mod 3, so every padding form is encoded and
  // decoded.
  for (size_t n = 0; n <= all.size(); n += 1) {
    std::vector<uint8_t> part(all.begin(), all.begin() + n);
    auto d = decode(encode(part));
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(*d, part);
  }
}

TEST(Base64, StrictDecoding) {
  // The decoder accepts no whitespace, padding only at the end and no non-zero bits past the data,
  // and each error names a byte offset in the input.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Zg=", "invalid length 3 (not a multiple of 4)"},
      {"Zg", "invalid length 2 (not a multiple of 4)"},
      {"Zh==", "invalid trailing bits at offset 1"},  // 'h' leaves non-zero low bits
      {"Zm9=", "invalid trailing bits at offset 2"},
      {"Z===", "invalid symbol '=' at offset 1"},
      {"Zg=a", "invalid padding at offset 2"},
      {"Zg==Zg==", "invalid symbol '=' at offset 2"},
      {"Zm9v YmFy", "invalid length 9 (not a multiple of 4)"},
      {"Zm9-", "invalid symbol '-' at offset 3"},
      {std::string("Zm9\x01", 4), "invalid symbol byte 0x01 at offset 3"},
  };
  for (auto& [text, reason] : bad) {
    auto d = decode(text);
    // The exact error text is compared, so rewording a decoder message breaks this test.
    EXPECT_EQ(d.error(), reason) << text;
    EXPECT_FALSE(d.ok());
  }
}

}  // namespace
