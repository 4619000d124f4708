/*
 * Tests the JSON reader. parse keeps object members in source order, duplicate keys included, with
 * line and column positions. Malformed text is refused with a message naming where reading
 * stopped, and nesting depth is capped. Helpers build type, duplicate and missing-field messages
 * from the stored positions.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace jr = quiba::json_reader;

TEST(JsonReader, KeepsMembersInOrderWithDuplicatesAndPositions) {
  const auto v = jr::parse("{\n  \"b\": 1,\n  \"a\": [true, null, \"x\"],\n  \"b\": \"\\u00e4\\ud83d\\ude00\"\n}");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "b");
  EXPECT_EQ(v->members[2].v().text, "\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(v->members[1].v().items.size(), 3u);
  // The second "b" ends at line 4, column 5 (two spaces, quote, b, quote).
  EXPECT_EQ(v->members[2].key_end.line, 4u);
  EXPECT_EQ(v->members[2].key_end.column, 5u);
  EXPECT_EQ(v->end.line, 5u);
  EXPECT_EQ(v->end.column, 1u);

  // record_fields takes each listed key once, so the second "b" makes it fail, and the message
  // reuses that member's key_end position.
  const auto found = jr::record_fields(*v, {"a", "b"});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "duplicate field `b` at line 4 column 5");
}

TEST(JsonReader, RefusesMalformedTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\xC3", "incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& c : cases) {
    const auto v = jr::parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(JsonReader, NestingLimit) {
  // 128 nested arrays parse, but the 129th opening bracket, at column 129, goes past the limit.
  EXPECT_TRUE(jr::parse(std::string(128, '[') + std::string(128, ']')).ok());
  const auto deep = jr::parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, TypeAndMissingFieldMessages) {
  const auto v = jr::parse("{\"n\": 5, \"f\": -1.5e3}");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(jr::invalid_type(v->members[0].v(), "a string"), "invalid type: integer `5`, expected a string at line 1 column 7");
  EXPECT_EQ(jr::describe(v->members[1].v()), "floating point `-1.5e3`");
  // A missing field is reported at the object's end: column 21 is the closing brace.
  EXPECT_EQ(jr::missing_field(*v, "x").message, "missing field `x` at line 1 column 21");
}
