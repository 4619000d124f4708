// libFuzzer target for the strict JSON reader and its compact writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "text_data_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (text_data_fuzz::check_json_bytes(data, size) != 0) std::abort();
  return 0;
}
