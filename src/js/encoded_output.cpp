/*
 * Routes bytes that natives encode themselves: deliver checks the key's path, keeps the bytes of a
 * declared output slot with their MIME type for later, and otherwise writes them through
 * save_artifact.
 */
#include "js/encoded_output.h"

#include "base/fill.h"
#include "js/buffers.h"
#include "js/io_gate.h"
#include "js/logs.h"

namespace js::encoded_output {

std::string save_artifact(std::string_view key, std::span<const uint8_t> bytes) {
  const io_gate::WriteOutcome w = io_gate::write_bytes(key, bytes, io_gate::mime_for(key));
  if (!w.ok()) return w.error;
  if (w.artifact) quiba::js::logs::append_log(quiba::fill(kSavedAs, {key, w.artifact->uri}));
  return {};
}

std::string deliver(const std::string& key, std::vector<uint8_t> bytes, std::string_view mime) {
  // The path check comes first, so an output slot key is also refused when its path is bad.
  if (std::string e = io_gate::check_path(key); !e.empty()) return e;
  if (buffers::is_output_slot(key)) {
    buffers::store_binary_output(key, std::move(bytes), std::string(mime));
    return {};
  }
  return save_artifact(key, bytes);
}

}  // namespace js::encoded_output
