// Whole-file reads of named files: only regular files where a script names
// them, never more than the limit, and a pipe without a writer refused at
// once rather than waited for.
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
