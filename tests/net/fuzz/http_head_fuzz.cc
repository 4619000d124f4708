// libFuzzer target for the reading of a response head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http_head_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (http_head_fuzz::check_head(data, size) != 0) std::abort();
  return 0;
}
