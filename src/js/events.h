#pragma once
// Engine events: one compact JSON object per progress step or log line,
// handed to the event callback that the host process registers once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
// The event callback: the event text (NUL-terminated UTF-8) and its length in
// bytes without the NUL. The text is freed when the callback returns.
typedef void (*quiba_event_callback)(const char* text, std::size_t len);

// Registers the process's event callback. The first call stores it and
// returns 0; every later call leaves the first in place and returns non-zero.
// Exported from quiba-run under exactly this name.
int js_register_event_callback_ffi(quiba_event_callback callback);
}

namespace quiba::js::events {

// Builds and sends a progress event; nothing happens without a callback.
void emit_progress(std::string_view event, std::string_view id, std::string_view label, double value,
                   std::optional<double> total, std::optional<std::string_view> message, std::string_view state);
// Builds and sends a log event; nothing happens without a callback.
void emit_log(std::string_view level, std::string_view message);

// "p-1", "p-2", ...: the next id of the process-wide progress counter.
std::string next_progress_id();

// The texts as built (for tests); ts is the given timestamp.
std::string progress_event_json(std::string_view event, std::string_view id, std::string_view label, double value,
                                std::optional<double> total, std::optional<std::string_view> message,
                                std::string_view state, unsigned long long ts);
std::string log_event_json(std::string_view level, std::string_view message, unsigned long long ts);

}  // namespace quiba::js::events
