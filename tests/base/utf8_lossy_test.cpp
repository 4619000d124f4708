/*
 * Checks that invalid UTF-8 becomes U+FFFD, one per maximal bad run, and that Latin-1 bytes map to
 * two-byte UTF-8.
 */
#include <gtest/gtest.h>

#include "base/utf8_lossy.h"

namespace {

TEST(Utf8Lossy, ReplacesEachMaximalBadSequenceOnce) {
  using quiba::utf8_lossy;
  EXPECT_EQ(utf8_lossy("plain \xC3\xA9 text"), "plain \xC3\xA9 text");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");  // a cut three-byte sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate: byte by byte
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  // A four-byte sequence cut off at the end gives a single replacement, like the cut sequence in
  // the middle.
  EXPECT_EQ(utf8_lossy("end\xF0\x9F\x98"), "end\xEF\xBF\xBD");
}

TEST(Utf8Lossy, Latin1) {
  EXPECT_EQ(quiba::latin1_to_utf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
}

}  // namespace
