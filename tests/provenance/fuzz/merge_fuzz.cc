// libFuzzer target for the merging of a restored backup into the device's
// register and registry.json.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "merge_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (merge_fuzz::check_merge(data, size) != 0) std::abort();
  return 0;
}
