#pragma once
// Compiled-binary mode: the embedded script, add-ons and tool manifests, and
// the stand-alone tool's own English or German help.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runner/blob.h"
#include "runner/cli.h"

namespace quiba::runner {

// On failure, the error text the caller prints as "error: {}".
Status run_compiled(const Opts& opts, const blob::EmbeddedBlob& payload);

// The help of a compiled binary for the embedded script.
std::string compiled_help_text(const std::string& script, bool german, const std::string& program);
// Prints compiled_help_text with the language and program name of this process.
void print_compiled_help(const std::string& script);

// Decided by the first of LC_ALL, LC_MESSAGES, LANG, LANGUAGE that is set,
// valid text and not empty: "de..." or "ger..." (any case) is German.
bool help_language_is_german();
// The running executable's file name, or "compiled-script".
std::string program_name();

// Shared with the runner's usage text.
std::string_view web_address();
std::string_view attribution_line();

}  // namespace quiba::runner
