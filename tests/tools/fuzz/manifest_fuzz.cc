// libFuzzer target for the tool manifest reader and its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "manifest_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (manifest_fuzz::check_manifests(data, size) != 0) std::abort();
  return 0;
}
