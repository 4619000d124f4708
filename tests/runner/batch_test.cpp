// Batch input expansion: list files, wildcard patterns with classes, comma
// lists, and the matcher's cost on hostile patterns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "common/fuzz_corpus.h"
#include "fuzz/batch_list_check.h"
#include "runner/batch.h"

namespace fs = std::filesystem;
using quiba::runner::batch::expand_pattern;
using quiba::runner::batch::FileList;
using quiba::runner::batch::glob_expand;
using quiba::runner::batch::glob_match;

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool expected;
};

TEST(GlobMatch, TableOfCases) {
  const MatchCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"*.png", "a.png", true},
      {"*.png", "a.PNG", false},
      {"*.png", ".png", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*b", "abab", true},
      {"a*b", "abba", false},
      {"?", "", false},
      {"?", "\xC3\xA9", true},            // one code point, two bytes
      {"??", "\xC3\xA9", false},
      {"x?z", "xyz", true},
      {"[0-9]", "7", true},
      {"[0-9]", "a", false},
      {"[!0-9]", "a", true},
      {"[^0-9]", "5", false},
      {"[abc]x", "bx", true},
      {"[z-a]", "m", false},              // reversed range holds nothing
      {"[]", "a", false},                 // "]" right at the start closes an empty set
      {"[!]", "a", true},                 // empty negated set takes any one character
      {"[!]", "", false},
      {"[-a]", "-", true},                // "-" stands for itself when it cannot form a range
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // range of code points
      {"[", "[", false},                  // unclosed class never matches
      {"a[", "a", false},
      {"[!", "x", false},
      {"*[abc", "xxa", false},
      {"a]b", "a]b", true},
      {"photo_[0-9][0-9].jpg", "photo_07.jpg", true},
      {"photo_[0-9][0-9].jpg", "photo_7.jpg", false},
      {"**a**", "xax", true},
      {"*?", "", false},
      {"*?", "q", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.name), c.expected) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// A naive backtracking matcher takes exponential time here; this one returns
// at once. The test is a correctness check on a hostile input; its speed is
// only implied by the suite finishing.
TEST(GlobMatch, ManyStarsOverLongNameStayFast) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(glob_match("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(glob_match("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
  EXPECT_FALSE(glob_match("*[!a]*", name));
}

class GlobFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quiba_batch_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void touch(const std::string& rel, const std::string& text = "x") {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }
  static FileList ok(const quiba::Result<FileList>& r) {
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : FileList{};
  }
  fs::path dir_, old_;
};

TEST_F(GlobFolder, StarDotPngIsCaseSensitiveSortedAndKeepsHiddenNames) {
  for (const char* n : {"b.png", "a.png", ".c.png", "a.PNG", "notes.txt"}) touch(n);
  EXPECT_EQ(glob_expand("*.png"), (FileList{".c.png", "a.png", "b.png"}));
  EXPECT_EQ(ok(expand_pattern("*.png")), (FileList{".c.png", "a.png", "b.png"}));
}

TEST_F(GlobFolder, LiteralFirstFolderStarMiddleLiteralLast) {
  touch("photos/b/x.jpg");
  touch("photos/a/x.jpg");
  touch("photos/a/y.jpg");
  touch("photos/c/X.jpg");
  touch("photos/B/x.jpg");
  EXPECT_EQ(glob_expand("photos/*/x.jpg"), (FileList{"photos/B/x.jpg", "photos/a/x.jpg", "photos/b/x.jpg"}));
}

TEST_F(GlobFolder, GroupedByParentThenSortedWithinGroup) {
  touch("d2/a1.txt");
  touch("d1/b.txt");
  touch("d1/a.txt");
  touch("d2/a0.txt");
  EXPECT_EQ(glob_expand("d*/*.txt"), (FileList{"d1/a.txt", "d1/b.txt", "d2/a0.txt", "d2/a1.txt"}));
  EXPECT_EQ(glob_expand("./d1/*"), (FileList{"d1/a.txt", "d1/b.txt"}));
}

TEST_F(GlobFolder, ClassesInPatterns) {
  for (const char* n : {"f1.png", "f2.png", "fa.png", "f10.png"}) touch(n);
  EXPECT_EQ(glob_expand("f[0-9].png"), (FileList{"f1.png", "f2.png"}));
  EXPECT_EQ(glob_expand("f[!0-9].png"), (FileList{"fa.png"}));
  EXPECT_EQ(glob_expand("f[0-9.png"), FileList{});
}

TEST_F(GlobFolder, AbsolutePatternsGiveAbsolutePaths) {
  touch("a.png");
  touch("b.png");
  const std::string abs = dir_.string();
  EXPECT_EQ(glob_expand(abs + "/*.png"), (FileList{abs + "/a.png", abs + "/b.png"}));
  const FileList root = glob_expand("/*");
  ASSERT_FALSE(root.empty());
  for (const auto& p : root) EXPECT_EQ(p.rfind('/', 0), 0u) << p;
  EXPECT_NE(std::find(root.begin(), root.end(), "/tmp"), root.end());
}

TEST_F(GlobFolder, EmptyComponentsAndMissingFoldersGiveNothing) {
  touch("d/a.png");
  EXPECT_EQ(glob_expand("d*/"), FileList{});
  EXPECT_EQ(glob_expand("d//*.png"), FileList{});
  EXPECT_EQ(glob_expand("nowhere/*.png"), FileList{});
  EXPECT_EQ(glob_expand("d/a.png/*"), FileList{});  // a file is no folder
  // A pattern that matches nothing leaves an empty list (the binding then
  // names a file literally).
  EXPECT_EQ(ok(expand_pattern("*.webp")), FileList{});
}

TEST_F(GlobFolder, CommaInsideAPatternIsPartOfIt) {
  touch("a,b.png");
  touch("a.png");
  EXPECT_EQ(ok(expand_pattern("a,*.png")), (FileList{"a,b.png"}));
}

TEST_F(GlobFolder, ListFileSkipsBlankAndCommentLinesAndTrims) {
  touch("list.txt", "a.png\n\n# comment\n   b.png  \r\n*.png\nc,d.png\r\n");
  EXPECT_EQ(ok(expand_pattern("@list.txt")), (FileList{"a.png", "b.png", "*.png", "c,d.png"}));
}

// A list that names no file is refused as such: left as it is, "@list"
// would be read as a file of that name ("No such file or directory").
TEST_F(GlobFolder, AListThatNamesNoFilesIsRefused) {
  const struct {
    const char* text;
  } cases[] = {{""}, {"\n\n"}, {"# only a comment\n"}, {"  \r\n# a\n\t\n#b"}};
  for (const auto& c : cases) {
    touch("empty.txt", c.text);
    const auto r = expand_pattern("@empty.txt");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), "list empty.txt names no files") << c.text;
  }
}

TEST_F(GlobFolder, UnreadableListFilesFailWithTheReason) {
  auto r = expand_pattern("@missing.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read list missing.txt: No such file or directory");
  fs::create_directories(dir_ / "folder");
  r = expand_pattern("@folder");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read list folder: Is a directory");
  r = expand_pattern("@");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read list : No such file or directory");
  touch("bad.txt", "a.png\n\xFF\xFE.png\n");
  r = expand_pattern("@bad.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("read list bad.txt: stream did not contain valid UTF-8: ", 0), 0u)
      << r.error();
}

TEST(ExpandPattern, CommaListsAndSinglePaths) {
  const auto ok = [](const std::string& b) { return expand_pattern(b).value(); };
  EXPECT_EQ(ok("a.png,b.png"), (FileList{"a.png", "b.png"}));
  EXPECT_EQ(ok(" a.png , ,b.png,, c.png "), (FileList{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(ok("a.png,"), (FileList{"a.png"}));
  EXPECT_EQ(ok(",,"), FileList{});
  EXPECT_EQ(ok("dup.png,dup.png"), (FileList{"dup.png", "dup.png"}));
  EXPECT_EQ(ok("plain.png"), (FileList{"plain.png"}));
  EXPECT_EQ(ok(" spaced.png "), (FileList{" spaced.png "}));  // a single path stays as typed
  EXPECT_EQ(ok(""), (FileList{""}));
}

}  // namespace

TEST(BatchListFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/runner/fuzz/corpus_batch", 5,
                                batch_fuzz::check_batch, std::string_view("*?[]!^-,@#a\xc3\xa9 \t\r\n\0", 18), 400);
}
