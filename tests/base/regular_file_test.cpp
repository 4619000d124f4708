/*
 * Tests reading a file whole under a byte limit, and judging a path by its owner and write bits.
 * Each test gets a fresh folder named from the process id and the test name, so concurrent runs
 * and separate tests do not share files. TearDown removes the folder.
 */
#include "base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/owned_path.h"

namespace {

namespace fs = std::filesystem;

class BaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quiba_regular_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run of the same test is removed first, so each test starts
    // empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Sets the folder to owner-only access, replacing whatever the umask gave it.
    fs::permissions(dir_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Only a regular file is read, and only up to the limit: a pipe would block
// the reader, a device would never end.
TEST_F(BaseFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  std::ofstream(dir_ / "ten") << "0123456789";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Both links are followed before the type check: the one to /dev/zero lands on a device and must
  // be refused, the one to ten lands on a regular file and must be read.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "ten", dir_ / "link");
  std::ofstream(dir_ / "sparse").close();
  // Resizing makes a file one byte over kMaxInputBytes without writing its contents, so the top
  // limit is tested cheaply.
  fs::resize_file(dir_ / "sparse", quiba::kMaxInputBytes + 1);
  struct Case {
    std::string name;
    uint64_t max;
    std::string want;  // the bytes, or "!" and the reason
  };
  // Ten bytes pass with a limit of 10 and fail with 9, so the limit is inclusive: a file may be
  // exactly max bytes long.
  const std::vector<Case> cases = {
      {"ten", 10, "0123456789"},
      {"link", 10, "0123456789"},
      {"ten", 9, "!larger than the input limit of 9 bytes"},
      {"fifo", 10, "!not a regular file"},
      {"zero", 10, "!not a regular file"},
      {"", 10, "!not a regular file"},  // the folder itself
      {"missing", 10, "!No such file or directory"},
      {"sparse", quiba::kMaxInputBytes, std::string("!") + quiba::kInputTooLarge},
  };
  for (const Case& c : cases) {
    const auto r = quiba::read_regular_file(c.name.empty() ? dir_ : dir_ / c.name, c.max);
    // An error becomes "!" plus its message, so a single expected string per case covers both
    // outcomes.
    EXPECT_EQ(r.ok() ? *r : "!" + r.error(), c.want) << c.name;
  }
  // The message for the top limit is the same constant the sparse case expects.
  EXPECT_EQ(quiba::input_too_large(quiba::kMaxInputBytes), quiba::kInputTooLarge);
}

// A file or folder is this user's own when it belongs to the user (or root)
// and neither group nor others may write to it.
TEST_F(BaseFiles, OwnershipAndWriteBitsDecideTrust) {
  std::ofstream(dir_ / "f") << "x";
  // Group read alone is allowed; only write bits for group or others make the file untrusted.
  fs::permissions(dir_ / "f", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(quiba::untrusted_reason(dir_ / "f"), std::nullopt);
  EXPECT_EQ(quiba::addon_skip_warning(dir_ / "f"), std::nullopt);
  for (fs::perms p : {fs::perms::group_write, fs::perms::others_write}) {
    fs::permissions(dir_ / "f", fs::perms::owner_read | fs::perms::owner_write | p);
    EXPECT_EQ(quiba::untrusted_reason(dir_ / "f"), "writable by group or others");
  }
  // After the loop the file still carries others_write, the last value set, so the warning wraps
  // that same reason with the path.
  EXPECT_EQ(quiba::addon_skip_warning(dir_ / "f"),
            "skipped " + (dir_ / "f").string() +
                ": writable by group or others; add-on folders must belong to you or root and be writable only by "
                "their owner");
  EXPECT_EQ(quiba::untrusted_reason(dir_ / "missing"), "No such file or directory");
  // Changing the owner to another uid needs root, so this case runs only when the effective user
  // is root.
  if (::geteuid() == 0) {
    fs::permissions(dir_ / "f", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::chown((dir_ / "f").c_str(), 4242, 4242), 0);
    EXPECT_EQ(quiba::untrusted_reason(dir_ / "f"), "owned by another user (uid 4242)");
  }
}

}  // namespace
