/*
 * Hands script images to installed external tools and turns their answers into image handles or
 * JSON text. A single call checks the handle and tool, encodes the image as PNG under the key of
 * the tool's first declared input, turns the parameter JSON into texts and passes both to
 * dispatch, which checks the access policy, resolves the tool's program and runs it. Batches
 * gather several PNGs per input key in one process-wide store guarded by a mutex: begin creates an
 * empty entry, push appends to it, and apply or abort removes it, so a batch id serves at most one
 * run.
 */
#include "js/tool_natives.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/debug_quote.h"
#include "base/fill.h"
#include "base/json.h"
#include "base/saturate.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/io_gate.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/text_data.h"
#include "tools/registry.h"
#include "tools/tool_registry.h"

namespace js::natives {
namespace {

namespace tools = quiba::tools;
using tools::runner::Bytes;
using Images = std::map<std::string, std::vector<Bytes>>;

// The message goes through json_str, so quotes or control characters in tool names and tool errors
// still give parseable JSON.
std::string tool_err(std::string_view message) { return "{\"error\":" + quiba::json_str(message) + "}"; }

// The image of a handle as PNG bytes, or the answer to give instead.
std::variant<Bytes, std::string> png_of(double image_id) {
  // A stale or unknown id yields the plain invalid-handle message; callers decide whether to wrap
  // it with tool_err.
  const JsImage* img = handles::image_ptr(handles::id_from_number(image_id));
  if (!img) return ops::invalid_image_handle(image_id);
  BytesOrError png = img->to_png_bytes();
  if (auto* err = std::get_if<std::string>(&png)) return quiba::fill(kEncodeInputPng, {*err});
  return std::get<Bytes>(std::move(png));
}

// Only the first output is decoded; further outputs are ignored, and an empty list gives an error
// naming the tool.
std::string decode_first_image_output(const std::string& tool, const tools::runner::RunResult& result) {
  if (result.outputs.empty()) return tool_err(quiba::fill(kNoImageOutput, {tool}));
  const auto& [key, bytes] = result.outputs.front();
  JsImageResult decoded = JsImage::from_bytes(bytes);
  if (auto* err = std::get_if<std::string>(&decoded))
    return tool_err(quiba::fill(kDecodeOutput, {tool, quiba::debug_quote(key), *err}));
  JsImage& image = std::get<JsImage>(decoded);
  // Width and height are copied before the image is moved into the handle table, because the
  // moved-from image is not read afterwards.
  const uint32_t w = image.width, h = image.height;
  const uint64_t id = handles::insert(handles::image_entry(std::move(image)));
  return ops::id_size_json(id, w, h);
}

// Steps shared by _toolApply and _toolApplyJSON up to the run.
std::variant<tools::runner::RunResult, std::string> apply_one(const std::string& tool, double image_id,
                                                              const std::string& params_json) {
  // Checks run in this order: handle, installed tool, PNG encoding, parameters, then the run. Any
  // check that fails stops the call before the later ones.
  const JsImage* img = handles::image_ptr(handles::id_from_number(image_id));
  if (!img) return tool_err(ops::invalid_image_handle(image_id));
  const std::optional<tools::ToolEntry> entry = tools::lookup(tool);
  if (!entry) return tool_err(tools::not_installed_message(tool));
  auto png = png_of(image_id);
  if (auto* err = std::get_if<std::string>(&png)) return tool_err(*err);
  auto params = parse_tool_params(params_json);
  if (!params.ok()) return tool_err(params.error());
  Images images;
  // The one image is stored under the key of the manifest's first input, as a list of one PNG.
  images[entry->manifest.inputs.front().key].push_back(std::get<Bytes>(std::move(png)));
  // dispatch checks the tool policy and looks the tool up again, so a disabled server is reported
  // only after the image and parameters have passed.
  auto ran = dispatch(tool, std::move(images), std::move(params).value());
  if (!ran.ok()) return tool_err(ran.error());
  return std::move(ran).value();
}

// ---- the batch store ----

struct BatchStore {
  // Guards batches; begin, push, apply and abort each hold it while they touch the map.
  std::mutex mu;
  // Keyed by batch id; each value maps an input key to its PNGs in push order.
  std::map<int32_t, Images> batches;
};
BatchStore& store() {
  // Allocated on first call and never deleted, so no destructor runs for it at exit.
  static BatchStore* s = new BatchStore();  // lives as long as the process
  return *s;
}
// Last id handed out; the first batch gets 1.
std::atomic<int32_t> batch_counter{0};

// The script's number is converted with sat_cast; an id that names no stored batch is reported as
// unknown by push and apply.
int32_t batch_key(double id) { return quiba::sat_cast<int32_t>(id); }

}  // namespace

// Example: {"n":2,"s":"x","o":{"b":1,"a":2}} gives n="2", s="x" and o="{"a":2,"b":1}", since
// strings lose their quotes and other values become compact JSON with sorted keys.
quiba::Result<std::map<std::string, std::string>> parse_tool_params(std::string_view text) {
  std::map<std::string, std::string> params;
  if (text.empty()) return params;
  auto parsed = text_data::parse_json_strict(text);
  if (auto* err = std::get_if<std::string>(&parsed)) return quiba::fail("invalid params JSON: " + *err);
  const nlohmann::json& doc = std::get<nlohmann::json>(parsed);
  // The text null is treated like empty text: no parameters.
  if (doc.is_null()) return params;
  if (!doc.is_object()) return quiba::fail("params must be a JSON object");
  for (const auto& [name, value] : doc.items()) {
    std::string v;
    if (value.is_null()) v.clear();
    else if (value.is_string()) v = value.get<std::string>();
    else v = text_data::to_compact_json(value);
    params.emplace(name, std::move(v));
  }
  return params;
}

// The policy is checked first, so a disabled server refuses even unknown tools. The registry is
// loaded again on each call before the program is resolved and run.
quiba::Result<tools::runner::RunResult> dispatch(const std::string& tool, Images images,
                                                 std::map<std::string, std::string> params) {
  if (!io_gate::tools_allowed()) return quiba::fail(std::string(kToolsDisabled));
  const std::optional<tools::ToolEntry> entry = tools::lookup(tool);
  if (!entry) return quiba::fail(tools::not_installed_message(tool));
  const tools::ToolRegistry registry = tools::ToolRegistry::load();
  auto resolved = tools::ToolRegistry::resolve(registry, tool, entry->manifest, entry->tool_dir);
  if (!resolved.ok()) return quiba::fail(resolved.error());
  auto ran = tools::runner::run_tool(entry->manifest, *resolved,
                                     tools::runner::RunInputs{std::move(images), std::move(params)});
  if (!ran.ok()) return quiba::fail(ran.error());
  return std::move(ran).value();
}

std::string tool_apply(const std::string& tool, double image_id, const std::string& params_json) {
  auto ran = apply_one(tool, image_id, params_json);
  if (auto* err = std::get_if<std::string>(&ran)) return *err;
  return decode_first_image_output(tool, std::get<tools::runner::RunResult>(ran));
}

// The tool's first JSON output is embedded as a quoted string, so the script must parse it again.
std::string tool_apply_json(const std::string& tool, double image_id, const std::string& params_json) {
  auto ran = apply_one(tool, image_id, params_json);
  if (auto* err = std::get_if<std::string>(&ran)) return *err;
  const auto& json = std::get<tools::runner::RunResult>(ran).json;
  if (json.empty()) return tool_err(quiba::fill(kNoJsonOutput, {tool}));
  return "{\"json\":" + quiba::json_str(json.front().second) + "}";
}

// The compare-and-swap loop adds one unless the counter is at INT32_MAX; on failure
// compare_exchange_weak reloads prev and the loop retries. Example: counter 0 becomes 1 and id 1
// is returned.
double tool_batch_begin() {
  int32_t prev = batch_counter.load();
  while (prev < std::numeric_limits<int32_t>::max() && !batch_counter.compare_exchange_weak(prev, prev + 1)) {
  }
  // Once the counter has reached INT32_MAX, every later begin returns INT32_MAX.
  const int32_t id = prev < std::numeric_limits<int32_t>::max() ? prev + 1 : prev;
  BatchStore& s = store();
  std::lock_guard lk(s.mu);
  // Assignment rather than insertion, so reusing an id (as at INT32_MAX) empties a batch that
  // already holds pushed images.
  s.batches[id] = Images{};
  return id;
}

// The PNG is encoded before the lock is taken, so encoding never holds the mutex. An empty string
// means success.
std::string tool_batch_push(double batch_id, const std::string& key, double image_id) {
  auto png = png_of(image_id);
  if (auto* err = std::get_if<std::string>(&png)) return tool_err(*err);
  const int32_t id = batch_key(batch_id);
  BatchStore& s = store();
  std::lock_guard lk(s.mu);
  const auto it = s.batches.find(id);
  if (it == s.batches.end()) return tool_err(quiba::fill(kUnknownBatch, {std::to_string(id)}));
  // Images for the same key accumulate in push order.
  it->second[key].push_back(std::get<Bytes>(std::move(png)));
  return {};
}

// The batch is moved out and erased under the lock before parameters are checked or the tool runs.
// Bad parameters or a failed run still use up the batch, and a second apply reports it as unknown.
std::string tool_batch_apply(double batch_id, const std::string& tool, const std::string& params_json) {
  std::optional<Images> batch;
  {
    BatchStore& s = store();
    std::lock_guard lk(s.mu);
    const auto it = s.batches.find(batch_key(batch_id));
    if (it != s.batches.end()) {
      batch = std::move(it->second);
      s.batches.erase(it);
    }
  }
  // This message prints the script's number through format_id, while push prints the key after
  // sat_cast.
  if (!batch) return tool_err(quiba::fill(kUnknownBatch, {ops::format_id(batch_id)}));
  auto params = parse_tool_params(params_json);
  if (!params.ok()) return tool_err(params.error());
  auto ran = dispatch(tool, std::move(*batch), std::move(params).value());
  if (!ran.ok()) return tool_err(ran.error());
  return decode_first_image_output(tool, *ran);
}

// Erasing an id that is not stored does nothing and reports nothing.
void tool_batch_abort(double batch_id) {
  BatchStore& s = store();
  std::lock_guard lk(s.mu);
  s.batches.erase(batch_key(batch_id));
}

using quiba::js::natives::native;

QUIBA_NATIVES(tools) = {
    native<&tool_apply>("_toolApply", 144),
    native<&tool_apply_json>("_toolApplyJSON", 145),
    native<&tool_batch_begin>("_toolBatchBegin", 146),
    native<&tool_batch_push>("_toolBatchPush", 147),
    native<&tool_batch_apply>("_toolBatchApply", 148),
    native<&tool_batch_abort>("_toolBatchAbort", 149),
};

}  // namespace js::natives
