#include "base/file_write.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_quote.h"
#include "common/quiet_fork.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The folder's entries other than `keep`: a failed or finished write leaves
// no temporary file behind.
std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  return names;
}

class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quiba_file_write_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string mounted_;
};

TEST_F(FileWrite, ReplacesWholeAndKeepsTheMode) {
  const fs::path p = dir_ / "a.bin";
  ASSERT_TRUE(quiba::write_file(p.string(), bytes_of("first version")).ok());
  EXPECT_EQ(slurp(p), "first version");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // a new file: the usual mode

  ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
  ASSERT_TRUE(quiba::write_file(p.string(), bytes_of("2")).ok());
  EXPECT_EQ(slurp(p), "2");
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);  // a replaced file keeps its mode
  ASSERT_TRUE(quiba::write_file(p.string(), {}).ok());
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_TRUE(others(dir_, "a.bin").empty());
}

TEST_F(FileWrite, FollowsLinksAndWritesDevicesInPlace) {
  const fs::path real = dir_ / "real.txt", link = dir_ / "link.txt";
  std::ofstream(real) << "old";
  fs::create_symlink("real.txt", link);
  ASSERT_TRUE(quiba::write_file(link.string(), bytes_of("new")).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "new");
  // A device cannot be replaced by a rename; it is written as it is.
  EXPECT_TRUE(quiba::write_file("/dev/null", bytes_of("x")).ok());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(FileWrite, RefusalsLeaveNothingBehind) {
  const fs::path p = dir_ / "keep.txt";
  std::ofstream(p) << "keep";
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {(dir_ / "missing" / "x.txt").string(), std::strerror(ENOENT)},
      {dir_.string(), std::strerror(EISDIR)},
      {p.string() + std::string("\0.png", 5), "the path contains a NUL character"},
      {"", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    const quiba::Status s = quiba::write_file(c.path, bytes_of("data"));
    ASSERT_FALSE(s.ok()) << quiba::debug_quote(c.path);
    EXPECT_EQ(s.error(), c.reason) << quiba::debug_quote(c.path);
  }
  EXPECT_EQ(slurp(p), "keep");
  EXPECT_TRUE(others(dir_, "keep.txt").empty());
}

// A pending file is written piece by piece beside its target, which stays
// as it was until the commit; one that is not committed leaves nothing.
TEST_F(FileWrite, PendingFileReplacesTheTargetOnlyWhenCommitted) {
  const fs::path p = dir_ / "photo.jpg";
  std::ofstream(p) << "old";
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  {
    auto pending = quiba::PendingFile::create(p.string());
    ASSERT_TRUE(pending.ok()) << pending.error();
    EXPECT_EQ(fs::path(pending->temp_path()).parent_path(), dir_);
    struct stat temp {};
    ASSERT_EQ(::lstat(pending->temp_path().c_str(), &temp), 0);
    EXPECT_EQ(temp.st_mode & 0777, 0640u);  // the final mode from the start
    EXPECT_TRUE(pending->write(std::string_view("ne")).ok());
    EXPECT_TRUE(pending->write(std::string_view("w")).ok());
    EXPECT_EQ(slurp(pending->temp_path()), "new");
    EXPECT_EQ(slurp(p), "old");
  }
  EXPECT_EQ(slurp(p), "old");
  EXPECT_TRUE(others(dir_, "photo.jpg").empty());

  auto pending = quiba::PendingFile::create(p.string());
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->write(std::string_view("new")).ok());
  ASSERT_TRUE(pending->commit().ok());
  EXPECT_EQ(slurp(p), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(others(dir_, "photo.jpg").empty());

  // Names are not predictable, and a second one never takes the first's place.
  auto a = quiba::PendingFile::create(p.string());
  auto b = quiba::PendingFile::create(p.string());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->temp_path(), b->temp_path());
  EXPECT_FALSE(quiba::PendingFile::create(dir_.string()).ok());
  EXPECT_EQ(quiba::PendingFile::create(dir_.string()).error(), std::strerror(EISDIR));
}

// Under a file-size limit the write fails with the system's reason (the
// process is not ended by SIGXFSZ) and the previous file stays whole.
TEST_F(FileWrite, FileSizeLimitFailsAndKeepsThePreviousFile) {
  const fs::path p = dir_ / "big.bin";
  const std::string previous(3000, 'p');
  std::ofstream(p, std::ios::binary) << previous;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = quiba_test::fork_when_quiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    struct rlimit lim {4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
    const std::string big(1 << 20, 'n');
    const quiba::Status s = quiba::write_file(p.string(), bytes_of(big));
    const std::string text = s.ok() ? "ok" : s.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(s.ok() ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot set a file-size limit here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text, std::strerror(EFBIG));
  EXPECT_EQ(slurp(p), previous);
  EXPECT_TRUE(others(dir_, "big.bin").empty());
}

// A full disk: a small memory file system holds the previous file and has no
// room for the new one.
TEST_F(FileWrite, FullDiskFailsAndKeepsThePreviousFile) {
  const fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  if (::mount("quiba-test", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  mounted_ = mnt.string();
  const fs::path p = mnt / "photo.png";
  const std::string previous(100 * 1024, 'p');
  ASSERT_TRUE(quiba::write_file(p.string(), bytes_of(previous)).ok());
  const std::string big(1 << 20, 'n');
  const quiba::Status s = quiba::write_file(p.string(), bytes_of(big));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), std::strerror(ENOSPC));
  EXPECT_EQ(slurp(p), previous);
  EXPECT_TRUE(others(mnt, "photo.png").empty());
}

// A temporary has the final file's mode from the start: replacing an
// owner-only file never leaves its new content readable by others.
TEST_F(FileWrite, TemporariesHaveTheFinalModeFromTheStart) {
  const mode_t mask = ::umask(022);
  struct Case {
    unsigned mode;
    unsigned want;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0400, 0400}};
  for (const Case& c : cases) {
    const fs::path target = dir_ / "key.bin";
    auto t = quiba::create_temporary_beside(target.string(), c.mode);
    ASSERT_TRUE(t.ok()) << t.error();
    struct stat st {};
    ASSERT_EQ(::fstat(t->fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want) << std::oct << c.mode;
    ::close(t->fd);
    EXPECT_EQ(fs::path(t->path).parent_path(), dir_);
    EXPECT_EQ(fs::path(t->path).filename().string().rfind(".key.bin.part-" + std::to_string(getpid()) + "-", 0), 0u)
        << t->path;
    fs::remove(t->path);
  }
  // write_file asks for the mode of the file it replaces.
  const fs::path p = dir_ / "secret.json";
  std::ofstream(p) << "old";
  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  ASSERT_TRUE(quiba::write_file(p.string(), bytes_of("new")).ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(mask);
}

// After a writer was killed, its temporary stays; the next write of the same
// target removes it, but never a temporary whose writer still runs, nor one
// of another target.
TEST_F(FileWrite, StaleTemporariesOfTheTargetAreRemovedOnTheNextWrite) {
  // A process id that is gone: a child that has ended and been reaped.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  const std::string self = std::to_string(getpid());
  const std::string dead = std::to_string(gone);
  const auto make = [&](const std::string& name, bool old) {
    std::ofstream(dir_ / name) << "partial";
    if (old) {
      const auto t = fs::last_write_time(dir_ / name) - std::chrono::hours(48);
      fs::last_write_time(dir_ / name, t);
    }
  };
  make(".out.png.part-" + dead + "-abcdEFGH", false);   // its writer is gone
  make(".out.png.part-" + self + "-abcdEFGH", false);   // this process: still writing
  make(".out.png.part-1-abcdEFGH", false);              // a process that runs
  make(".out.png.part-1-oldoldol", true);               // ... but a day old: no writer takes so long
  make(".out.png.part-Xy12Ab9z", false);                // no process id in the name, fresh
  make(".out.png.part-Xy12Ab9q", true);                 // no process id, old
  make(".other.png.part-" + dead + "-abcdEFGH", false);  // another target
  make("out.png.part-" + dead + "-abcdEFGH", false);    // not a temporary of this program
  ASSERT_TRUE(quiba::write_file((dir_ / "out.png").string(), bytes_of("whole")).ok());
  std::vector<std::string> left = others(dir_, "out.png");
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {".other.png.part-" + dead + "-abcdEFGH", ".out.png.part-1-abcdEFGH",
                                   ".out.png.part-" + self + "-abcdEFGH", ".out.png.part-Xy12Ab9z",
                                   "out.png.part-" + dead + "-abcdEFGH"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(slurp(dir_ / "out.png"), "whole");
}

// Every name the folder can hold can be written: a temporary of a long
// target keeps within the name limit, and the stale ones a killed writer of
// that target left are still found.
TEST_F(FileWrite, LongNamesUpToTheNameLimitAreWritten) {
  const long name_max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 30);
  const std::string e_acute = "\xC3\xA9";  // two bytes: a cut must not split it
  struct Case {
    std::string name;
  } cases[] = {
      {std::string(200, 'a') + ".png"},
      {std::string(size_t(name_max) - 20 - 4, 'b') + ".png"},  // the first length that failed
      {std::string(size_t(name_max) - 4, 'c') + ".png"},       // the longest name there is
      {std::string(size_t(name_max) - 5, 'd') + e_acute + "jpg"},
      {[&] {
         std::string n;
         while (n.size() + 2 <= size_t(name_max)) n += e_acute;
         return n;
       }()},
  };
  // A process id that is gone: a child that has ended and been reaped.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  const std::string mark = ".part-" + std::to_string(getpid()) + "-";
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_LE(c.name.size(), size_t(name_max));
    const fs::path probe = dir_ / ("probe" + std::to_string(n)), folder = dir_ / ("case" + std::to_string(n));
    ++n;
    fs::create_directories(probe);
    fs::create_directories(folder);
    auto t = quiba::create_temporary_beside((probe / c.name).string(), 0600);
    ASSERT_TRUE(t.ok()) << c.name.size() << ": " << t.error();
    ::close(t->fd);
    std::string stale = fs::path(t->path).filename().string();
    EXPECT_LE(stale.size(), size_t(name_max));
    fs::remove(t->path);
    // What a writer of this target that was killed left in the folder.
    stale.replace(stale.rfind(mark), mark.size(), ".part-" + std::to_string(gone) + "-");
    std::ofstream(folder / stale) << "partial";
    const fs::path p = folder / c.name;
    ASSERT_TRUE(quiba::write_file(p.string(), bytes_of("one")).ok()) << c.name.size();
    ASSERT_TRUE(quiba::write_file(p.string(), bytes_of("two")).ok()) << c.name.size();
    EXPECT_EQ(slurp(p), "two");
    EXPECT_TRUE(others(folder, c.name).empty()) << c.name.size();
  }
}

TEST(EscapeControls, ControlCharactersAndStrayBytesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"out/a b \"c\" \\d.png", "out/a b \"c\" \\d.png"},
      {"caf\xC3\xA9 \xE2\x9C\x93.png", "caf\xC3\xA9 \xE2\x9C\x93.png"},
      {"a\x1b[2Jb", "a\\u{1b}[2Jb"},
      {std::string("n\nr\rt\tz\0", 8), "n\\nr\\rt\\tz\\0"},
      {"del\x7f", "del\\u{7f}"},
      {"csi\xC2\x9B" "1m", "csi\\u{9b}1m"},
      {"stray\x9B" "1m", "stray\\x{9b}1m"},
      {"cut\xE2\x9C", "cut\\x{e2}\\x{9c}"},
  };
  for (const Case& c : cases) EXPECT_EQ(quiba::escape_controls(c.in), c.out) << quiba::debug_quote(c.in);
}

}  // namespace
