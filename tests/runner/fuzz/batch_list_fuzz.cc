// libFuzzer target for batch lists: list-file lines, the wildcard matcher
// and comma bindings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "batch_list_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (batch_fuzz::check_batch(data, size) != 0) std::abort();
  return 0;
}
