#include "base/shortage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/file_write.h"
#include "common/in_child.h"
#include "common/run_exe.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlur = "_gaussianBlur";
constexpr std::string_view kOuter = "starting the thread pool";

// A shortage that ends the process names the operation (a native's name
// without its underscore), exits with 1 and takes the temporaries with it.
TEST(Shortage, EndsTheProcessWithTheOperationAndTheReason) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_shortage");
  const quiba_test::ChildEnd end = quiba_test::in_child([&] {
    auto pending = quiba::PendingFile::create((dir / "out.png").string());
    const quiba::shortage::Doing outer(kOuter);
    { const quiba::shortage::Doing inner(kOuter); }
    const quiba::shortage::Doing doing(kBlur);
    quiba::shortage::end_process("GLib: creating thread 'x': no room");
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(end.err, "error: gaussianBlur: GLib: creating thread 'x': no room\n");
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
  EXPECT_EQ(quiba::shortage::doing(), "");
}

// While a batch item is worked on, its place comes first, as in the run's
// other errors of that item; an ended scope gives the outer place back.
TEST(Shortage, TheBatchItemsPlaceComesBeforeTheOperation) {
  static constexpr std::string_view kDrawText = "_drawText";
  const std::string place = "--IN=\"a1.jpg\" (1 of 2): ", later = "--IN=\"a2.jpg\" (2 of 2): ";
  const struct {
    bool in_place, doing;
    std::string err;
  } cases[] = {
      {true, true, "error: --IN=\"a1.jpg\" (1 of 2): drawText: out of memory\n"},
      {true, false, "error: --IN=\"a1.jpg\" (1 of 2): out of memory\n"},
      {false, true, "error: drawText: out of memory\n"},
  };
  for (const auto& c : cases) {
    const quiba_test::ChildEnd end = quiba_test::in_child([&] {
      std::optional<quiba::shortage::Place> outer;
      if (c.in_place) outer.emplace(place);
      { const quiba::shortage::Place inner(later); }
      std::optional<quiba::shortage::Doing> doing;
      if (c.doing) doing.emplace(kDrawText);
      quiba::shortage::end_process("out of memory");
    });
    ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 1);
    EXPECT_EQ(end.err, c.err);
  }
}

// An exception that leaves a thread ends the process: through the message
// when it tells of a thread or memory that could not be had, the usual way
// (abort) otherwise.
TEST(Shortage, ExceptionsThatEndTheProcessForWantOfThreadsOrMemoryGiveTheMessage) {
  struct Case {
    std::function<void()> thrown;
    std::string err;  // empty: aborts
  } cases[] = {
      {[] { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); },
       "error: gaussianBlur: cannot start a thread: pthread_create has failed: Resource temporarily unavailable\n"},
      {[] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       "error: gaussianBlur: cannot start a thread: Resource temporarily unavailable\n"},
      {[] { throw std::bad_alloc(); }, "error: gaussianBlur: out of memory\n"},
      {[] { throw std::logic_error("a fault"); }, ""},
      {[] { throw std::system_error(std::make_error_code(std::errc::invalid_argument)); }, ""},
  };
  for (const Case& c : cases) {
    const quiba_test::ChildEnd end = quiba_test::in_child([&] {
      quiba::shortage::handle_fatal_exceptions();
      const quiba::shortage::Doing doing(kBlur);
      std::thread([&] { c.thrown(); }).join();
    });
    if (c.err.empty()) {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGABRT) << end.status << " " << end.err;
    } else {
      ASSERT_TRUE(WIFEXITED(end.status)) << end.status << " " << end.err;
      EXPECT_EQ(WEXITSTATUS(end.status), 1);
      EXPECT_EQ(end.err, c.err);
    }
  }
}

}  // namespace
