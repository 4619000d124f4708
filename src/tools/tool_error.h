#pragma once
// The failure of one tool call. Every kind carries the tool name; the message
// is the text the script sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quiba::tools {

struct ToolError : Error {
  enum class Kind { MissingInput, TooManyImages, Staging, Spawn, Failed, Timeout, MissingOutput };
  Kind kind = Kind::Staging;
  std::string tool;
  std::string key;     // MissingInput, TooManyImages, MissingOutput: the slot key
  std::string detail;  // Staging, Spawn: the detail; MissingOutput: the expected path
  std::string program;  // Spawn
  std::string stderr_text, stdout_text;  // Failed
  std::optional<int32_t> exit_code, signal;  // Failed
  uint64_t count = 0;  // TooManyImages: images; Timeout: seconds

  static ToolError missing_input(std::string tool, std::string key);
  static ToolError too_many_images(std::string tool, std::string key, uint64_t count);
  static ToolError staging(std::string tool, std::string detail);
  static ToolError spawn(std::string tool, std::string program, std::string detail);
  static ToolError failed(std::string tool, std::string stderr_text, std::string stdout_text,
                          std::optional<int32_t> exit_code, std::optional<int32_t> signal);
  static ToolError timeout(std::string tool, uint32_t seconds);
  static ToolError missing_output(std::string tool, std::string key, std::string expected_path);
};

// A text of at most 1000 characters whole; a longer one as "…" and its last
// 1000 characters.
std::string tail_chars(std::string_view text);

}  // namespace quiba::tools
