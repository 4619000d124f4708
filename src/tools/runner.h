#pragma once
// One tool call: the input images staged as files in a fresh temporary
// folder, the argument templates expanded, the program run (under its lock
// when the manifest asks for one), the declared outputs read back. The tool
// sees only files and arguments.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tools/manifest.h"
#include "tools/registry.h"
#include "tools/tool_error.h"

namespace quiba::tools::runner {

using Bytes = std::vector<uint8_t>;

struct RunInputs {
  std::map<std::string, std::vector<Bytes>> images;  // input slot key -> encoded images
  std::map<std::string, std::string> parameters;     // {NAME} -> value
};

struct RunResult {
  // In the manifest's declared order.
  std::vector<std::pair<std::string, Bytes>> outputs;      // non-json slots
  std::vector<std::pair<std::string, std::string>> json;   // json slots
};

// The file extension of a slot format: jpg for jpg and jpeg; gif, webp and
// json as they are; png for anything else.
std::string format_extension(std::string_view format);

using PathsByKey = std::vector<std::pair<std::string, std::string>>;

// One template with its placeholders replaced: {INPUT} (exactly one input
// file and no input folder), {OUTPUT} (exactly one output), {IN.KEY},
// {INDIR.KEY}, {OUT.KEY}, then {NAME} of every parameter. Placeholders that
// do not apply stay as they are.
std::string expand_one(std::string_view tmpl, const PathsByKey& input_files, const PathsByKey& input_dirs,
                       const PathsByKey& output_files, const std::map<std::string, std::string>& parameters);
std::vector<std::string> expand_args(const std::vector<std::string>& templates, const PathsByKey& input_files,
                                     const PathsByKey& input_dirs, const PathsByKey& output_files,
                                     const std::map<std::string, std::string>& parameters);

Result<RunResult, ToolError> run_tool(const Manifest& manifest, const ResolvedTool& resolved,
                                      const RunInputs& inputs);

}  // namespace quiba::tools::runner
