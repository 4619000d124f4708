// Whole-file reads of named files: only regular files where a script names
// them, never more than the limit, and a pipe without a writer refused at
// once rather than waited for.
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/in_child.h"

namespace {

namespace fs = std::filesystem;
using quiba::FileKinds;
using quiba::read_named_file;

class NamedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quiba_named_file_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(NamedFile, RegularFilesUpToTheLimitOthersRefused) {
  const std::string ten = file("ten.txt", "0123456789");
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("ten.txt", dir_ / "link.txt");
  struct Case {
    std::string path;
    FileKinds kinds;
    uint64_t limit;
    std::string bytes;  // when read
    std::string error;  // when refused
  } cases[] = {
      {ten, FileKinds::RegularOnly, quiba::kMaxInputBytes, "0123456789", ""},
      {(dir_ / "link.txt").string(), FileKinds::RegularOnly, quiba::kMaxInputBytes, "0123456789", ""},
      {ten, FileKinds::RegularOnly, 10, "0123456789", ""},
      {ten, FileKinds::RegularOnly, 9, "", "larger than the input limit of 9 bytes"},
      {file("empty", ""), FileKinds::RegularOnly, 0, "", ""},
      {"/dev/zero", FileKinds::RegularOnly, quiba::kMaxInputBytes, "", "not a regular file"},
      {"/dev/zero", FileKinds::AnyStream, 4096, "", "larger than the input limit of 4096 bytes"},
      {"/dev/null", FileKinds::AnyStream, 4096, "", ""},
      // Opening a pipe that has no writer would wait for one.
      {fifo, FileKinds::RegularOnly, quiba::kMaxInputBytes, "", "not a regular file"},
      {dir_.string(), FileKinds::AnyStream, quiba::kMaxInputBytes, "", std::strerror(EISDIR)},
      {(dir_ / "missing").string(), FileKinds::RegularOnly, quiba::kMaxInputBytes, "", std::strerror(ENOENT)},
      {ten + std::string("\0x", 2), FileKinds::RegularOnly, quiba::kMaxInputBytes, "", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    auto as_text = read_named_file(c.path, c.kinds, c.limit);
    std::vector<uint8_t> as_bytes{1, 2, 3};
    const quiba::Status st = read_named_file(c.path, as_bytes, c.kinds, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(as_text.ok()) << c.path << ": " << as_text.error();
      EXPECT_EQ(*as_text, c.bytes) << c.path;
      ASSERT_TRUE(st.ok()) << c.path;
      EXPECT_EQ(std::string(as_bytes.begin(), as_bytes.end()), c.bytes) << c.path;
    } else {
      ASSERT_FALSE(as_text.ok()) << c.path;
      EXPECT_EQ(as_text.error(), c.error) << c.path;
      ASSERT_FALSE(st.ok()) << c.path;
      EXPECT_EQ(st.error(), c.error) << c.path;
      EXPECT_TRUE(as_bytes.empty()) << c.path;
    }
  }
  EXPECT_EQ(std::string(quiba::kInputTooLarge), "larger than the input limit of 1073741824 bytes");
}

// The files the programs keep at fixed places are read only when they are
// regular files (links to them included): a pipe put there is refused at
// once instead of holding the reader until something writes to it, a device
// is never read. Checked in a child that a wait would end.
TEST_F(NamedFile, KeptFilesAreReadOnlyWhenRegular) {
  file("ten.txt", "0123456789");
  fs::create_symlink("ten.txt", dir_ / "link.txt");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir_ / "link-to-fifo");
  const struct {
    fs::path path;
    int error;
    std::string bytes;
  } cases[] = {
      {dir_ / "ten.txt", 0, "0123456789"},
      {dir_ / "link.txt", 0, "0123456789"},
      {dir_ / "fifo", quiba::kErrNotRegularFile, ""},
      {dir_ / "link-to-fifo", quiba::kErrNotRegularFile, ""},
      {"/dev/zero", quiba::kErrNotRegularFile, ""},
      {dir_, EISDIR, ""},
      {dir_ / "missing", ENOENT, ""},
  };
  const quiba_test::ChildEnd end = quiba_test::in_child([&] {
    ::alarm(20);
    for (const auto& c : cases) {
      const quiba::FileRead r = quiba::read_whole_file(c.path);
      if (r.error != c.error || r.bytes != c.bytes)
        std::fprintf(stderr, "%s: error %d, %zu bytes\n", c.path.c_str(), r.error, r.bytes.size());
    }
  });
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(quiba::error_text(quiba::kErrNotRegularFile), "not a regular file");
}

// A pipe named on a command line is read to its end, within the limit.
TEST_F(NamedFile, StreamsAreReadToTheirEndWithinTheLimit) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string payload(200000, 'p');
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t done = 0; done < payload.size();) {
      const ssize_t n = ::write(fd, payload.data() + done, payload.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    ::close(fd);
  });
  auto r = read_named_file(fifo, FileKinds::AnyStream);
  writer.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, payload);
}

}  // namespace
