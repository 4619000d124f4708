#pragma once
// The three capped log buffers. Every log line of an evaluation lands in one
// of them and is sent on as a log event.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace quiba::js::logs {

// A text of whole lines, each ending with a line feed, at most MAX_BYTES long;
// the oldest lines give way to new ones.
class LogBuf {
 public:
  static constexpr std::size_t MAX_BYTES = 65536;

  void push(std::string_view line);
  void clear();
  std::string text() const;  // a copy of the current content

 private:
  mutable std::mutex lock_;
  std::string buf_;
};

LogBuf& log_buf();  // append_log: console log, info and unknown levels
LogBuf& err_buf();  // append_warn and append_error
LogBuf& dbg_buf();  // append_debug

// Push to the level's buffer, then emit a log event of that level.
void append_log(std::string_view text);
void append_warn(std::string_view text);
void append_debug(std::string_view text);
void append_error(std::string_view text);

// Empties the three buffers (after every evaluation).
void clear_all();

}  // namespace quiba::js::logs
