#include "runner/services.h"

#include <span>

#include "ops/codecs/io.h"

#include "js/buffers.h"
#include "js/events.h"
#include "js/handles.h"
#include "js/logs.h"
#include "js/runtime.h"
#include "runner/batch.h"
#include "runner/cli_events.h"
#include "runner/driver.h"
#include "runner/outputs.h"

namespace quiba::runner {
namespace {

void renderer_callback(const char* text, std::size_t len) { cli_events::dispatch(text, len); }

}  // namespace

void register_event_renderer() { js_register_event_callback_ffi(&renderer_callback); }

DriverServices default_services() {
  DriverServices s;
  s.evaluate = [](const std::string& user_prelude, const std::string& header, const std::string& script) -> Status {
    const js::runtime::EvalResult r = js::runtime::eval_with_header(user_prelude, header, script);
    if (r.ok) return {};
    return fail(r.text);
  };
  s.clear_logs = [] { js::logs::clear_all(); };
  s.expand_pattern = [](const std::string& binding, std::vector<std::string>& left_out) {
    return batch::expand_pattern(binding, &left_out);
  };
  s.register_image_input = [](const std::string& name, std::string bytes, const std::string& file) -> Result<KeptInput> {
    LoadResult r = register_image_input(name, std::move(bytes), file);
    if (auto* e = std::get_if<std::string>(&r)) return fail(std::move(*e));
    return std::get<KeptInput>(std::move(r));
  };
  s.image_head_refusal = [](std::string_view head) {
    return ::ops::io::undecodable_head(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
  };
  s.register_text_input = [](const std::string& name, const std::string& text, const std::string& file) {
    ::js::buffers::register_text_input(name, text, file);
  };
  s.register_output_slot = [](const std::string& name, const std::string& target) {
    ::js::buffers::register_output_slot(name, target);
  };
  s.write_declared_outputs = [](const OutputJob& job) -> Status {
    if (auto e = write_declared_outputs(job)) return fail(std::move(*e));
    return {};
  };
  s.clear_slots = [] { ::js::buffers::clear_all(); };
  s.list_remaining_handles = [] {
    std::vector<LeakedHandle> out;
    for (const auto& h : ::js::handles::list_remaining())
      out.push_back({h.id, static_cast<HandleKind>(static_cast<int>(h.kind)), h.width, h.height});
    return out;
  };
  s.clear_handles = [] { ::js::handles::clear_all(); };
  return s;
}

}  // namespace quiba::runner
