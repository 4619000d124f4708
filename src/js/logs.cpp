/*
 * Keeps three bounded, mutex-guarded text buffers for log, warning/error and debug lines; each
 * append_* pushes to its buffer and emits a log event with its level, and warnings and errors
 * share one buffer.
 */
#include "js/logs.h"

#include "base/utf8.h"
#include "js/events.h"

namespace quiba::js::logs {

void LogBuf::push(std::string_view line) {
  // Built before taking the lock to keep the locked part short.
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line);
  entry.push_back('\n');
  std::lock_guard lock(lock_);
  const std::size_t n = entry.size();
  // An entry that fits evicts whole oldest lines (everything when no line break remains) until it
  // does; a longer one replaces the buffer with its prefix cut at a UTF-8 boundary.
  if (n < MAX_BYTES) {
    while (buf_.size() + n > MAX_BYTES) {
      std::size_t nl = buf_.find('\n');
      if (nl == std::string::npos) {
        buf_.clear();
      } else {
        buf_.erase(0, nl + 1);
      }
    }
    buf_ += entry;
  } else {
    buf_.assign(entry, 0, utf8_floor_boundary(entry, MAX_BYTES));
  }
}

void LogBuf::clear() {
  std::lock_guard lock(lock_);
  buf_.clear();
}

std::string LogBuf::text() const {
  std::lock_guard lock(lock_);
  return buf_;
}

LogBuf& log_buf() {
  static LogBuf b;
  return b;
}
LogBuf& err_buf() {
  static LogBuf b;
  return b;
}
LogBuf& dbg_buf() {
  static LogBuf b;
  return b;
}

void append_log(std::string_view text) {
  log_buf().push(text);
  events::emit_log("log", text);
}
void append_warn(std::string_view text) {
  err_buf().push(text);
  events::emit_log("warn", text);
}
void append_debug(std::string_view text) {
  dbg_buf().push(text);
  events::emit_log("debug", text);
}
void append_error(std::string_view text) {
  err_buf().push(text);
  events::emit_log("error", text);
}

void clear_all() {
  log_buf().clear();
  err_buf().clear();
  dbg_buf().clear();
}

}  // namespace quiba::js::logs
