/*
 * Builds the ToolError value for each way a tool call can fail. Every factory starts from make,
 * which sets the kind and tool name. It then renders the script-facing message from a fixed
 * template and keeps the raw pieces in that kind's own fields. Each message is filled before the
 * pieces are moved into the error, because the template reads them. tail_chars shortens captured
 * output to its last characters on UTF-8 boundaries, and signal_name turns a platform signal
 * number into a name for the Failed message.
 */
#include "tools/tool_error.h"

#include <csignal>

#include "base/debug_quote.h"
#include "base/fill.h"
#include "base/utf8.h"

namespace quiba::tools {
namespace {

constexpr std::string_view kMissingInput = "tool {}: required input slot {} not supplied";
constexpr std::string_view kTooManyImages =
    "tool {}: input slot {} is single-valued but received {} images \u2014 declare `\"multiple\": true` in the "
    "manifest to accept a list";
constexpr std::string_view kStaging = "tool {}: staging temp dir: {}";
constexpr std::string_view kSpawn = "tool {}: spawn {}: {}";
constexpr std::string_view kFailed = "tool {}: {}: {}";
constexpr std::string_view kTimeout = "tool {}: exceeded {} s timeout \u2014 increase via the `timeoutSec` manifest field";
constexpr std::string_view kMissingOutput = "tool {}: declared output slot {} not produced (expected at {})";
// Counts characters, not bytes: tail_chars keeps this many from the end of a tool's output, and a
// multi-byte UTF-8 character counts once.
constexpr std::size_t kTailChars = 1000;

// The names go by this platform's numbers, which differ between systems
// (SIGBUS is 7 here and 10 elsewhere).
std::string signal_name(int32_t sig) {
  // Any other number, such as SIGINT, falls to the generic "signal". The Failed message still
  // prints the number beside the name, so the raw value is not lost.
  switch (sig) {
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
  }
}

// Sets only the fields every kind shares. The factories below set the rest, and fields a kind does
// not use keep their defaults: empty strings, no codes and a count of 0.
ToolError make(ToolError::Kind kind, std::string tool) {
  ToolError e;
  e.kind = kind;
  e.tool = std::move(tool);
  return e;
}

}  // namespace

// Counts UTF-8 start bytes from the end and stops on the 1000th. That leaves pos on that
// character's first byte, so the cut never splits a character.
std::string tail_chars(std::string_view text) {
  std::size_t chars = 0;
  std::size_t pos = text.size();
  // Walk back over whole characters: a byte that is not a continuation byte
  // starts one.
  while (pos > 0) {
    --pos;
    // A start byte is any byte whose top two bits are not 10, meaning ASCII or the first byte of a
    // multi-byte sequence.
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80 && ++chars == kTailChars) break;
  }
  // Fewer than 1000 characters, or exactly 1000 (the 1000th start found at byte 0), returns the
  // text unchanged. Example: 1001 ASCII characters end the loop with pos 1, so the result is the
  // ellipsis plus bytes 1 to 1000.
  if (chars < kTailChars || pos == 0) return std::string(text);
  return "\u2026" + std::string(text.substr(pos));
}

ToolError ToolError::missing_input(std::string tool, std::string key) {
  ToolError e = make(Kind::MissingInput, std::move(tool));
  // The message is filled while key is still intact; moving it into e.key first would leave
  // nothing to quote. The tool name is read from e.tool because tool was already moved into e.
  e.message = fill(kMissingInput, {debug_quote(e.tool), debug_quote(key)});
  e.key = std::move(key);
  return e;
}

ToolError ToolError::too_many_images(std::string tool, std::string key, uint64_t count) {
  ToolError e = make(Kind::TooManyImages, std::move(tool));
  // The count appears in the text as a decimal and is also kept raw, so a caller can read the
  // number without parsing the message.
  e.message = fill(kTooManyImages, {debug_quote(e.tool), debug_quote(key), std::to_string(count)});
  e.key = std::move(key);
  e.count = count;
  return e;
}

ToolError ToolError::staging(std::string tool, std::string detail) {
  ToolError e = make(Kind::Staging, std::move(tool));
  // The detail, like the program in spawn, goes into the text unquoted, unlike the tool name and
  // slot keys.
  e.message = fill(kStaging, {debug_quote(e.tool), detail});
  e.detail = std::move(detail);
  return e;
}

ToolError ToolError::spawn(std::string tool, std::string program, std::string detail) {
  ToolError e = make(Kind::Spawn, std::move(tool));
  e.message = fill(kSpawn, {debug_quote(e.tool), program, detail});
  e.program = std::move(program);
  e.detail = std::move(detail);
  return e;
}

ToolError ToolError::failed(std::string tool, std::string stderr_text, std::string stdout_text,
                            std::optional<int32_t> exit_code, std::optional<int32_t> signal) {
  ToolError e = make(Kind::Failed, std::move(tool));
  std::string status = "killed";
  // An exit code outranks a signal, and having neither still reads "killed". Example: no exit code
  // with signal SIGABRT gives "killed by SIGABRT (n)", where n is this platform's number.
  if (exit_code) status = "exit " + std::to_string(*exit_code);
  else if (signal) status = "killed by " + signal_name(*signal) + " (" + std::to_string(*signal) + ")";
  std::string detail = "(no output)";
  // Trimmed stderr is shown whenever it has text. Otherwise stdout is used, marked "(stdout) ",
  // and if both are empty the detail is "(no output)". The full untrimmed texts are kept in the
  // fields below.
  if (const std::string_view err = trim_white(stderr_text); !err.empty()) detail = tail_chars(err);
  else if (const std::string_view out = trim_white(stdout_text); !out.empty()) detail = "(stdout) " + tail_chars(out);
  e.message = fill(kFailed, {debug_quote(e.tool), status, detail});
  e.stderr_text = std::move(stderr_text);
  e.stdout_text = std::move(stdout_text);
  e.exit_code = exit_code;
  e.signal = signal;
  return e;
}

ToolError ToolError::timeout(std::string tool, uint32_t seconds) {
  ToolError e = make(Kind::Timeout, std::move(tool));
  e.message = fill(kTimeout, {debug_quote(e.tool), std::to_string(seconds)});
  // Timeout shares the count field with TooManyImages, holding seconds here; kind tells which
  // meaning applies.
  e.count = seconds;
  return e;
}

ToolError ToolError::missing_output(std::string tool, std::string key, std::string expected_path) {
  ToolError e = make(Kind::MissingOutput, std::move(tool));
  e.message = fill(kMissingOutput, {debug_quote(e.tool), debug_quote(key), expected_path});
  e.key = std::move(key);
  // The expected path is stored in detail, the same field Staging and Spawn use for their own
  // detail text.
  e.detail = std::move(expected_path);
  return e;
}

}  // namespace quiba::tools
