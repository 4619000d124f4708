/*
 * Builds compact JSON texts for progress and log events and passes each one to a single
 * process-wide callback, which can be registered only once. Timestamps are milliseconds since the
 * Unix epoch, and progress ids come from an atomic counter. When no callback is registered, the
 * emitters return before building any text.
 */
#include "js/events.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "base/json.h"

namespace {

// Atomic so that registering and emitting need no lock; the only change ever made is from null to
// a callback.
std::atomic<quiba_event_callback> g_event_cb{nullptr};
std::atomic<unsigned long long> g_progress_seq{0};

unsigned long long now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock reading before the epoch is given as 0.
  return ms < 0 ? 0ull : static_cast<unsigned long long>(ms);
}

void send(const std::string& text) {
  quiba_event_callback cb = g_event_cb.load();
  if (!cb) return;
  // The copy adds a NUL terminator; the buffer lives until the callback returns.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  cb(buf.data(), text.size());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int js_register_event_callback_ffi(quiba_event_callback callback) {
  quiba_event_callback expected = nullptr;
  // Succeeds only while nothing is stored; registering null while none is stored returns 0 and
  // still leaves none.
  return g_event_cb.compare_exchange_strong(expected, callback) ? 0 : 1;
}

namespace quiba::js::events {

std::string progress_event_json(std::string_view event, std::string_view id, std::string_view label, double value,
                                std::optional<double> total, std::optional<std::string_view> message,
                                std::string_view state, unsigned long long ts) {
  // event and state are placed between quotes as they are, without escaping; id, label and message
  // go through append_json_quote.
  std::string s = "{\"kind\":\"progress\",\"event\":\"";
  s += event;
  s += "\",\"id\":";
  append_json_quote(s, id);
  s += ",\"label\":";
  append_json_quote(s, label);
  s += ",\"value\":";
  append_json_num(s, value);
  s += ",\"total\":";
  // A missing total is written as JSON null.
  if (total) append_json_num(s, *total);
  else s += "null";
  // An absent message and an empty message both leave out the key entirely.
  if (message && !message->empty()) {
    s += ",\"message\":";
    append_json_quote(s, *message);
  }
  s += ",\"state\":\"";
  s += state;
  s += "\",\"ts\":";
  s += std::to_string(ts);
  s += '}';
  return s;
}

std::string log_event_json(std::string_view level, std::string_view message, unsigned long long ts) {
  std::string s = "{\"kind\":\"log\",\"level\":\"";
  s += level;
  s += "\",\"message\":";
  append_json_quote(s, message);
  s += ",\"ts\":";
  s += std::to_string(ts);
  s += '}';
  return s;
}

void emit_progress(std::string_view event, std::string_view id, std::string_view label, double value,
                   std::optional<double> total, std::optional<std::string_view> message, std::string_view state) {
  // Checked before building the text so that no JSON is built without a callback; send checks
  // again before calling.
  if (!g_event_cb.load()) return;
  send(progress_event_json(event, id, label, value, total, message, state, now_ms()));
}

void emit_log(std::string_view level, std::string_view message) {
  if (!g_event_cb.load()) return;
  send(log_event_json(level, message, now_ms()));
}

// Pre-increment, so the first id is "p-1".
std::string next_progress_id() { return "p-" + std::to_string(++g_progress_seq); }

}  // namespace quiba::js::events
