// libFuzzer target for the CSV reader and its options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "text_data_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (text_data_fuzz::check_csv_bytes(data, size) != 0) std::abort();
  return 0;
}
