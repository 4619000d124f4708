#include "runner/services.h"

#include <malloc.h>

#include <optional>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "base/parallel.h"
#include "base/shortage.h"
#include "engine/qjs.h"
#include "ops/codecs/io.h"
#include "ops/text/text.h"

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

constexpr int kArenasUnderLimit = 2;
constexpr uint64_t kRoomToStartEarly = uint64_t(512) << 20;

}  // namespace

void register_event_renderer() { js_register_event_callback_ffi(&renderer_callback); }

void start_early_under_address_space_limit() {
  const std::optional<uint64_t> limit = address_space_limit();
  if (!limit) return;
  const uint64_t used = address_space_in_use();
  // Started even when the engine will not fit, so that what its message
  // counts as in use holds what a run under the limit takes besides it;
  // only a limit that leaves nearly nothing is left to the first failure.
  if (used >= *limit || *limit - used < kRoomToStartEarly) return;
  // The allocator gives every new thread an arena of its own, each holding
  // 64 MiB of address space whether it is used or not: under a limit that
  // is room the images need. Two arenas serve all threads.
  ::mallopt(M_ARENA_MAX, kArenasUnderLimit);
  {
    static constexpr std::string_view kPool = "starting the thread pool";
    const shortage::Doing doing(kPool);
    pool::start_all_threads();
  }
  {
    static constexpr std::string_view kRendering = "starting the text and SVG renderer";
    const shortage::Doing doing(kRendering);
    ::ops::text::start_rendering();
  }
}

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
    static constexpr std::string_view kReading = "reading the inputs";
    const shortage::Doing doing(kReading);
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
    static constexpr std::string_view kWriting = "writing the outputs";
    const shortage::Doing doing(kWriting);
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
