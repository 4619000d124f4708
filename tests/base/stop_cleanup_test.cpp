#include "base/stop_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/file_write.h"
#include "common/in_child.h"
#include "common/run_exe.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const uint8_t> stop_test_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class StopCleanup : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = quiba_test::fresh_test_dir("quiba_stop_cleanup");
};

// A stop signal in the middle of writes ends the process as the signal does,
// and takes the temporaries of every kind of replacing write with it; files
// already in place stay.
TEST_F(StopCleanup, StopSignalsRemoveTheTemporariesOfUnfinishedWrites) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const quiba_test::ChildEnd end = quiba_test::in_child([&] {
      // A signal this test was started with ignored cannot end the child.
      struct sigaction now {};
      if (::sigaction(sig, nullptr, &now) != 0 || (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN))
        ::_exit(4);
      if (!quiba::write_file((dir_ / "kept.bin").string(), stop_test_bytes("kept")).ok()) ::_exit(2);
      auto pending = quiba::PendingFile::create((dir_ / "out.png").string());
      if (!pending.ok() || !pending->write(std::string_view("half")).ok()) ::_exit(2);
      auto key = quiba::create_temporary_beside((dir_ / "key.json").string(), 0600);
      if (!key.ok()) ::_exit(2);
      ::raise(sig);
      ::_exit(3);
    });
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 4) continue;
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "signal " << sig << ": exit " << WEXITSTATUS(end.status);
    EXPECT_EQ(WTERMSIG(end.status), sig);
    EXPECT_EQ(folder_names(dir_), std::vector<std::string>{"kept.bin"}) << "signal " << sig;
  }
}

bool g_removal_ran = false;
void note_removal() { g_removal_ran = true; }

// What the handler does: the temporaries still listed go, the ones their
// owners settled stay settled, and the registered removals run.
TEST_F(StopCleanup, RemovesWhatIsStillListedAndRunsTheRegisteredRemovals) {
  auto open = quiba::PendingFile::create((dir_ / "a.bin").string());
  ASSERT_TRUE(open.ok());
  ASSERT_TRUE(open->write(std::string_view("a")).ok());
  const std::string open_temp = open->temp_path();
  auto done = quiba::PendingFile::create((dir_ / "b.bin").string());
  ASSERT_TRUE(done.ok());
  ASSERT_TRUE(done->write(std::string_view("b")).ok());
  ASSERT_TRUE(done->commit().ok());
  ASSERT_TRUE(quiba::replace_file_atomically(dir_ / "c.bin", "c", 0600).ok());
  quiba::stop_cleanup::call_on_stop(&note_removal);
  ASSERT_TRUE(fs::exists(open_temp));
  // A listed folder goes with what is in it, folders inside it included (a
  // link inside is removed, not followed); a forgotten one stays.
  fs::create_directories(dir_ / "busy" / "in_a" / "deeper");
  for (const char* f : {"busy/1.png", "busy/in_a/2.png", "busy/in_a/deeper/3.png", "kept/4.png"}) {
    fs::create_directories((dir_ / f).parent_path());
    std::ofstream(dir_ / f) << f;
  }
  fs::create_directory_symlink(dir_ / "kept", dir_ / "busy" / "link");
  const int busy = quiba::stop_cleanup::remove_folder_on_stop((dir_ / "busy").string());
  const int settled = quiba::stop_cleanup::remove_folder_on_stop((dir_ / "kept").string());
  ASSERT_GE(busy, 0);
  ASSERT_GE(settled, 0);
  quiba::stop_cleanup::forget(settled);

  quiba::stop_cleanup::remove_listed();
  quiba::stop_cleanup::forget(busy);
  EXPECT_FALSE(fs::exists(open_temp));
  EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"b.bin", "c.bin", "kept"}));
  EXPECT_EQ(folder_names(dir_ / "kept"), std::vector<std::string>{"4.png"});
  EXPECT_TRUE(g_removal_ran);
}

}  // namespace
