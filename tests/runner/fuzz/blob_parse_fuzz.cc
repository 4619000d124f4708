// libFuzzer target for the compiled-binary payload parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "blob_parse_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (blob_fuzz::check_payload_bytes(data, size) != 0) std::abort();
  return 0;
}
