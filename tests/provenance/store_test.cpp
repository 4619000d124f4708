#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>

#include "common/quiet_fork.h"
#include "common/run_exe.h"
#include "common/sanitizer_pass.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"
#include "child.h"
#include "test_identity.h"

namespace reg = provenance::reg;
namespace fs = std::filesystem;
using provenance_test::fixed_identity;
using provenance_test::in_child;

namespace {

class RegisterStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root = quiba_test::fresh_test_dir("quiba_register");
    store.dir = root / "provenance";
  }
  void TearDown() override { fs::remove_all(root); }

  static reg::Record record(const std::string& title, bool thumb = false) {
    reg::Record r = fixed_identity().sign(title, "2026-01-01T00:00:00+00:00", 7, 10, 20);
    if (thumb) r.thumb = std::string(400, 'A');
    return r;
  }
  void write_register(const std::string& text) {
    fs::create_directories(store.dir);
    std::ofstream(store.register_path(), std::ios::binary) << text;
  }
  std::vector<std::string> titles() {
    const auto list = store.records();
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok()) {
      for (const auto& r : *list) out.push_back(r.claim.title);
    }
    return out;
  }
  unsigned mode() {
    struct stat st {};
    EXPECT_EQ(::stat(store.register_path().c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  fs::path root;
  reg::FileStore store;
};

TEST_F(RegisterStore, MissingRegisterIsEmptyAndNothingIsCreated) {
  EXPECT_TRUE(titles().empty());
  EXPECT_EQ(store.size(), 0u);
  const auto found = store.find(1);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  const auto removed = store.remove(1);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);
  const auto freed = store.strip_thumbs();
  ASSERT_TRUE(freed.ok());
  EXPECT_EQ(*freed, 0u);
  EXPECT_FALSE(fs::exists(store.dir));
}

TEST_F(RegisterStore, AppendFindRemoveKeepOrderAndDuplicates) {
  const reg::Record a = record("a"), b = record("b");
  for (const auto* r : {&a, &b, &a}) ASSERT_TRUE(store.append(*r).ok());
  EXPECT_TRUE(fs::is_directory(store.dir));
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(quiba_test::slurp(store.register_path()), a.line() + "\n" + b.line() + "\n" + a.line() + "\n");
  const unsigned appended_mode = mode();
  const auto found = store.find(b.id());
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->claim.title, "b");

  const auto removed = store.remove(a.id());
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  EXPECT_EQ(titles(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(mode(), 0600u);
  EXPECT_NE(appended_mode, 0u);

  const std::string before = quiba_test::slurp(store.register_path());
  const auto again = store.remove(a.id());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(quiba_test::slurp(store.register_path()), before);

  ASSERT_TRUE(store.remove(b.id()).ok());
  EXPECT_TRUE(fs::exists(store.register_path()));
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(RegisterStore, ReadingSkipsBlankLinesTakesCrlfAndCountsOnlyRecords) {
  const reg::Record a = record("a");
  write_register(a.line() + "\r\n  \t\n" + a.line() + "\n" + a.line() + "\n{\"claim\":1,\"sig\":\"s\"}\n");
  const auto list = store.records();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(),
            "register.jsonl Zeile 4: invalid type: integer `1`, expected struct Claim at line 1 column 10");
  // The same file without the broken line reads; appending never reads.
  write_register(a.line() + "\r\n\n" + a.line());
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "a"}));
  write_register("\xff\n");
  EXPECT_EQ(store.records().error().rfind("register.jsonl: ", 0), 0u);
  EXPECT_TRUE(store.append(a).ok());
}

TEST_F(RegisterStore, StripThumbsRewritesOnceInTheWritersFormAndKeepsIds) {
  const reg::Record plain = record("plain"), thumbed = record("thumbed", true);
  reg::Record empty_thumb = record("empty");
  empty_thumb.thumb = "";
  // A hand-edited line: other order, an unknown member, spaces.
  const std::string odd = "{ \"thumb\": \"QUJD\", \"zz\": 1, \"sig\": \"" + thumbed.sig +
                          "\", \"claim\": " + thumbed.claim.canonical() + " }";
  write_register(plain.line() + "\n" + odd + "\n" + empty_thumb.line() + "\n");
  const uint64_t before = store.size();
  // A temporary file left by an interrupted rewrite does not block this one.
  std::ofstream(store.dir / "register.jsonl.tmp") << "stale";

  const auto freed = store.strip_thumbs();
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_EQ(*freed, before - store.size());
  EXPECT_GT(*freed, 0u);
  thumbed.line();
  reg::Record bare = thumbed;
  bare.thumb.reset();
  empty_thumb.thumb.reset();
  EXPECT_EQ(quiba_test::slurp(store.register_path()),
            plain.line() + "\n" + bare.line() + "\n" + empty_thumb.line() + "\n");
  EXPECT_EQ(mode(), 0600u);
  EXPECT_FALSE(fs::exists(store.dir / "register.jsonl.tmp"));
  const auto found = store.find(thumbed.id());
  ASSERT_TRUE(found.ok() && found->has_value());

  const auto second = store.strip_thumbs();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 0u);
}

// An append that fails part way (here at the file-size limit, as on a full
// disk) takes its partial line back: the register reads as before, and the
// next append lands on a line of its own.
TEST_F(RegisterStore, FailedAppendLeavesTheRegisterAsItWas) {
  ASSERT_TRUE(store.append(record("a")).ok());
  const std::string before = quiba_test::slurp(store.register_path());
  const reg::Record big = record("b", true);  // a line far longer than the room left
  const int code = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{before.size() + 40, before.size() + 40};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 5;
    const auto r = store.append(big);
    return r.ok() ? 0 : r.error() == "register.jsonl: File too large" ? 3 : 4;
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(quiba_test::slurp(store.register_path()), before);
  EXPECT_EQ(titles(), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(store.append(record("c")).ok());
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "c"}));
}

// A rewrite that fails while it writes its temporary file (here at the
// file-size limit, as on a full disk) reports the temporary file, leaves the
// register as it was and takes the part-written temporary away with it.
TEST_F(RegisterStore, FailedRewriteLeavesNoTemporaryBehind) {
  const reg::Record a = record("a", true), b = record("b", true);
  write_register(a.line() + "\n" + b.line() + "\n");
  const std::string before = quiba_test::slurp(store.register_path());
  const std::string expected = (store.dir / "register.jsonl.tmp").string() + ": File too large";
  const struct {
    const char* what;
    std::function<std::string()> rewrite;  // the error
  } cases[] = {
      {"strip_thumbs", [&] { return store.strip_thumbs().error(); }},
      {"remove", [&] { return store.remove(a.id()).error(); }},
  };
  for (const auto& c : cases) {
    const int code = in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small{100, 100};  // less than one line
      if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 5;
      return c.rewrite() == expected ? 3 : 4;
    });
    EXPECT_EQ(code, 3) << c.what;
    EXPECT_FALSE(fs::exists(store.dir / "register.jsonl.tmp")) << c.what;
    EXPECT_EQ(quiba_test::slurp(store.register_path()), before) << c.what;
  }
}

// The error of a result, or "ok".
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("ok") : std::string(r.error());
}

// A pipe in the register's place (made by hand, or by another program) is
// refused at once by every reader and writer, instead of holding the program
// until something writes to it or reads from it.
TEST_F(RegisterStore, ARegisterThatIsNoRegularFileIsRefusedAtOnce) {
  fs::create_directories(store.dir);
  ASSERT_EQ(::mkfifo(store.register_path().c_str(), 0600), 0);
  const std::string refused = "register.jsonl: not a regular file";
  const struct {
    const char* what;
    std::function<std::string()> call;  // the error
  } cases[] = {
      {"records", [&] { return error_of(store.records()); }},
      {"append", [&] { return error_of(store.append(record("a"))); }},
      {"remove", [&] { return error_of(store.remove(record("a").id())); }},
      {"strip_thumbs", [&] { return error_of(store.strip_thumbs()); }},
  };
  for (const auto& c : cases) {
    const int code = in_child([&] {
      ::alarm(20);  // the old wait for a writer ends the child instead of the test
      return c.call() == refused ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << c.what;
  }
}

// A last line without its line feed (cut short by an older writer, or edited
// by hand) does not swallow the next entry.
TEST_F(RegisterStore, AppendAfterALineWithoutItsLineFeedStartsANewLine) {
  const reg::Record a = record("a"), b = record("b");
  write_register(a.line());
  ASSERT_TRUE(store.append(b).ok());
  EXPECT_EQ(quiba_test::slurp(store.register_path()), a.line() + "\n" + b.line() + "\n");
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b"}));
}

// The lock is the register file's own: a register that may be written takes
// entries also in a folder where no new file may be made, and a rewrite that
// needs a new file there names that file.
TEST_F(RegisterStore, AppendsInAFolderThatTakesNoNewFiles) {
  ASSERT_TRUE(store.append(record("a")).ok());
  ASSERT_EQ(::chmod(store.register_path().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(store.dir.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const reg::Record b = record("b");
  const int code = in_child(
      [&] {
        const auto appended = store.append(b);
        if (!appended.ok()) return 3;
        const auto removed = store.remove(b.id());
        return !removed.ok() && removed.error() == (store.dir / "register.jsonl.tmp").string() + ": Permission denied"
                   ? 0
                   : 4;
      },
      true);
  ::chmod(store.dir.c_str(), 0700);
  if (code == provenance_test::kCannotDrop) GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(fs::exists(store.dir / "register.jsonl.lock"));
}

// The provenance folder is made owner-only; one that exists keeps its mode.
TEST_F(RegisterStore, AppendMakesTheFolderOwnerOnly) {
  ASSERT_TRUE(store.append(record("a")).ok());
  struct stat st {};
  ASSERT_EQ(::stat(store.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const reg::FileStore open_store{root / "open"};
  fs::create_directories(open_store.dir);
  ASSERT_EQ(::chmod(open_store.dir.c_str(), 0755), 0);
  ASSERT_TRUE(open_store.append(record("a")).ok());
  ASSERT_EQ(::stat(open_store.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Children append records (and one of them keeps rewriting the register)
// while the others append: with the register lock nothing is lost.
TEST_F(RegisterStore, ConcurrentWritersInSeveralProcessesLoseNothing) {
  // Every append reads the whole register: fewer records in the sanitizer
  // pass, still enough for the children to overlap many times.
  const unsigned kPerChild = quiba_test::sanitizer_pass() ? 60 : 150;
  const auto child = [&](const std::string& prefix, bool rewrite) {
    const pid_t pid = quiba_test::fork_when_quiet();
    if (pid != 0) return pid;
    bool ok = true;
    for (unsigned i = 0; i < kPerChild && ok; ++i) {
      ok = store.append(record(prefix + std::to_string(i), rewrite)).ok();
      if (rewrite) ok = ok && store.strip_thumbs().ok();
    }
    ::_exit(ok ? 0 : 1);
  };
  const pid_t pids[] = {child("a", false), child("b", false), child("c", true)};
  for (const pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> got = titles();
  const std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(got.size(), 3u * kPerChild);
  EXPECT_EQ(distinct.size(), 3u * kPerChild);
}

}  // namespace
