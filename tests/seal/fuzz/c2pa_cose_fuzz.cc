// libFuzzer target of the C2PA cose reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "c2pa_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (c2pa_fuzz::check_cose(data, size) != 0) std::abort();
  return 0;
}
