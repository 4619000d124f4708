#include "js/encoded_output.h"

#include <atomic>

#include "base/fill.h"
#include "js/io_gate.h"
#include "js/logs.h"

namespace js::encoded_output {
namespace {

std::atomic<bool (*)(std::string_view)> g_is_output_slot{nullptr};
std::atomic<void (*)(std::string_view, std::vector<uint8_t>, std::string_view)> g_store_binary{nullptr};

}  // namespace

void set_output_slot_hooks(OutputSlotHooks hooks) {
  g_is_output_slot.store(hooks.is_output_slot);
  g_store_binary.store(hooks.store_binary_output);
}

std::string save_artifact(std::string_view key, std::span<const uint8_t> bytes) {
  const io_gate::WriteOutcome w = io_gate::write_bytes(key, bytes, io_gate::mime_for(key));
  if (!w.ok()) return w.error;
  if (w.artifact) quiba::js::logs::append_log(quiba::fill(kSavedAs, {key, w.artifact->uri}));
  return {};
}

std::string deliver(const std::string& key, std::vector<uint8_t> bytes, std::string_view mime) {
  const auto is_slot = g_is_output_slot.load();
  const auto store = g_store_binary.load();
  if (is_slot && store && is_slot(key)) {
    store(key, std::move(bytes), mime);
    return {};
  }
  return save_artifact(key, bytes);
}

}  // namespace js::encoded_output
