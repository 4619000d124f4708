// Text, JSON and CSV data: text sources, the strict JSON reader and its
// compact form, the CSV reader and its options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "js/buffers.h"
#include "js/text_data.h"

namespace fs = std::filesystem;
namespace td = js::text_data;
namespace buffers = js::buffers;

namespace {

// Returns the text on success. On an error it records a failure that shows the error text, and
// returns an empty string so the test can go on.
std::string td_ok(const td::Result<std::string>& r) {
  EXPECT_EQ(r.index(), 0u) << (r.index() == 1 ? std::get<1>(r) : "");
  return r.index() == 0 ? std::get<0>(r) : std::string();
}
// The opposite of td_ok: it returns the error text and records a failure when the call succeeded.
std::string td_err(const td::Result<std::string>& r) {
  EXPECT_EQ(r.index(), 1u) << (r.index() == 0 ? std::get<0>(r) : "");
  return r.index() == 1 ? std::get<1>(r) : std::string();
}

// The buffer tables are cleared before and after each test, so a slot left by another test cannot
// take the place of a file.
class TextSource : public ::testing::Test {
 protected:
  void SetUp() override {
    buffers::clear_all();
    // The process id and the test name keep the folders of separate runs and tests apart.
    dir_ = fs::temp_directory_path() / ("quiba_textdata_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    buffers::clear_all();
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

// A text slot for a name wins first, then an image input's bytes, then a file at that path.
TEST_F(TextSource, TextInputThenImageInputBytesThenPath) {
  const std::string path = file("T", "from the file");
  // Only the leading byte-order marks are stripped: the two at the start go, and the one inside
  // the text stays.
  buffers::register_text_input(path, "\xEF\xBB\xBF\xEF\xBB\xBFtext slot \xEF\xBB\xBF stays");
  EXPECT_EQ(td_ok(td::resolve_text_input(path)), "text slot \xEF\xBB\xBF stays");  // the slot wins over the file
  buffers::register_input_with_bytes("IMG", {0, 0, 0, 1}, 1, 1, {0xEF, 0xBB, 0xBF, 'h', 'i'});
  EXPECT_EQ(td_ok(td::resolve_text_input("IMG")), "hi");
  buffers::register_input_with_bytes("PNG", {0, 0, 0, 1}, 1, 1, {0x89, 'P', 'N', 'G'});
  // 0x89 cannot start a UTF-8 sequence, so the error points at index 0.
  EXPECT_EQ(td_err(td::resolve_text_input("PNG")),
            "input PNG is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  buffers::clear_all();
  EXPECT_EQ(td_ok(td::resolve_text_input(path)), "from the file");
  // The file ends with a lead byte that has no continuation byte.
  const std::string bad = file("bad.txt", "ok\xC3");
  EXPECT_NE(td_err(td::resolve_text_input(bad)).find("is not valid UTF-8"), std::string::npos);
  EXPECT_NE(td_err(td::resolve_text_input((dir_ / "missing.txt").string())), "");
  // Only regular files: a device is not read without end.
  EXPECT_EQ(td_err(td::resolve_text_input("/dev/zero")), "read /dev/zero: not a regular file");
}

TEST(StripBom, OnlyLeadingMarks) {
  // Marks are stripped repeatedly from the front only; a mark later in the text stays.
  EXPECT_EQ(td::strip_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBF" "a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
  EXPECT_EQ(td::strip_utf8_bom("plain"), "plain");
  // A mark cut short is not a mark and stays in place.
  EXPECT_EQ(td::strip_utf8_bom("\xEF\xBB"), "\xEF\xBB");
}

// For example, nested(3) gives "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, NestingLimitIs128) {
  const auto at127 = td::parse_json_strict(nested(127));
  ASSERT_EQ(at127.index(), 0u) << std::get<1>(at127);
  // 127 levels are read and written back unchanged.
  EXPECT_EQ(td::to_compact_json(std::get<0>(at127)), nested(127));
  const auto at128 = td::parse_json_strict(nested(128));
  ASSERT_EQ(at128.index(), 1u);
  // The 128th bracket opens at column 128, which is where the error points.
  EXPECT_EQ(std::get<1>(at128), "nesting of 128 levels or more at line 1 column 128");
  // Objects count as levels too: 64 arrays, one object and 63 arrays make 128 levels, so this is
  // refused.
  const std::string objects = std::string(64, '[') + std::string("{\"a\":") + std::string(63, '[');
  EXPECT_EQ(td::parse_json_strict(objects + "1" + std::string(63, ']') + "}" + std::string(64, ']')).index(), 1u);
  // Brackets inside strings do not count.
  EXPECT_EQ(td::parse_json_strict("[\"" + std::string(500, '[') + "\\\"\"]").index(), 0u);
  // Unclosed brackets are refused, not read without end.
  EXPECT_EQ(td::parse_json_strict(std::string(100000, '[')).index(), 1u);
}

TEST(StrictJson, RefusesWhatRfc8259Refuses) {
  for (const char* text : {"[1,2,]", "{\"a\":1,}", "// c\n1", "/* c */ 1", "1 2", "{} {}", "", "  ", "[1] x",
                           "NaN", "'a'", "{a:1}", "01"}) {
    const auto r = td::parse_json_strict(text);
    EXPECT_EQ(r.index(), 1u) << text;
  }
  const auto r = td::parse_json_strict("{\n  \"a\": 1,\n}");
  ASSERT_EQ(r.index(), 1u);
  EXPECT_NE(std::get<1>(r).find("line 3"), std::string::npos) << std::get<1>(r);
}

TEST(StrictJson, CompactFormSortsKeysAndKeepsTheLastDuplicate) {
  const auto r = td::parse_json_strict(
      " {\"b\":1, \"a\":2, \"b\":3, \"\xC3\xA9\":[true,false,null], \"Z\":{\"y\":\"\\u0001\\n\",\"x\":1.5}} ");
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(td::to_compact_json(std::get<0>(r)),
            "{\"Z\":{\"x\":1.5,\"y\":\"\\u0001\\n\"},\"a\":2,\"b\":3,\"\xC3\xA9\":[true,false,null]}");
  // 2^64-1 stays exact, while one more becomes a double printed as 18446744073709552000. 1.0
  // prints as 1, and 1e21 is written out in full.
  const auto n = td::parse_json_strict("[18446744073709551615, 18446744073709551616, -9223372036854775808, 1.0, 1e21, 0.1, -2.5e-3]");
  ASSERT_EQ(n.index(), 0u);
  EXPECT_EQ(td::to_compact_json(std::get<0>(n)),
            "[18446744073709551615,18446744073709552000,-9223372036854775808,1,1000000000000000000000,0.1,-0.0025]");
  // A number beyond the double range is refused by the reader.
  const auto big = td::parse_json_strict("[1e400]");
  ASSERT_EQ(big.index(), 1u);
  EXPECT_EQ(std::get<1>(big), "number overflow parsing '1e400'");
}

// opts is JSON text for csv_options_from_json, and rows is the expected compact JSON result.
struct CsvCase {
  const char* name;
  const char* text;
  const char* opts;
  const char* rows;
};

TEST(Csv, TableOfCases) {
  // A field with no header gets the key "_" plus its index, such as "_2" for the third field. A
  // short row simply lacks the keys it has no fields for.
  const CsvCase cases[] = {
      {"defaults with ragged rows", "a,b\n1,2,3\n4\n", "", R"([{"_2":"3","a":"1","b":"2"},{"a":"4"}])"},
      {"no header gives arrays", "a,b\n1,2,3\n", R"({"header":false})", R"([["a","b"],["1","2","3"]])"},
      {"escaped tab delimiter", "a\tb\n1\t2\n", R"({"delimiter":"\\t"})", R"([{"a":"1","b":"2"}])"},
      {"real tab delimiter", "a\tb\n1\t2\n", R"({"delimiter":"\t"})", R"([{"a":"1","b":"2"}])"},
      {"empty delimiter means comma", "a,b\n1,2\n", R"({"delimiter":""})", R"([{"a":"1","b":"2"}])"},
      {"first byte of the delimiter", "a;b\n1;2\n", R"({"delimiter":";x"})", R"([{"a":"1","b":"2"}])"},
      {"numbers stay strings", "n\n007\n1e3\n", "", R"([{"n":"007"},{"n":"1e3"}])"},
      {"quotes and doubled quotes", "a,b\n\"x,\"\"y\"\"\",\"multi\nline\"\n", "",
       R"([{"a":"x,\"y\"","b":"multi\nline"}])"},
      {"CR, CRLF and blank lines", "a,b\r\n1,2\r\r\n3,4\r5,6", "",
       R"([{"a":"1","b":"2"},{"a":"3","b":"4"},{"a":"5","b":"6"}])"},
      {"skip 2 over CRLF", "junk\r\nmore junk\r\na,b\r\n1,2\r\n", R"({"skip":2})", R"([{"a":"1","b":"2"}])"},
      {"skip cuts a quoted field like any line", "\"x\ny\"\na\n1\n", R"({"skip":1})", R"([{"y\"":"a"},{"y\"":"1"}])"},
      {"negative skip skips nothing", "a\n1\n", R"({"skip":-1})", R"([{"a":"1"}])"},
      {"fractional skip skips nothing", "a\n1\n", R"({"skip":1.5})", R"([{"a":"1"}])"},
      {"skip beyond the end", "a\n1\n", R"({"skip":9})", "[]"},
      {"comment lines", "#c\na\n#1\n2\n", R"({"comment":"#"})", R"([{"a":"2"}])"},
      {"empty comment means none", "#c\n1\n", R"({"comment":""})", R"([{"#c":"1"}])"},
      {"trim", " a , b \n 1 ,\t2 \n", R"({"trim":true})", R"([{"a":"1","b":"2"}])"},
      {"no trim", " a ,b\n 1 ,2\n", "", R"([{" a ":" 1 ","b":"2"}])"},
      {"later duplicate header wins", "k,k\n1,2\n", "", R"([{"k":"2"}])"},
      {"wrong types keep defaults", "a,b\n1,2\n", R"({"header":"no","delimiter":5,"trim":1,"skip":"2"})",
       R"([{"a":"1","b":"2"}])"},
      {"options that are not an object", "a\n1\n", "[1]", R"([{"a":"1"}])"},
      {"empty text", "", "", "[]"},
      {"header only", "a,b\n", "", "[]"},
      {"keys in byte order", "b,B,_1,a\n1,2,3,4\n", "", R"([{"B":"2","_1":"3","a":"4","b":"1"}])"},
      {"empty fields are kept", "a,b,c\n,,\n", "", R"([{"a":"","b":"","c":""}])"},
  };
  // Every options text must be accepted, even ones of the wrong type, because those fall back to
  // defaults.
  for (const auto& c : cases) {
    const auto o = td::csv_options_from_json(c.opts);
    ASSERT_EQ(o.index(), 0u) << c.name;
    EXPECT_EQ(td_ok(td::csv_rows_json(c.text, std::get<0>(o))), c.rows) << c.name;
  }
}

TEST(Csv, Failures) {
  const auto o = td::csv_options_from_json("{nope");
  ASSERT_EQ(o.index(), 1u);
  EXPECT_EQ(std::get<1>(o).rfind("parseCSV: invalid opts: ", 0), 0u) << std::get<1>(o);
  // A one-byte separator taken from a multi-byte character cuts characters apart.
  td::CsvOptions cut;
  // A single UTF-8 lead byte as the separator cuts "é" in two, so the header is no longer valid
  // UTF-8.
  cut.delimiter = '\xC3';
  EXPECT_EQ(td_err(td::csv_rows_json("a\xC3\xA9" "b\n1\n", cut)).rfind("parseCSV header: ", 0), 0u);
  // Without a header the first line is a row, so the error is tagged as a row error.
  cut.header = false;
  EXPECT_EQ(td_err(td::csv_rows_json("x\n\xC3\xA9\n", cut)).rfind("parseCSV row: ", 0), 0u);
}

// The one-pass compact writer gives the value writer's text without building
// the value, and refuses (never cuts) a text longer than its limit.
TEST(StrictJson, OnePassCompactFormAndItsLimit) {
  // For each text, the one-pass writer must match to_compact_json. A limit twice the length
  // passes, and one byte below the length fails with that limit named.
  for (const char* text : {" {\"b\":1, \"a\":2, \"b\":{\"y\":[],\"x\":{}}, \"\xC3\xA9\":[true,null]} ",
                           "[1e-7, -0.0, 1.0, 18446744073709551615, \"\\u0001\"]", "\"s\"", "7",
                           "{\"k\":1,\"k\":2,\"j\":{\"z\":1,\"z\":[3]}}"}) {
    const auto value = td::parse_json_strict(text);
    ASSERT_EQ(value.index(), 0u) << text;
    const std::string want = td::to_compact_json(std::get<0>(value));
    EXPECT_EQ(td_ok(td::compact_json(text)), want) << text;
    EXPECT_EQ(td_ok(td::compact_json(text, 2 * want.size())), want) << text;
    EXPECT_EQ(td_err(td::compact_json(text, want.size() - 1)),
              "the compact JSON would exceed the limit of " + std::to_string(want.size() - 1) +
                  " bytes for script data")
        << text;
  }
  // For invalid texts, the one-pass writer gives the strict reader's error word for word.
  for (const char* text : {"[1,2,]", "{\"a\":1,}", "1 2", "", "[1e400]"}) {
    const auto value = td::parse_json_strict(text);
    ASSERT_EQ(value.index(), 1u) << text;
    EXPECT_EQ(td_err(td::compact_json(text)), std::get<1>(value)) << text;
  }
  // 200 open brackets are refused at level 128, before the end of the text is reached.
  EXPECT_EQ(td_err(td::compact_json(std::string(200, '['))), "nesting of 128 levels or more at line 1 column 128");
  // Without repeated keys the text comes whole at exactly its length.
  EXPECT_EQ(td_ok(td::compact_json(" [ {\"b\": 1, \"a\": [2]} ] ", 17)), "[{\"a\":[2],\"b\":1}]");
  // A document of numbers whose plain form is far longer than their text is
  // stopped while it is written.
  std::string tiny = "[";
  // The input is 70001 bytes, under the limit, but each 1e-300 written out in plain form is far
  // longer, so the limit is reached while writing.
  for (int i = 0; i < 10000; ++i) tiny += i ? ",1e-300" : "1e-300";
  tiny += "]";
  EXPECT_EQ(td_err(td::compact_json(tiny, 100000)), "the compact JSON would exceed the limit of 100000 bytes for script data");
}

// Rows longer than the limit are refused, with the limit named; a record of
// many fields is refused while it is read, before its fields take memory.
TEST(Csv, RowsKeepToTheLimit) {
  const td::CsvOptions defaults;
  const std::string all = td_ok(td::csv_rows_json("a,b\n1,2\n3,4\n", defaults));
  EXPECT_EQ(all, R"([{"a":"1","b":"2"},{"a":"3","b":"4"}])");
  // A limit equal to the result's length passes, and one byte less is refused.
  EXPECT_EQ(td_ok(td::csv_rows_json("a,b\n1,2\n3,4\n", defaults, all.size())), all);
  EXPECT_EQ(td_err(td::csv_rows_json("a,b\n1,2\n3,4\n", defaults, all.size() - 1)),
            "parseCSV: the rows would exceed the limit of " + std::to_string(all.size() - 1) +
                " bytes for script data");
  td::CsvOptions no_header;
  no_header.header = false;
  // 1048576 commas make one record of 1048577 empty fields, which is refused while it is read.
  const std::string commas(1 << 20, ',');
  EXPECT_EQ(td_err(td::csv_rows_json(commas, no_header, 1000)),
            "parseCSV: the rows would exceed the limit of 1000 bytes for script data");
  // The header is no row: its names may be long when few rows follow.
  EXPECT_EQ(td_ok(td::csv_rows_json(std::string(5000, 'h') + "\n", defaults, 2)), "[]");
  // 268435456 bytes is 256 × 2^20.
  EXPECT_EQ(td::kMaxResultBytes, 268435456u);
}

// Pixel, SVG and binary outputs are kept in separate tables under the same names, and clear_all
// empties every table.
TEST(Buffers, TablesAreIndependentAndClearEmptiesAll) {
  buffers::clear_all();
  buffers::register_output_slot("out");
  EXPECT_TRUE(buffers::is_output_slot("out"));
  EXPECT_FALSE(buffers::is_output_slot("OUT"));
  buffers::store_output_with_opts_and_meta("out", {1, 2, 3, 4}, 1, 1, {}, std::nullopt);
  // A second store to the same name replaces the first.
  buffers::store_output_with_opts_and_meta("out", {5, 6, 7, 8}, 1, 1, {}, std::nullopt);
  buffers::store_svg_output("out", "<svg/>");
  ASSERT_TRUE(buffers::get_output("out"));
  EXPECT_EQ(buffers::get_output("out")->pixels, (std::vector<float>{5, 6, 7, 8}));
  EXPECT_EQ(buffers::get_svg_output("out"), "<svg/>");
  // Storing pixel and SVG output under "out" leaves the binary table without an entry for it.
  EXPECT_FALSE(buffers::get_binary_output("out"));
  buffers::register_input_with_bytes("in", {1, 1, 1, 1}, 1, 1, {1, 2});
  // get_input returns a copy: changing it leaves the stored pixels as they were.
  auto a = buffers::get_input("in");
  a->pixels[0] = 9;
  EXPECT_EQ(buffers::get_input("in")->pixels[0], 1.0f);
  buffers::register_text_input("t", "x");
  buffers::store_binary_output("b", {1}, "image/png");
  buffers::clear_all();
  EXPECT_FALSE(buffers::get_input("in"));
  EXPECT_FALSE(buffers::get_text_input("t"));
  EXPECT_FALSE(buffers::get_output("out"));
  EXPECT_FALSE(buffers::get_svg_output("out"));
  EXPECT_FALSE(buffers::get_binary_output("b"));
  // The output slot's registration is cleared too.
  EXPECT_FALSE(buffers::is_output_slot("out"));
}

}  // namespace
