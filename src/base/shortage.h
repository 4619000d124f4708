#pragma once
// Shortages that libraries do not return from. GLib ends the process when it
// cannot start a thread or allocate (the text layout starts threads of its
// own), and the thread pool throws from inside a worker thread when it cannot
// start another, which ends the process too. Those ends become a clear
// message instead of a crash: "error: {operation}: {reason}" on standard
// error, after the place of the batch item being worked on when there is
// one, the process's temporaries removed (base/stop_cleanup.h), exit status
// 1. The operation and the place are those the scopes below name.
#include <string>
#include <string_view>

namespace quiba::shortage {

// Names the operation the process is busy with while it lives; scopes nest,
// and the enclosing name comes back when one ends. `name` must outlive the
// scope (a literal's view or a table's entry): only its address is kept. A
// leading "_" (a native's name) is left out of the message.
class Doing {
 public:
  explicit Doing(const std::string_view& name);
  explicit Doing(std::string_view&&) = delete;  // a temporary would be gone
  ~Doing();
  Doing(const Doing&) = delete;
  Doing& operator=(const Doing&) = delete;

 private:
  const std::string_view* outer_;
};

// Names the item of a batch the process works on while it lives, as the
// run's other errors of that item begin (`--IN="a1.jpg" (1 of 2): `): the
// message puts it before the operation. `text` must outlive the scope; only
// its address is kept. Scopes nest like Doing's.
class Place {
 public:
  explicit Place(const std::string& text);
  explicit Place(std::string&&) = delete;  // a temporary would be gone
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

 private:
  const std::string* outer_;
};

// The name the message would give now, empty when no scope lives.
std::string_view doing();

// Ends the process as described above, with `reason` after the operation.
[[noreturn]] void end_process(std::string_view reason);

// Makes an exception that ends the process because a thread could not be
// started (a thread-pool worker's, a std::thread's) or memory could not be
// had end it through end_process; any other exception that ends the process
// takes the usual course. Once per process.
void handle_fatal_exceptions();

}  // namespace quiba::shortage
