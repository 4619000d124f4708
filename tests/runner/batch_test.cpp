// Batch input expansion: list files, wildcard patterns with classes, comma
// lists, and the matcher's cost on hostile patterns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
using quiba::runner::batch::list_entries;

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
  for (const char* n : {"a.png", "b.png", "*.png", "c,d.png"}) touch(n);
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

// A socket bound at `rel` (relative to the current folder), left in place.
void make_socket(const std::string& rel) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(rel.size(), sizeof addr.sun_path);
  rel.copy(addr.sun_path, rel.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// A pattern's items are the regular files it matches, links to them
// included; every other match is left out with its path and what it is, and
// matching itself still takes entries of every type for folder components.
TEST_F(GlobFolder, APatternTakesRegularFilesAndNamesEachOneLeftOut) {
  touch("photos/a.png");
  touch("photos/c.png");
  fs::create_directories(dir_ / "photos/thumbs");
  touch("photos/thumbs/t.png");
  ASSERT_EQ(::mkfifo("photos/b.pipe", 0600), 0);
  make_socket("photos/d.sock");
  fs::create_symlink("a.png", dir_ / "photos/e.link");
  fs::create_symlink("thumbs", dir_ / "photos/f.folder");
  fs::create_symlink("gone.png", dir_ / "photos/g.dangling");
  fs::create_symlink("b.pipe", dir_ / "photos/h.topipe");
  fs::create_symlink("i.loop", dir_ / "photos/i.loop");
  fs::create_symlink("/dev/null", dir_ / "photos/j.device");
  std::vector<std::string> left_out;
  EXPECT_EQ(ok(expand_pattern("photos/*", &left_out)), (FileList{"photos/a.png", "photos/c.png", "photos/e.link"}));
  EXPECT_EQ(left_out, (std::vector<std::string>{
                          "\"photos/b.pipe\": a pipe, not a regular file",
                          "\"photos/d.sock\": a socket, not a regular file",
                          "\"photos/f.folder\": a link to a folder, not a regular file",
                          "\"photos/g.dangling\": a link to nothing",
                          "\"photos/h.topipe\": a link to a pipe, not a regular file",
                          "\"photos/i.loop\": a link that cannot be followed: Too many levels of symbolic links",
                          "\"photos/j.device\": a link to a device, not a regular file",
                          "\"photos/thumbs\": a folder, not a regular file",
                      }));
  // Folder components still go through folders and links to them.
  left_out.clear();
  EXPECT_EQ(ok(expand_pattern("photos/*/t.png", &left_out)),
            (FileList{"photos/f.folder/t.png", "photos/thumbs/t.png"}));
  EXPECT_TRUE(left_out.empty());
  // Nothing left: the binding is then a file name of its own.
  EXPECT_EQ(ok(expand_pattern("photos/*.pipe", &left_out)), FileList{});
  EXPECT_EQ(left_out, (std::vector<std::string>{"\"photos/b.pipe\": a pipe, not a regular file"}));
}

// Names that are not UTF-8 cannot be items, yet a pattern that would take
// them says so, bytes escaped; names it would not match are not mentioned.
TEST_F(GlobFolder, NamesThatAreNotTextAreNamedNotTaken) {
  for (const char* n : {"in/a.png", "in/b.png", "in/caf\xE9.png", "in/\xFF\x1B.png", "in/x\xE9.txt",
                        "up/sub\xE9/x.png", "up/ok/x.png", "up/file\xE9"})
    touch(n);
  std::vector<std::string> left_out;
  EXPECT_EQ(ok(expand_pattern("in/*.png", &left_out)), (FileList{"in/a.png", "in/b.png"}));
  EXPECT_EQ(left_out, (std::vector<std::string>{"\"in/caf\\x{e9}.png\": its name is not valid UTF-8",
                                                "\"in/\\x{ff}\\u{1b}.png\": its name is not valid UTF-8"}));
  left_out.clear();
  EXPECT_EQ(ok(expand_pattern("in/caf?.png", &left_out)), FileList{});
  EXPECT_EQ(left_out.size(), 1u);
  left_out.clear();
  EXPECT_EQ(ok(expand_pattern("in/caf\xC3\xA9.pn?", &left_out)), FileList{});  // another name
  EXPECT_TRUE(left_out.empty());
  // A folder that a folder component would go through; a file there holds
  // nothing to match.
  left_out.clear();
  EXPECT_EQ(ok(expand_pattern("up/*/x.png", &left_out)), (FileList{"up/ok/x.png"}));
  EXPECT_EQ(left_out, (std::vector<std::string>{"\"up/sub\\x{e9}\": its name is not valid UTF-8"}));
}

// Every line of a list is checked before any item runs: it must name a
// regular file (a link to one counts), and may hold no NUL byte. A
// byte-order mark at the start belongs to no line.
TEST_F(GlobFolder, AListNamesRegularFilesOnly) {
  touch("a.png");
  touch("b.png");
  fs::create_directories(dir_ / "thumbs");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_symlink("a.png", dir_ / "link.png");
  fs::create_symlink("nowhere", dir_ / "dangling");
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    std::string error;  // empty: the list is taken
    FileList files;
  } cases[] = {
      {"a.png\nlink.png\n", "", {"a.png", "link.png"}},
      {bom + "a.png\nb.png\n", "", {"a.png", "b.png"}},
      {bom + "# made on Windows\r\nb.png\r\n", "", {"b.png"}},
      {bom + "  a.png", "", {"a.png"}},
      {bom, "list l.txt names no files", {}},
      {bom + "\r\n# only\r\n", "list l.txt names no files", {}},
      {"a.png\n" + bom + "b.png\n", "list l.txt line 2 names \"\xEF\xBB\xBF" "b.png\": No such file or directory", {}},
      {"a.png\n\n# c\nthumbs\nb.png\n", "list l.txt line 4 names \"thumbs\": a folder, not a regular file", {}},
      {"pipe\n", "list l.txt line 1 names \"pipe\": a pipe, not a regular file", {}},
      {"a.png\ndangling\n", "list l.txt line 2 names \"dangling\": a link to nothing", {}},
      {"a.png\nmissing.png\n", "list l.txt line 2 names \"missing.png\": No such file or directory", {}},
      {"a.png\nb.png" + std::string(1, '\0') + "x\n", "list l.txt line 2 holds a NUL byte", {}},
      {std::string(1, '\0') + "\n", "list l.txt line 1 holds a NUL byte", {}},
  };
  for (const auto& c : cases) {
    touch("l.txt", c.text);
    const auto r = expand_pattern("@l.txt");
    if (c.error.empty()) {
      EXPECT_EQ(ok(r), c.files) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  const auto entries = list_entries(bom + "# x\n\n a \r\nb");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "a");
  EXPECT_EQ(entries[0].line, 3u);
  EXPECT_EQ(entries[1].path, "b");
  EXPECT_EQ(entries[1].line, 4u);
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
