#pragma once
// The per-user program registry ~/.quiba/tools.json and the resolution of a
// manifest's `command` to the program file to start: an absolute path, the
// file beside the manifest, the registered path, or the search path.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tools/manifest.h"

namespace quiba::tools {

struct ResolvedTool {
  std::filesystem::path program;
  std::optional<std::filesystem::path> cwd;  // the tool folder, when known
};

// A failed resolution; the message is the text scripts see.
struct ResolveError : Error {
  enum class Kind { NotFound, Gone };
  Kind kind = Kind::NotFound;
  std::string detail;  // NotFound: the command; Gone: the missing absolute path
  static ResolveError not_found(std::string command);
  static ResolveError gone(std::string path);
};

struct ToolRegistry {
  uint32_t version = 1;
  std::map<std::string, std::string> tools;  // tool name -> program path

  // $HOME/.quiba/tools.json (the user database when HOME is unset), or
  // nothing without a home folder.
  static std::optional<std::filesystem::path> default_path();
  // The registry of default_path(), or the empty one.
  static ToolRegistry load();
  // Never fails: a missing or unreadable file gives the empty registry, a
  // malformed one too after a warning on standard error.
  static ToolRegistry load_from(const std::filesystem::path& path);
  // The text of a registry file, or the reader's message.
  static Result<ToolRegistry> parse(std::string_view text);

  static Result<ResolvedTool, ResolveError> resolve(const ToolRegistry& registry, std::string_view tool_name,
                                                    const Manifest& manifest,
                                                    const std::optional<std::filesystem::path>& tool_dir);
};

}  // namespace quiba::tools
