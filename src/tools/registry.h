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

// The line a warning about the tools (an add-on tool folder or manifest, the
// program registry) is written in on standard error.
inline constexpr std::string_view kToolsWarningLine = "tools:  warning: {}\n";

struct ResolvedTool {
  std::filesystem::path program;
  std::optional<std::filesystem::path> cwd;  // the tool folder, when known
};

// A failed resolution; the message is the text scripts see.
struct ResolveError : Error {
  enum class Kind { NotFound, Gone, Untrusted };
  Kind kind = Kind::NotFound;
  // NotFound: the command; Gone: the missing absolute path; Untrusted: the
  // program found.
  std::string detail;
  static ResolveError not_found(std::string command);
  static ResolveError gone(std::string path);
  // A program that someone else could have changed: the warning that names
  // it, or the folder on the way to it, is the message.
  static ResolveError untrusted(std::string program, std::string warning);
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
  // malformed one too after a warning on standard error. The file decides
  // which program a tool name runs, so it is held to the add-on folders'
  // owner rule: when it or its folder belongs to another user, or its group
  // or others may write it, it is skipped (the empty registry) with the
  // add-on folders' one-line warning that names it; so it is, with the
  // reason kNotRegularFile, when it is no regular file (links followed): a
  // pipe there never holds a tool call.
  static ToolRegistry load_from(const std::filesystem::path& path);
  // The text of a registry file, or the reader's message. A byte-order mark
  // at its start is skipped.
  static Result<ToolRegistry> parse(std::string_view text);

  // The program the manifest names, found as an absolute path, beside the
  // manifest, through the registry or on the search path; whichever way,
  // it is refused (Untrusted) unless it and every folder on the way to it
  // are this user's or root's and nobody else may change them.
  static Result<ResolvedTool, ResolveError> resolve(const ToolRegistry& registry, std::string_view tool_name,
                                                    const Manifest& manifest,
                                                    const std::optional<std::filesystem::path>& tool_dir);
};

}  // namespace quiba::tools
