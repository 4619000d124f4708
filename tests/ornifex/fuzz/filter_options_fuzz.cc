// libFuzzer target for every registered filter: random options on a small
// image (see filter_options_check.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filter_options_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (filter_fuzz::check_filter_options(data, size) != 0) std::abort();
  return 0;
}
