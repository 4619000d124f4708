#pragma once
// The tool natives: one image (or, through a batch, several per slot) and a
// parameter object handed to an installed external tool; the answer is a new
// image handle or the tool's JSON output. Failures are {"error":...} texts,
// never exceptions.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/runner.h"

namespace js::natives {

inline constexpr std::string_view kToolsDisabled = "tool plugins are disabled on this server";
inline constexpr std::string_view kEncodeInputPng = "encode input png: {}";
inline constexpr std::string_view kNoJsonOutput =
    "tool '{}' did not produce a JSON output (check manifest outputs[].format)";
inline constexpr std::string_view kNoImageOutput =
    "tool '{}' produced no image output (manifest declares no image outputs?)";
inline constexpr std::string_view kDecodeOutput = "tool '{}': decode output {}: {}";
inline constexpr std::string_view kUnknownBatch = "unknown batch id {}";

// The parameters of a call from their JSON text: empty text and null give
// none; members of an object become texts (null "", booleans, numbers as
// written, strings unquoted, arrays and objects as compact JSON).
quiba::Result<std::map<std::string, std::string>> parse_tool_params(std::string_view text);

// Access policy, installed-tool table, program resolution, then the run.
quiba::Result<quiba::tools::runner::RunResult> dispatch(
    const std::string& tool, std::map<std::string, std::vector<quiba::tools::runner::Bytes>> images,
    std::map<std::string, std::string> params);

std::string tool_apply(const std::string& tool, double image_id, const std::string& params_json);
std::string tool_apply_json(const std::string& tool, double image_id, const std::string& params_json);
double tool_batch_begin();
std::string tool_batch_push(double batch_id, const std::string& key, double image_id);
std::string tool_batch_apply(double batch_id, const std::string& tool, const std::string& params_json);
void tool_batch_abort(double batch_id);

}  // namespace js::natives
