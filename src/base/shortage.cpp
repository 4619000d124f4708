#include "base/shortage.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/stop_cleanup.h"

namespace quiba::shortage {
namespace {

std::atomic<const std::string_view*> g_doing{nullptr};
std::atomic<const std::string*> g_place{nullptr};
std::terminate_handler g_usual_terminate = nullptr;

// What an exception that ends the process says, when it tells of a shortage.
std::optional<std::string> shortage_reason(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return std::string("out of memory");
  } catch (const std::system_error& x) {
    // What std::thread throws when no thread can be started.
    if (x.code() == std::errc::resource_unavailable_try_again || x.code() == std::errc::not_enough_memory)
      return std::string("cannot start a thread: ") + x.what();
  } catch (const std::runtime_error& x) {
    // The thread pool's words for a worker it could not start.
    if (std::string_view(x.what()).find("pthread_create") != std::string_view::npos)
      return std::string("cannot start a thread: ") + x.what();
  } catch (...) {
  }
  return std::nullopt;
}

void end_on_shortage() {
  if (const std::optional<std::string> reason = shortage_reason(std::current_exception())) end_process(*reason);
  if (g_usual_terminate) g_usual_terminate();
  std::abort();
}

}  // namespace

Doing::Doing(const std::string_view& name) : outer_(g_doing.exchange(&name)) {}

Doing::~Doing() { g_doing.store(outer_); }

Place::Place(const std::string& text) : outer_(g_place.exchange(&text)) {}

Place::~Place() { g_place.store(outer_); }

std::string_view doing() {
  const std::string_view* name = g_doing.load();
  return name ? *name : std::string_view();
}

void end_process(std::string_view reason) {
  // One thread ends the process; another that comes here meanwhile waits.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  std::string_view op = doing();
  if (!op.empty() && op.front() == '_') op.remove_prefix(1);
  // No allocation on the way: memory may be what ran out.
  const std::string* place = g_place.load();
  auto piece = [](std::string_view s) { return iovec{const_cast<char*>(s.data()), s.size()}; };
  iovec parts[] = {piece("error: "), piece(place ? std::string_view(*place) : std::string_view()), piece(op),
                   piece(op.empty() ? "" : ": "), piece(reason), piece("\n")};
  (void)!::writev(STDERR_FILENO, parts, int(sizeof parts / sizeof parts[0]));
  stop_cleanup::remove_listed();
  ::_exit(1);
}

void handle_fatal_exceptions() {
  static std::once_flag once;
  std::call_once(once, [] { g_usual_terminate = std::set_terminate(&end_on_shortage); });
}

}  // namespace quiba::shortage
