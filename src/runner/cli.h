#pragma once
// The command line of quiba-run: top-level flags, the HTTP policy word,
// `--KEY=VALUE` bindings, the usage text and the process entry.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/version.h"
#include "net/http_policy.h"

namespace quiba::runner {

inline constexpr std::string_view kVersion = quiba::kVersion;

struct ExtensionFlags {
  std::string stdout_format = "png";
  std::optional<std::string> http_mode;  // raw value of the last --http=
  bool no_extensions = false;
  bool rebuild_extensions = false;  // accepted, never read
  bool silent = false;
};

// Keys and values exactly as typed; keys compared byte for byte.
using Bindings = std::map<std::string, std::string>;

struct Opts {
  ExtensionFlags flags;
  std::optional<std::string> script_path;  // runner mode only
  Bindings bindings;
};

// The runner's usage text, every line ending with a line feed.
std::string usage_text();

// True when any argument is exactly one of the two spellings.
bool wants_help(const std::vector<std::string>& args);
bool wants_version(const std::vector<std::string>& args);

// Consumes the top-level flags; the other arguments go to `remaining` in order.
ExtensionFlags scan_flags(const std::vector<std::string>& args, std::vector<std::string>& remaining);

// The --http= value as a policy, or the error message (printed as "error: {}").
Result<net::HttpPolicy> apply_http_policy(const std::optional<std::string>& http_mode);

struct ArgScan {
  Bindings bindings;
  std::optional<std::string> script_path;
  std::optional<std::string> usage_error;  // the first problem, in argument order
};
// Splits the remaining arguments into bindings and the positional script path.
ArgScan scan_bindings(const std::vector<std::string>& remaining);

// The whole start-up and run of the program; returns the exit code (0, 1, 2).
// `argv_bytes` are the arguments after the program name, as raw bytes.
int quiba_run_main(const std::vector<std::string>& argv_bytes);

}  // namespace quiba::runner
