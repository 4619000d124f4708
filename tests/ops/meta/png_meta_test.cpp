#include <gtest/gtest.h>

#include "ops/image_fixtures.h"
#include "ops/meta/png_meta.h"

namespace {

using fixtures::Bytes;
using ops::png_meta::exif_raw;
using ops::png_meta::text_chunks;
using ops::png_meta::text_fields;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Bytes chunk_data(const std::string& keyword, const Bytes& rest) {
  Bytes b(keyword.begin(), keyword.end());
  b.push_back(0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes png_cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes png_with(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  return fixtures::make_png(1, 1, 8, 0, {0}, chunks);
}

TEST(PngText, TextFieldsMapKeywordsAndTrim) {
  Bytes png = png_with({{"tEXt", chunk_data("Author", str("  Jane Doe \t"))},
                        {"tEXt", chunk_data("Title", str("ignored"))},
                        {"tEXt", chunk_data("Copyright", str("   "))},
                        {"zTXt", chunk_data("Description", png_cat({0}, fixtures::zlib_compress(str("A photo"))))},
                        {"iTXt", chunk_data("Software", png_cat({0, 0, 'e', 'n', 0, 0}, str("quiba")))},
                        {"tEXt", chunk_data("author", str("lower case"))},
                        {"tEXt", chunk_data("Author", str("Second"))}});
  EXPECT_EQ(text_fields(png), (Pairs{{"Artist", "Jane Doe"},
                                     {"ImageDescription", "A photo"},
                                     {"Software", "quiba"},
                                     {"Artist", "Second"}}));
}

TEST(PngText, DamagedChunksAreSkippedNotFatal) {
  Bytes corrupt = chunk_data("Author", {0, 0x78, 0x9c, 1, 2, 3, 4});
  Bytes itxt_flag2 = chunk_data("Copyright", png_cat({2, 0, 0, 0}, str("plain")));
  Bytes itxt_no_zero = chunk_data("Software", {0, 0, 'e', 'n'});
  Bytes png = png_with({{"zTXt", corrupt},
                        {"iTXt", itxt_flag2},
                        {"iTXt", itxt_no_zero},
                        {"tEXt", str("no separator")},
                        {"tEXt", chunk_data("Author", str("after"))}});
  EXPECT_EQ(text_fields(png), (Pairs{{"Copyright", "plain"}, {"Artist", "after"}}));
  // A last chunk whose data runs past the end stops the walk quietly.
  Bytes cut = png_with({{"tEXt", chunk_data("Author", str("kept"))}, {"tEXt", chunk_data("Software", str("lost"))}});
  cut.resize(cut.size() - 12 - 12 - 4);  // drop IEND, IDAT's tail and the last chunk's CRC
  auto chunks = text_chunks(cut);
  ASSERT_GE(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].keyword, "Author");
  EXPECT_TRUE(text_fields(Bytes{1, 2, 3}).empty());
}

TEST(PngText, InvalidUtf8IsReplaced) {
  Bytes png = png_with({{"tEXt", chunk_data("Author", {'A', 0xFF, 'B'})}});
  EXPECT_EQ(text_fields(png), (Pairs{{"Artist", "A\xEF\xBF\xBD" "B"}}));
}

TEST(PngText, CompressedTextIsCapped) {
  Bytes big(ops::png_meta::kMaxInflated + 1000, 'x');
  Bytes png = png_with({{"zTXt", chunk_data("Comment", png_cat({0}, fixtures::zlib_compress(big)))}});
  auto chunks = text_chunks(png);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text.size(), ops::png_meta::kMaxInflated);
}

std::string raw_profile(const std::string& hex) { return "\nexif\n      12\n" + hex + "\n"; }

TEST(PngRawExif, EXifChunkWinsOverRawProfile) {
  Bytes png = png_with({{"tEXt", chunk_data("Raw profile type exif", str(raw_profile("4d4d002a")))},
                        {"eXIf", {'I', 'I', 42, 0}}});
  EXPECT_EQ(exif_raw(png), (Bytes{'I', 'I', 42, 0}));
}

TEST(PngRawExif, RawProfileDecoding) {
  struct Case {
    std::string hex;
    std::optional<Bytes> expect;
  };
  const std::vector<Case> cases = {
      {"457869660000 4d4d\n002a", Bytes{'M', 'M', 0, 42}},  // "Exif\0\0" removed, white space ignored
      {"4d4d002a", Bytes{'M', 'M', 0, 42}},
      {"4d4d0", Bytes{'M', 'M', 0}},  // odd digit count: last byte from one digit
      {"4d4g", std::nullopt},
      {"", Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(exif_raw(png_with({{"tEXt", chunk_data("Raw profile type exif", str(raw_profile(c.hex)))}})), c.expect);
  }
  EXPECT_EQ(exif_raw(png_with({{"tEXt", chunk_data("Author", str("x"))}})), std::nullopt);
  EXPECT_EQ(exif_raw(Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!'}), std::nullopt);
}

}  // namespace

namespace {

TEST(PngMetaRobustness, BitFlipsAndTruncationNeverCrash) {
  Bytes png = png_with({{"tEXt", chunk_data("Author", str("Someone"))},
                        {"zTXt", chunk_data("Description", png_cat({0}, fixtures::zlib_compress(str("compressed text"))))},
                        {"iTXt", chunk_data("Software", png_cat({1, 0, 'e', 'n', 0, 0}, fixtures::zlib_compress(str("x"))))},
                        {"tEXt", chunk_data("Raw profile type exif", str(raw_profile("4d4d002a00000008")))}});
  for (size_t n = 0; n <= png.size(); ++n) {
    Bytes cut(png.begin(), png.begin() + n);
    (void)text_fields(cut);
    (void)exif_raw(cut);
  }
  for (size_t i = 8; i < png.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      png[i] ^= uint8_t(1 << bit);
      (void)text_fields(png);
      (void)exif_raw(png);
      png[i] ^= uint8_t(1 << bit);
    }
  EXPECT_EQ(text_fields(png).size(), 3u);
}

}  // namespace

// Many compressed chunks share one budget: together they never inflate to more
// than kMaxInflated, and chunks with keywords nobody reads are not inflated
// at all by the field and raw-EXIF readers.
TEST(PngText, CompressedChunksShareOneBudget) {
  const size_t piece = ops::png_meta::kMaxInflated / 4 + 1;
  const Bytes stream = fixtures::zlib_compress(Bytes(piece, 'y'));
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (int i = 0; i < 6; ++i) chunks.push_back({"zTXt", chunk_data("Comment", png_cat({0}, stream))});
  chunks.push_back({"zTXt", chunk_data("Author", png_cat({0}, fixtures::zlib_compress(str("late author"))))});
  const Bytes png = png_with(chunks);
  size_t total = 0;
  for (const auto& c : text_chunks(png)) total += c.text.size();
  EXPECT_LE(total, ops::png_meta::kMaxInflated);
  EXPECT_GT(total, 3 * piece);
  // The field reader inflates only its own keywords: the budget is still
  // whole when the author comes.
  EXPECT_EQ(text_fields(png), (Pairs{{"Artist", "late author"}}));
  chunks.push_back({"zTXt", chunk_data("Raw profile type exif", png_cat({0}, fixtures::zlib_compress(str(raw_profile("4949")))))});
  EXPECT_EQ(exif_raw(png_with(chunks)), (Bytes{'I', 'I'}));
}

// A stream that fails after inflating a lot has cost its work all the same:
// broken chunks use up the one budget like whole ones, so a file of many of
// them cannot inflate the cap once per chunk (before, each broken chunk was
// free, and thousands of them took tens of seconds).
TEST(PngText, BrokenStreamsUseUpTheBudgetToo) {
  const size_t piece = ops::png_meta::kMaxInflated / 4 + 1;
  Bytes broken = fixtures::zlib_compress(Bytes(piece, 'z'));
  broken.resize(broken.size() - 4);  // without its checksum the stream never ends well
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (int i = 0; i < 5; ++i) chunks.push_back({"zTXt", chunk_data("Comment", png_cat({0}, broken))});
  chunks.push_back({"zTXt", chunk_data("Author", png_cat({0}, fixtures::zlib_compress(str("late author"))))});
  chunks.push_back({"tEXt", chunk_data("Software", str("plain"))});
  const auto keywords = [](const Bytes& png) {
    std::vector<std::string> out;
    size_t total = 0;
    for (const auto& c : text_chunks(png)) {
      out.push_back(c.keyword);
      total += c.text.size();
    }
    EXPECT_LE(total, ops::png_meta::kMaxInflated);
    return out;
  };
  // Three broken streams fail, the fourth is cut at what is left of the
  // budget, and nothing compressed is read after it.
  EXPECT_EQ(keywords(png_with(chunks)), (std::vector<std::string>{"Comment", "Software"}));
  // With two broken streams the budget is left for the late one.
  chunks.erase(chunks.begin(), chunks.begin() + 3);
  EXPECT_EQ(keywords(png_with(chunks)), (std::vector<std::string>{"Author", "Software"}));
}
