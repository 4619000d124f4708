#include "js/seal_bridge.h"

#include "js/io_gate.h"

namespace js::seal {

std::variant<std::vector<uint8_t>, std::string> seal_bytes(std::span<const uint8_t>, std::string_view,
                                                           const Opts&) {
  if (io_gate::sandboxed()) return std::string(kSealOnSharedServer);
  return std::string(kSealHelperNotFound);
}

}  // namespace js::seal
