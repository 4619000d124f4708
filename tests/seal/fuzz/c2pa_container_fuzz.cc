// libFuzzer target of finding, removing and placing manifest stores in the
// photo formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "c2pa_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (c2pa_fuzz::check_container(data, size) != 0) std::abort();
  return 0;
}
