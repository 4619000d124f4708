// libFuzzer target for the script header (directive) parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "directives_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (directives_fuzz::check_script_bytes(data, size) != 0) std::abort();
  return 0;
}
