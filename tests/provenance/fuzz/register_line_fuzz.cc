// libFuzzer target for the register line reader and writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "register_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (register_fuzz::check_register_line(data, size) != 0) std::abort();
  return 0;
}
