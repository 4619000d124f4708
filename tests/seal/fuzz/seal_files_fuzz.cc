// libFuzzer target for the strict JSON reader and the key-file, seal.json and
// seal-settings.json readers and writers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "seal_files_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (seal_files_fuzz::check_seal_files(data, size) != 0) std::abort();
  return 0;
}
