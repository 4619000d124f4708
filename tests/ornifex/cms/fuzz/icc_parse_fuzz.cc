// libFuzzer target for the ICC reader (and, for accepted inputs, the writer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "icc_parse_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (cms_fuzz::check_icc_bytes(data, size) != 0) std::abort();
  return 0;
}
