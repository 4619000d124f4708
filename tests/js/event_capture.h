#pragma once
// A process-wide event callback for tests: registered once, collects every
// engine event text while capturing is on.
#include <mutex>
#include <string>
#include <vector>

#include "js/events.h"

namespace quiba::js::testing {

class EventCapture {
 public:
  // Starts collecting (and registers the callback the first time).
  EventCapture() {
    install();
    std::lock_guard lock(mutex());
    store().clear();
    active() = true;
  }
  ~EventCapture() {
    std::lock_guard lock(mutex());
    active() = false;
    store().clear();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex());
    return store();
  }
  void clear() {
    std::lock_guard lock(mutex());
    store().clear();
  }
  // Events with "kind":"log" only, their messages and levels as JSON text.
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.rfind("{\"kind\":\"log\"", 0) == 0) out.push_back(e);
    return out;
  }
  static bool installed_first() { return first_result() == 0; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& store() {
    static std::vector<std::string> s;
    return s;
  }
  static bool& active() {
    static bool a = false;
    return a;
  }
  static int& first_result() {
    static int r = -1;
    return r;
  }
  static void callback(const char* text, std::size_t len) {
    std::lock_guard lock(mutex());
    if (active()) store().emplace_back(text, len);
  }
  static void install() {
    static bool done = [] {
      first_result() = js_register_event_callback_ffi(&callback);
      return true;
    }();
    (void)done;
  }
};

}  // namespace quiba::js::testing
