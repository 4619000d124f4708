/*
 * Tests the per-id JSON metadata store. Each id maps to one object of top-level keys, written
 * whole or by key and read back as compact serialized text. The table is process-wide, so the
 * fixture clears ids kBase to kBase+15 after every test; without that, state would leak into later
 * tests and into md::size(). The tests pin several behaviours: keys are sorted byte-wise at every
 * depth, rejected JSON gets a fixed error prefix, nesting has a limit, and unset_key reads dots as
 * a path while set_key does not.
 */
#include <gtest/gtest.h>

#include "js/metadata.h"

namespace {

namespace md = js::metadata;
using nlohmann::json;

// Ids far from anything else in the process-wide table.
constexpr uint64_t kBase = 0xF00D000000ull;

class Metadata : public ::testing::Test {
 protected:
  void TearDown() override {
    // clear is called on ids that no test filled, so clearing an absent id must be harmless.
    for (uint64_t id = kBase; id < kBase + 16; ++id) md::clear(id);
  }
};

TEST_F(Metadata, AbsentIdsAndKeys) {
  // An id with no object reads as an empty object, and an absent key reads as JSON null rather
  // than as an error.
  EXPECT_EQ(md::get_all_json(kBase), "{}");
  EXPECT_EQ(md::get_key_json(kBase, "anything"), "null");
  md::unset_key(kBase, "a.b");  // nothing to do, nothing created
  EXPECT_EQ(md::get_all(kBase), json::object());
}

TEST_F(Metadata, KeysAreInByteOrderAtEveryDepth) {
  // An empty return means success. Sorting is by raw bytes, so "B" comes before lowercase keys and
  // the non-ASCII key sorts after every ASCII one.
  EXPECT_EQ(md::set_key_json(kBase, "k", R"({"y":1,"x":{"b":true,"a":[{"z":0,"Z":1}]},"\u00e9":2,"B":3})"), "");
  // Arrays keep their element order, but objects inside them are sorted too: [{"z":0,"Z":1}] comes
  // back as [{"Z":1,"z":0}].
  EXPECT_EQ(md::get_key_json(kBase, "k"), R"({"B":3,"x":{"a":[{"Z":1,"z":0}],"b":true},"y":1,"é":2})");
  md::set_key(kBase, "b", 1);
  md::set_key(kBase, "a", 2.5);
  // Numbers keep their type on output: 1 stays an integer and 2.5 stays a float.
  EXPECT_EQ(md::get_all_json(kBase),
            R"({"a":2.5,"b":1,"k":{"B":3,"x":{"a":[{"Z":1,"z":0}],"b":true},"y":1,"é":2}})");
}

TEST_F(Metadata, InvalidJsonStoresNothing) {
  md::set_key(kBase, "k", "old");
  // A parse failure returns a message with the setMeta prefix and leaves the earlier value "old"
  // in place.
  const std::string err = md::set_key_json(kBase, "k", "{");
  EXPECT_EQ(err.rfind("setMeta: invalid JSON value: ", 0), 0u) << err;
  EXPECT_EQ(md::get_key(kBase, "k"), json("old"));
  // Only a single strict JSON value is accepted, so comments, NaN, trailing commas, single quotes,
  // a second value, extra leading bytes and bad bytes inside strings all fail.
  for (const char* bad : {"", "\xEF\xBB\xBF" "1", "[1,]", "{'a':1}", "NaN", "1 2", "/* c */ 1", "\"\xFF\""})
    EXPECT_NE(md::set_key_json(kBase, "k", bad), "") << bad;
}

TEST_F(Metadata, NestingDeeperThan128IsRefused) {
  // nested(2) is "[[]]"; the depth counts opening brackets.
  auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
  EXPECT_EQ(md::set_key_json(kBase, "d", nested(128)), "");
  const std::string err = md::set_key_json(kBase, "d", nested(129));
  // Depth 128 passes and 129 fails, and the reported column 129 is the bracket that opens the
  // 129th level.
  EXPECT_EQ(err, "setMeta: invalid JSON value: recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(md::set_key_json(kBase, "s", "\"[[[[\""), "");  // brackets inside strings do not count
  EXPECT_NE(md::set_key_json(kBase, "d", nested(100000)), "");
}

TEST_F(Metadata, SetTavrelonCreatesAndRespectsForeignValues) {
  md::set_tavrelon(kBase, "width", 640);
  md::set_tavrelon(kBase, "format", "png");
  // set_tavrelon creates an object under the top-level key tavrelon on first use; its inner keys
  // are sorted like all others.
  EXPECT_EQ(md::get_all_json(kBase), R"({"tavrelon":{"format":"png","width":640}})");
  md::set_key(kBase + 1, "tavrelon", "text");
  // When tavrelon already holds a non-object, the call leaves it untouched instead of replacing
  // it.
  md::set_tavrelon(kBase + 1, "width", 1);
  EXPECT_EQ(md::get_all_json(kBase + 1), R"({"tavrelon":"text"})");
}

TEST_F(Metadata, UnsetByPathAndGpsInfo) {
  ASSERT_EQ(md::set_key_json(kBase, "exif",
                             R"({"Artist":"A","Make":"M","GPSLatitude":[1,2,3],"GPSLongitude":[4,5,6],"GPSInfo":{"x":1},"GP":1})"),
            "");
  md::unset_key(kBase, "exif.Artist");
  EXPECT_EQ(md::get_key_json(kBase, "exif"),
            R"({"GP":1,"GPSInfo":{"x":1},"GPSLatitude":[1,2,3],"GPSLongitude":[4,5,6],"Make":"M"})");
  // Removing GPSInfo also drops GPSLatitude and GPSLongitude, while GP, which lacks the GPS
  // prefix, stays.
  md::unset_key(kBase, "exif.GPSInfo");
  EXPECT_EQ(md::get_key_json(kBase, "exif"), R"({"GP":1,"Make":"M"})");
  // A missing parent is a no-op.
  md::unset_key(kBase, "missing.Make");
  md::unset_key(kBase, "exif.Make.deeper");  // Make is not an object: no change
  EXPECT_EQ(md::get_key_json(kBase, "exif"), R"({"GP":1,"Make":"M"})");
  md::set_key(kBase, "a.b", 1);
  md::unset_key(kBase, "a.b");  // read as a path: the dotted top-level key stays
  EXPECT_EQ(md::get_key(kBase, "a.b"), json(1));
  md::unset_key(kBase, "exif");
  // Once exif is gone, only the dotted key is left, because the path a.b never matches it.
  md::unset_key(kBase, "a.b");
  EXPECT_EQ(md::get_all_json(kBase), R"({"a.b":1})");
}

TEST_F(Metadata, CopyClearAndSize) {
  // size() counts ids across the whole process, so the test compares against the count taken
  // before it started.
  const size_t before = md::size();
  md::set_key(kBase, "k", json{{"deep", {1, 2}}});
  md::set_key(kBase + 1, "other", 1);
  // copy replaces the target's whole object, so its "other" key is dropped rather than merged.
  md::copy(kBase, kBase + 1);
  EXPECT_EQ(md::get_all_json(kBase + 1), R"({"k":{"deep":[1,2]}})");
  md::copy(kBase + 5, kBase + 1);  // no source object: target unchanged
  EXPECT_EQ(md::get_all_json(kBase + 1), R"({"k":{"deep":[1,2]}})");
  EXPECT_EQ(md::size(), before + 2);
  md::unset_key(kBase + 1, "k");  // an emptied object still counts
  EXPECT_EQ(md::size(), before + 2);
  md::clear(kBase);
  md::clear(kBase + 1);
  EXPECT_EQ(md::size(), before);
}

TEST_F(Metadata, StringsWithControlAndNonUtf8Bytes) {
  md::set_key(kBase, "t", "a\"b\\c\n\x01");
  EXPECT_EQ(md::get_key_json(kBase, "t"), R"("a\"b\\c\n\u0001")");
  // A byte that is not valid UTF-8 is replaced in the output instead of being emitted raw or
  // refusing the value.
  md::set_tavrelon(kBase, "sourcePath", std::string("bad\xFFpath"));
  EXPECT_EQ(md::get_all_json(kBase), "{\"t\":\"a\\\"b\\\\c\\n\\u0001\",\"tavrelon\":{\"sourcePath\":\"bad\xEF\xBF\xBDpath\"}}");
}

}  // namespace
