/*
 * Checks the UTF-8 validation messages, code point decoding, cutting at character boundaries,
 * Unicode white-space trimming, and the debug quoting used in messages. Each validation case pairs
 * its input with the expected message, or nullptr when the input is valid.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  std::string bytes;
  const char* error;  // nullptr when valid
};

TEST(Utf8, ValidationNamesFirstFault) {
  // The count in the message is the length of the bad run. In "a\xE2\x82z" the lead byte and one
  // continuation agree before z breaks them, giving 2, while a bad first byte gives 1. Input that
  // ends mid-sequence gets the separate "incomplete" message instead.
  const Utf8Case cases[] = {
      {"", nullptr},
      {"plain ascii", nullptr},
      {"gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xF0\x9F\x98\x80", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"x\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"a\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"ok\x80", "invalid utf-8 sequence of 1 bytes from index 2"},  // stray continuation
  };
  for (const auto& c : cases) {
    const quiba::Status err = quiba::check_utf8(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(err.ok()) << c.bytes << ": " << err.error();
    } else {
      ASSERT_FALSE(err.ok()) << c.bytes;
      EXPECT_EQ(err.error(), c.error);
    }
  }
}

TEST(Utf8, NextDecodesCodePoints) {
  const std::string s = "a\xC3\xBC\xE2\x80\x94\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  // Each call advances pos past one character of 1, 2, 3 and then 4 bytes, ending at s.size(),
  // which is 10.
  EXPECT_EQ(quiba::utf8_next(s, pos), U'a');
  EXPECT_EQ(quiba::utf8_next(s, pos), U'\u00FC');
  EXPECT_EQ(quiba::utf8_next(s, pos), U'\u2014');
  EXPECT_EQ(quiba::utf8_next(s, pos), U'\U0001F600');
  EXPECT_EQ(pos, s.size());
  const std::string bad = "\xFFz";
  pos = 0;
  EXPECT_EQ(quiba::utf8_next(bad, pos), U'\uFFFD');
  // On a bad byte it returns U+FFFD and steps exactly one byte, so decoding resumes at z.
  EXPECT_EQ(pos, 1u);
}

TEST(Utf8, FloorBoundaryNeverCutsACharacter) {
  const std::string s = "ab\xE2\x80\x94" "c";  // a b — c
  EXPECT_EQ(quiba::utf8_floor_boundary(s, 100), s.size());
  EXPECT_EQ(quiba::utf8_floor_boundary(s, 2), 2u);
  // The dash fills bytes 2 to 4, so limits 3 and 4 fall inside it and back off to 2, while 5 is
  // just past it; a limit beyond the text gives its size.
  EXPECT_EQ(quiba::utf8_floor_boundary(s, 3), 2u);
  EXPECT_EQ(quiba::utf8_floor_boundary(s, 4), 2u);
  EXPECT_EQ(quiba::utf8_floor_boundary(s, 5), 5u);
  EXPECT_EQ(quiba::utf8_floor_boundary(s, 0), 0u);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
  EXPECT_EQ(quiba::trim_white(" \t" + nbsp + "x y" + ideo + "\r\n"), "x y");
  EXPECT_EQ(quiba::trim_white_start("  a  "), "a  ");
  EXPECT_EQ(quiba::trim_white_end("  a  "), "  a");
  // U+200B ZERO WIDTH SPACE is not white space.
  EXPECT_EQ(quiba::trim_white(zwsp + "a"), zwsp + "a");
  EXPECT_EQ(quiba::trim_white(" \xC3\xBC "), "\xC3\xBC");
  // Input that is all white space trims to an empty string.
  EXPECT_EQ(quiba::trim_white("   "), "");
}

}  // namespace

#include "base/debug_quote.h"

namespace {

TEST(DebugQuote, EscapesWhatWouldBreakAMessage) {
  EXPECT_EQ(quiba::debug_quote("in/a b.png"), "\"in/a b.png\"");
  EXPECT_EQ(quiba::debug_quote("a\"b\\c\nd\te\r"), "\"a\\\"b\\\\c\\nd\\te\\r\"");
  EXPECT_EQ(quiba::debug_quote(std::string("x\x1b" "y\0", 4)), "\"x\\u{1b}y\\0\"");
  // Valid non-ASCII text passes through unescaped.
  EXPECT_EQ(quiba::debug_quote("\xC3\xBC"), "\"\xC3\xBC\"");
}

}  // namespace
